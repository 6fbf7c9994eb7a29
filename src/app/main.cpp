// The program's entry on POSIX: the platform prepares the process and reads
// its arguments, the start sequence does the rest. Windows starts at wmain
// (wmain.cpp), which does the same.
#include "app/launcher.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    platform::prepareProcess();
    const int code = zwl::launcherMain(platform::commandLineArguments(argc, argv));
    // The one place the process ends. By then the server's thread has ended
    // (launcherMain waits for it), unless a stop did not finish within its
    // grace: so not a return, which would destroy static objects under it.
    platform::exitProcess(code);
}

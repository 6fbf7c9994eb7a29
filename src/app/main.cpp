// The program's entry, the same on every system: the platform prepares the
// process and reads its arguments, the start sequence does the rest. On
// Windows this is a program of the graphical subsystem (no console); its C
// runtime calls main() there too.
#include "app/launcher.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    platform::prepareProcess();
    const int code = launcherMain(platform::commandLineArguments(argc, argv));
    // The one place the process ends. Not a return: static objects would be
    // destroyed while the server thread may still use them (a stop that it
    // did not finish within its time).
    platform::exitProcess(code);
}

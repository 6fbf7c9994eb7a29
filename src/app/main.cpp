// The program's entry, the same on every system: the platform prepares the
// process and reads its arguments, the start sequence does the rest. On
// Windows this is a program of the graphical subsystem (no console); its C
// runtime calls main() there too.
#include "app/launcher.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    platform::prepareProcess();
    runLauncher(platform::commandLineArguments(argc, argv));
}

// The program's entry on Windows, the same start as main.cpp's. The build
// links it with -municode, so that the C runtime's own start-up reads the
// wide command line and calls no ANSI function; the arguments themselves
// come from the platform, in UTF-8.
#include "app/launcher.h"
#include "platform/process.h"

int wmain(int, wchar_t**) {
    platform::prepareProcess();
    // The one place the process ends, as in main.cpp.
    platform::exitProcess(zwl::launcherMain(platform::commandLineArguments(0, nullptr)));
}

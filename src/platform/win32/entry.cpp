// The Windows entry point: a program of the graphical subsystem. The command
// line is read as wide text and handed on in UTF-8.
#include <windows.h>

#include "app/launcher.h"
#include "platform/win32/command_line.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    runLauncher(platform::win32::splitCommandLine(GetCommandLineW()));
}

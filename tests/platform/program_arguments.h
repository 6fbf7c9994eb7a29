// The arguments this test program's main() received, as the C runtime handed
// them over, before GoogleTest took its own flags out of them (main.cpp).
#pragma once

extern int programArgc;
extern char** programArgv;

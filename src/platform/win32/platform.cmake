# The Windows build: Winsock, the shell, the window manager, CNG (bcrypt)
# and the security functions (advapi32); a program of
# the graphical subsystem (no console) with its version resource, linked
# statically so it needs no DLL beside the system's own.
enable_language(RC)

# The seam calls the wide (W) functions by name; with UNICODE a generic name
# anywhere in the build (CreateEvent, FormatMessage) is the wide function
# too, never the ANSI one.
add_compile_definitions(UNICODE _UNICODE)

# ole32 frees what the shell's known-folder lookup hands out; uuid holds the
# known folders' ids.
target_link_libraries(zwl_platform PUBLIC ws2_32 shell32 user32 ole32 uuid bcrypt advapi32)

# Every program of this build, test helpers included, must run on a bare
# system: libstdc++, libgcc and winpthread go inside the .exe.
string(APPEND CMAKE_EXE_LINKER_FLAGS " -static -static-libgcc -static-libstdc++")

# The version resource carries the version of project().
configure_file("${CMAKE_CURRENT_LIST_DIR}/version.rc.in" "${CMAKE_BINARY_DIR}/generated/version.rc" @ONLY)

# The launcher target is defined after this file is read.
function(zwl_finish_windows_program)
  set_target_properties(zanfiroWebLauncher PROPERTIES WIN32_EXECUTABLE ON)
  # The entry is wmain (src/app/wmain.cpp): the C runtime's start-up then
  # reads the wide command line and imports no ANSI function.
  target_link_options(zanfiroWebLauncher PRIVATE -municode)
  target_sources(zanfiroWebLauncher PRIVATE "${CMAKE_BINARY_DIR}/generated/version.rc")
endfunction()
cmake_language(DEFER CALL zwl_finish_windows_program)

# Small Windows programs that the Wine tests of the native build run.
if(ZWL_TESTS AND CMAKE_CROSSCOMPILING)
  include("${CMAKE_SOURCE_DIR}/tests/wine/helpers.cmake" OPTIONAL)
endif()

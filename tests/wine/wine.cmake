# The Windows build under Wine, registered when ZWL_WINDOWS_EXE names the
# cross-built launcher (the Makefile's `test` does this). The helper programs
# (fake_zanfiro_win.exe, wine_tool.exe) and the platform tests
# (platform_tests.exe) lie beside it. One fresh Wine prefix per CTest run,
# made by the wine_prefix_setup test and removed by wine_prefix_cleanup; each
# Wine test runs in a copy of it of its own (own_prefix.sh), whose wineserver
# it starts in its own network namespace where there are namespaces
# (tests/own_network.cmake).
if(NOT ZWL_WINDOWS_EXE)
  return()
endif()

find_program(ZWL_WINE wine REQUIRED)
# Wine's CNG (bcrypt.dll) checks ECDSA signatures with the system's GnuTLS
# (package libgnutls30, tools/install-deps.sh): without it every start link
# is refused under Wine, and the platform tests' Crypto cases fail.
find_library(ZWL_WINE_GNUTLS NAMES libgnutls.so.30 gnutls)
if(NOT ZWL_WINE_GNUTLS)
  message(WARNING "GnuTLS (libgnutls30) not found: under Wine the start links' signatures cannot be checked")
endif()
get_filename_component(ZWL_WINDOWS_DIR "${ZWL_WINDOWS_EXE}" DIRECTORY)
set(ZWL_WINE_FAKE "${ZWL_WINDOWS_DIR}/fake_zanfiro_win.exe")
set(ZWL_WINE_TOOL "${ZWL_WINDOWS_DIR}/wine_tool.exe")
set(ZWL_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
set(ZWL_WINE_DIR "${CMAKE_CURRENT_LIST_DIR}")

add_test(NAME wine_prefix_setup COMMAND sh "${ZWL_WINE_DIR}/prefix.sh" create "${ZWL_WINEPREFIX}" "${ZWL_WINE}")
set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine_prefix LABELS blackbox TIMEOUT 300)
add_test(NAME wine_prefix_cleanup COMMAND sh "${ZWL_WINE_DIR}/prefix.sh" remove "${ZWL_WINEPREFIX}" "${ZWL_WINE}")
set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wine_prefix LABELS blackbox TIMEOUT 60)

# Runs a test's command in a copy of the prefix of its own (ZWL_WINEPREFIX,
# WINEPREFIX and HOME name it), in a network namespace of its own where there
# are namespaces.
set(ZWL_WINE_OWN_PREFIX sh "${ZWL_WINE_DIR}/own_prefix.sh" "${ZWL_WINEPREFIX}" "${ZWL_WINE}")
set(ZWL_WINE_ENVIRONMENT "ZWL_WINE=${ZWL_WINE}" "ZWL_WINE_TOOL=${ZWL_WINE_TOOL}")

# The shared black-box modules, against the .exe.
zwl_add_blackbox_tests(wine wine "${ZWL_WINDOWS_EXE}" "${ZWL_WINE_FAKE}"
                       WRAPPER ${ZWL_WINE_OWN_PREFIX} ENVIRONMENT ${ZWL_WINE_ENVIRONMENT} NEEDS windows_build)
foreach(module_path IN LISTS ZWL_BLACKBOX_MODULES)
  get_filename_component(module ${module_path} NAME_WE)
  string(REGEX REPLACE "^test_" "" short ${module})
  set_property(TEST blackbox_wine_${short} APPEND PROPERTY FIXTURES_REQUIRED wine_prefix)
endforeach()

# No ANSI call in the program: its import table, and its sources for the five
# that only the threads runtime may import. Needs no Wine.
find_program(ZWL_MINGW_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)
add_test(NAME windows_imports
         COMMAND ${ZWL_PYTHON3} "${ZWL_WINE_DIR}/check_imports.py" "${ZWL_MINGW_OBJDUMP}" "${ZWL_WINDOWS_EXE}"
                 "${CMAKE_SOURCE_DIR}/src")
set_tests_properties(windows_imports PROPERTIES LABELS "wine" TIMEOUT 60)
zwl_needs_step(windows_imports windows_build)

# The platform tests, the same cases as the native build's and those only
# Windows has, on real Winsock, shell and kernel calls. Ports are the
# system's choice, so it needs no lock; like every Wine test it has a prefix
# (and so a wineserver) of its own, which no black-box test ends beneath it.
# A failing case is named in the output; a run that printed no pass of the
# suite's own never passes (run_platform_suite.sh).
add_test(NAME wine_platform_tests
         COMMAND ${ZWL_OWN_NETWORK_COMMAND} ${ZWL_WINE_OWN_PREFIX}
                 sh "${ZWL_WINE_DIR}/run_platform_suite.sh" "${ZWL_WINE}"
                 "${ZWL_WINDOWS_DIR}/platform_tests.exe" --gtest_color=no)
set_tests_properties(wine_platform_tests PROPERTIES
  LABELS "wine;platform"
  FIXTURES_REQUIRED wine_prefix
  TIMEOUT 300
  ENVIRONMENT "WINEDEBUG=-all;WINEDLLOVERRIDES=winemenubuilder.exe=d")
zwl_needs_step(wine_platform_tests windows_build)

# What only the Windows program has: its file format, version resource,
# quit message and line ends.
file(GLOB ZWL_WINE_MODULES CONFIGURE_DEPENDS "${ZWL_WINE_DIR}/test_*.py")
foreach(module_path IN LISTS ZWL_WINE_MODULES)
  get_filename_component(module ${module_path} NAME_WE)
  string(REGEX REPLACE "^test_" "" short ${module})
  add_test(NAME blackbox_wine_${short}
           COMMAND ${ZWL_OWN_NETWORK_COMMAND} ${ZWL_WINE_OWN_PREFIX} ${ZWL_PYTHON3} -m unittest -v ${module}
           WORKING_DIRECTORY "${ZWL_WINE_DIR}")
  set_tests_properties(blackbox_wine_${short} PROPERTIES
    LABELS blackbox
    FIXTURES_REQUIRED wine_prefix
    TIMEOUT 240
    ENVIRONMENT "ZWL_TARGET=wine;ZWL_BINARY=${ZWL_WINDOWS_EXE};ZWL_FAKE_PROGRAM=${ZWL_WINE_FAKE};PYTHONDONTWRITEBYTECODE=1;PYTHONPATH=${ZWL_BLACKBOX_DIR};${ZWL_VERSION_ENVIRONMENT};${ZWL_WINE_ENVIRONMENT}")
  zwl_port_test(blackbox_wine_${short})
  zwl_needs_step(blackbox_wine_${short} windows_build)
endforeach()

# Users whose names no ANSI code page holds: two prefixes of its own (made in
# about 15 s each, more on a busy machine) and three launcher runs each.
if(TEST blackbox_wine_unicode_users)
  set_tests_properties(blackbox_wine_unicode_users PROPERTIES TIMEOUT 600)
endif()

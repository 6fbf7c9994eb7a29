# The steps of `make test` that build what only some of its tests need, as
# tests of its one CTest pass (label `build`), registered when the Makefile's
# `test` asks for them (ZWL_TEST_STEPS), and the tests that run what three of
# them built:
#
#   make_unit_asan   make unit-asan-build: the ASan + UBSan build
#   unit_asan        make unit-asan: its unit tests (label `sanitizers`)
#   make_unit_tsan   make unit-tsan-build: the ThreadSanitizer build
#   unit_tsan        make unit-tsan: its unit and platform tests (`sanitizers`)
#   make_fuzz        make fuzz-build: the fuzzers
#   fuzz             make fuzz: the fuzzers, FUZZ_SECONDS each (label `fuzz`)
#   make_windows     make windows-installer windows-msi: the Windows program,
#                    its helpers and platform tests, its installer and MSI
#   make_package     make package: the Debian package
#
# Each runs the Makefile's own target, in the build folder the Makefile names
# for it. They compile while the tests that need only this build run (the
# release test's root and builds among them, the longest of the pass); a test
# that needs what a step makes names it with zwl_needs_step() and waits for it
# (a CTest fixture), and is not run when the step fails. The builds take the
# lock `compiler`; what runs after one does not, so that the next build
# compiles while the sanitized tests and the fuzzers run (their targets
# build again first, which finds nothing to do).
include_guard(GLOBAL)

option(ZWL_TEST_STEPS "Build what only some tests need as tests of the CTest pass (the Makefile's test)" OFF)
set(ZWL_MAKE "make" CACHE STRING "The make that runs the steps (the Makefile's \$(MAKE))")
set(ZWL_TSAN_BUILD "" CACHE PATH "The ThreadSanitizer build folder of the step make_unit_tsan")
set(ZWL_FUZZ_BUILD "" CACHE PATH "The fuzzers' build folder of the step make_fuzz")

# Long builds whose only limits are generous time limits of their own (the
# steps below, the sanitized unit tests, the fresh machine test): at a lower
# CPU priority, so that the tests beside them that time an answer (a
# launcher that stops within a second, a page that says so at once) keep the
# CPU they need. Not among them: the fuzzers' run, which lasts a fixed time
# and finds what the CPU it gets in it lets it; the release root and the
# release test, the longest chain of the pass, which waits on the network
# and the disk as much as on the CPU and at this priority beside the other
# tests took up to four times as long for the root (606 s against 149 s).
find_program(ZWL_NICE nice REQUIRED)
set(ZWL_BATCH_COMMAND "${ZWL_NICE}" -n 10)

# The test needs what the step's fixture names (asan_build, windows_build,
# deb_package): where the steps are tests, it waits for that step.
function(zwl_needs_step test fixture)
  if(ZWL_TEST_STEPS)
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED ${fixture})
  endif()
endfunction()

if(NOT ZWL_TEST_STEPS)
  return()
endif()

# A test that runs the Makefile's targets and variables (ARGN) under the
# priority command (ZWL_BATCH_COMMAND or none).
function(zwl_make_test name priority)
  add_test(NAME ${name}
           COMMAND ${priority} ${ZWL_MAKE} --no-print-directory -C "${CMAKE_SOURCE_DIR}" ${ARGN})
endfunction()

# name, the fixture it sets up, its place in the order, the command that
# runs make (ZWL_BATCH_COMMAND or none), then the Makefile's targets and
# variables. Each compiles with JOBS jobs, the cores a machine
# has: one step at a time (the lock compiler), beside the tests; it counts as
# two of CTest's -j. On a first run CTest knows no test's time: it starts
# first what the most tests wait for through others (make_windows: the Wine
# prefix's clean-up waits for every Wine test), then goes by COST. After the
# ASan build come the fuzzers (a short build, then two minutes on one core,
# which as the last step ended the pass alone), then the package and the
# ThreadSanitizer build.
function(zwl_make_step name fixture order priority)
  zwl_make_test(${name} "${priority}" ${ARGN})
  set_tests_properties(${name} PROPERTIES
    LABELS build PROCESSORS 2 RESOURCE_LOCK compiler COST ${order} TIMEOUT 3600 FIXTURES_SETUP ${fixture})
endfunction()

# The Wine tests and every Windows installer's test wait for the Windows
# build; the black-box tests of the ASan build for that; packaging_deb for
# the package; each run below for its own build.
if(ZWL_WINDOWS_EXE)
  get_filename_component(zwl_windows_build "${ZWL_WINDOWS_EXE}" DIRECTORY)
  zwl_make_step(make_windows windows_build 5 "${ZWL_BATCH_COMMAND}" windows-installer windows-msi "WIN_BUILD=${zwl_windows_build}")
endif()
if(ZWL_ASAN_BINARY)
  get_filename_component(zwl_asan_build "${ZWL_ASAN_BINARY}" DIRECTORY)
  zwl_make_step(make_unit_asan asan_build 4 "${ZWL_BATCH_COMMAND}" unit-asan-build "ASAN_BUILD=${zwl_asan_build}")
endif()
if(ZWL_DEB_DIR)
  zwl_make_step(make_package deb_package 2 "${ZWL_BATCH_COMMAND}" package "DEB_BUILD=${ZWL_DEB_DIR}")
endif()
if(ZWL_TSAN_BUILD)
  zwl_make_step(make_unit_tsan tsan_build 1 "${ZWL_BATCH_COMMAND}" unit-tsan-build "TSAN_BUILD=${ZWL_TSAN_BUILD}")
endif()
if(ZWL_FUZZ_BUILD)
  zwl_make_step(make_fuzz fuzz_build 3 "${ZWL_BATCH_COMMAND}" fuzz-build "FUZZ_BUILD=${ZWL_FUZZ_BUILD}")
endif()

# What runs in a step's build once it is there: the same Makefile target as
# by hand, with `processors` of CTest's -j and no lock.
function(zwl_step_run name label fixture processors priority)
  zwl_make_test(${name} "${priority}" ${ARGN})
  set_tests_properties(${name} PROPERTIES
    LABELS ${label} PROCESSORS ${processors} FIXTURES_REQUIRED ${fixture} TIMEOUT 1800)
endfunction()

# The sanitized tests at the builds' priority; the fuzzers at the usual
# one.
if(ZWL_ASAN_BINARY)
  zwl_step_run(unit_asan sanitizers asan_build 2 "${ZWL_BATCH_COMMAND}" unit-asan "ASAN_BUILD=${zwl_asan_build}")
endif()
if(ZWL_TSAN_BUILD)
  zwl_step_run(unit_tsan sanitizers tsan_build 2 "${ZWL_BATCH_COMMAND}" unit-tsan "TSAN_BUILD=${ZWL_TSAN_BUILD}")
endif()
if(ZWL_FUZZ_BUILD)
  zwl_step_run(fuzz fuzz fuzz_build 1 "" fuzz "FUZZ_BUILD=${ZWL_FUZZ_BUILD}")
endif()

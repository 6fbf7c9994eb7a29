# The platform tests: one list of cases, built for the system being built for
# (natively for POSIX; cross-built for Windows, then run under Wine by the
# native build). Cases that only one system has live in files named
# posix_only_* or win32_only_*, and those of what only Linux has (beside the
# POSIX backend, in src/platform/linux/) in linux_only_*; every other file
# runs on both.
# The includer provides the GoogleTest target in ZWL_GTEST_TARGET.
file(GLOB ZWL_PLATFORM_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_test.cpp")
if(ZWL_PLATFORM STREQUAL "win32")
  list(FILTER ZWL_PLATFORM_TEST_SOURCES EXCLUDE REGEX "/posix_only_[^/]*$")
else()
  list(FILTER ZWL_PLATFORM_TEST_SOURCES EXCLUDE REGEX "/win32_only_[^/]*$")
endif()
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  list(FILTER ZWL_PLATFORM_TEST_SOURCES EXCLUDE REGEX "/linux_only_[^/]*$")
endif()

add_executable(platform_tests ${ZWL_PLATFORM_TEST_SOURCES}
  "${CMAKE_CURRENT_LIST_DIR}/main.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/native_${ZWL_PLATFORM}.cpp")
target_include_directories(platform_tests PRIVATE "${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(platform_tests PRIVATE zwl_platform ${ZWL_GTEST_TARGET})
target_compile_options(platform_tests PRIVATE -Wall -Wextra)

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
# The start links' rules too (zwl_links), for the one case that holds tokens
# of a stock JOSE library to the real cryptography of both systems
# (jose_interop_test.cpp); its table is compiled in, so that the program
# needs no file of the checkout under Wine.
target_link_libraries(platform_tests PRIVATE zwl_links zwl_platform ${ZWL_GTEST_TARGET})
set(ZWL_JOSE_TABLE "${CMAKE_SOURCE_DIR}/tests/fixtures/jose-tokens.json")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ZWL_JOSE_TABLE}")
file(READ "${ZWL_JOSE_TABLE}" zwl_jose)
string(JSON zwl_jose_now GET "${zwl_jose}" now)
string(JSON zwl_jose_key GET "${zwl_jose}" public_key)
string(JSON zwl_jose_kid GET "${zwl_jose}" kid)
string(JSON zwl_jose_by GET "${zwl_jose}" made_by)
string(JSON zwl_jose_count LENGTH "${zwl_jose}" cases)
set(zwl_jose_cases "")
math(EXPR zwl_jose_last "${zwl_jose_count} - 1")
foreach(i RANGE ${zwl_jose_last})
  set(zwl_jose_fields "")
  foreach(field name token refusal sub)
    string(JSON value GET "${zwl_jose}" cases ${i} ${field})
    string(APPEND zwl_jose_fields "R\"zwl(${value})zwl\", ")
  endforeach()
  string(APPEND zwl_jose_cases "    {${zwl_jose_fields}},\n")
endforeach()
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/jose_tokens.inc" CONTENT
"// Made by CMake from tests/fixtures/jose-tokens.json (@zwl_jose_by@).
const std::int64_t JOSE_NOW = @zwl_jose_now@;
const char JOSE_PUBLIC_KEY[] = R\"zwl(@zwl_jose_key@)zwl\";
const char JOSE_KID[] = \"@zwl_jose_kid@\";
const JoseCase JOSE_CASES[] = {
@zwl_jose_cases@};
" @ONLY)
target_include_directories(platform_tests PRIVATE "${CMAKE_BINARY_DIR}/generated")
target_compile_options(platform_tests PRIVATE -Wall -Wextra)

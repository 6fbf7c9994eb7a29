# Windows programs that the Wine tests of the native build run: the fake
# desktop program, a helper that reads version resources and posts quit
# messages, and the platform tests. Console programs, linked statically like
# the launcher.
add_executable(fake_zanfiro_win "${CMAKE_CURRENT_LIST_DIR}/fake_zanfiro.cpp")
target_compile_options(fake_zanfiro_win PRIVATE -Wall -Wextra -municode)
target_link_options(fake_zanfiro_win PRIVATE -municode)
target_link_libraries(fake_zanfiro_win PRIVATE shell32)

add_executable(wine_tool "${CMAKE_CURRENT_LIST_DIR}/wine_tool.cpp")
target_compile_options(wine_tool PRIVATE -Wall -Wextra)
target_link_libraries(wine_tool PRIVATE version user32 shell32)

# The platform tests, cross-built with GoogleTest from Debian's sources (the
# googletest package); the native build runs them under Wine.
set(ZWL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, for the Windows platform tests")
if(EXISTS "${ZWL_GOOGLETEST_SOURCE}/googletest/CMakeLists.txt")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Windows' own threads, not winpthread's emulation of POSIX ones.
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory("${ZWL_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  set(ZWL_GTEST_TARGET gtest)
  include("${CMAKE_CURRENT_LIST_DIR}/../platform/platform_tests.cmake")
else()
  message(WARNING "${ZWL_GOOGLETEST_SOURCE} has no GoogleTest sources (package googletest): "
                  "the Windows platform tests are not built")
endif()

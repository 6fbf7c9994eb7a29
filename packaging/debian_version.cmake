# The Debian package's version is the one its debian/changelog names at the
# top; a package of this project must carry project()'s. Read with dpkg's own
# parser; an epoch and a Debian revision are not part of it.
#
# The package's build names its changelog (debian/rules:
# -DZWL_DEBIAN_CHANGELOG=...) and its configure stops here on a mismatch, so
# no package is built whose changelog disagrees. The test packaging_changelog
# runs the same check on the checkout's changelog, as a script:
#   cmake -DPROJECT_VERSION=<version> -DZWL_DEBIAN_CHANGELOG=<changelog> -P debian_version.cmake
execute_process(COMMAND dpkg-parsechangelog -l "${ZWL_DEBIAN_CHANGELOG}" -S Version
                OUTPUT_VARIABLE zwl_debian_version OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE zwl_parse_result)
if(NOT zwl_parse_result EQUAL 0 OR zwl_debian_version STREQUAL "")
  message(FATAL_ERROR "${ZWL_DEBIAN_CHANGELOG}: dpkg-parsechangelog names no version (${zwl_parse_result})")
endif()
string(REGEX REPLACE "^[0-9]+:" "" zwl_upstream_version "${zwl_debian_version}")
string(REGEX REPLACE "-[^-]*$" "" zwl_upstream_version "${zwl_upstream_version}")
if(NOT zwl_upstream_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "debian/changelog names version ${zwl_debian_version}, but project() in CMakeLists.txt "
                      "says ${PROJECT_VERSION}: add a changelog entry for ${PROJECT_VERSION} (dch -v)")
endif()
message(STATUS "debian/changelog names version ${zwl_debian_version}, as project() does")

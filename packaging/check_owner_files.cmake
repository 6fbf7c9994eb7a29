# The owner's files checked before a release is built with them
# (tools/release-build.sh), by the rules every build applies to them
# (start_keys.cmake, allowed_origins.cmake):
#   cmake [-DZWL_START_KEYS=<file>] [-DZWL_ALLOWED_ORIGINS=<file>] -DZWL_CHECK_WORK=<folder> \
#         -P packaging/check_owner_files.cmake
# Stops, naming the file and the line, when one is unfit.
include("${CMAKE_CURRENT_LIST_DIR}/start_keys.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/allowed_origins.cmake")
if(ZWL_START_KEYS)
  zwl_check_start_keys("${ZWL_START_KEYS}")
  message(STATUS "START_KEYS: ${ZWL_START_KEYS} holds public keys only")
endif()
if(ZWL_ALLOWED_ORIGINS)
  zwl_check_allowed_origins("${ZWL_ALLOWED_ORIGINS}" "${ZWL_CHECK_WORK}")
endif()

# The client's npm package carries project()'s version: `npm pack` names its
# tarball after client/package.json's version, and a release holds that
# tarball beside the program of the same version. npm keeps the version in
# the lock file too. Checked at every configure, so that a version bump that
# misses the client stops at its first build, not at a release's npm step;
# `npm version --no-git-tag-version <version>` in client/ mends both files.
#   cmake -DPROJECT_VERSION=<version> -DZWL_CLIENT_DIR=<client folder> -P client_version.cmake
function(zwl_check_client_version file where)
  set(path "${ZWL_CLIENT_DIR}/${file}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${path} is missing: the client's version is checked against project()'s")
  endif()
  file(READ "${path}" json)
  if(where STREQUAL "version")
    string(JSON version ERROR_VARIABLE error GET "${json}" version)
  else()
    # The lock file's entry of the package itself: its name is "" (which a
    # list of arguments would drop).
    string(JSON version ERROR_VARIABLE error GET "${json}" packages "" version)
  endif()
  if(error)
    message(FATAL_ERROR "${path}: no ${where} (${error})")
  endif()
  if(NOT version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${path} names version ${version} (${where}), but project() in CMakeLists.txt says "
                        "${PROJECT_VERSION}: in client/, run npm version --no-git-tag-version ${PROJECT_VERSION}")
  endif()
endfunction()

zwl_check_client_version(package.json version)
zwl_check_client_version(package-lock.json version)
zwl_check_client_version(package-lock.json "packages[\"\"].version")

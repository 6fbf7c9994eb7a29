# The owner's list of allowed page origins (ALLOWED_ORIGINS=path), which
# `make install`, `make package`, the Windows installer, the MSI and `make
# release` place as the machine-wide allowed-origins.txt. It goes to every
# machine that installs the launcher and alone decides there, so each of its
# lines must be what the launcher takes for an origin: the check is the
# launcher's own parser (src/protocol/allowed_origins.cpp), built for the
# build machine (also in a cross build) into the folder work.
#   zwl_check_allowed_origins(<path> <work folder>)   stops when the file is unfit
set(ZWL_CHECK_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/..")

function(zwl_check_allowed_origins path work)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "ALLOWED_ORIGINS: ${path} is not a file (an absolute path to the owner's allowed-origins.txt)")
  endif()
  if(CMAKE_CXX_COMPILER AND NOT CMAKE_CROSSCOMPILING)
    set(compiler "${CMAKE_CXX_COMPILER}")
  else()
    find_program(ZWL_HOST_CXX NAMES c++ g++ clang++)
    if(NOT ZWL_HOST_CXX)
      message(FATAL_ERROR "ALLOWED_ORIGINS: checking ${path} needs a C++ compiler for this machine (g++)")
    endif()
    set(compiler "${ZWL_HOST_CXX}")
  endif()
  set(source "${ZWL_CHECK_SOURCE_DIR}")
  set(sources "${source}/packaging/check_allowed_origins.cpp" "${source}/src/protocol/allowed_origins.cpp"
              "${source}/src/protocol/origin.cpp" "${source}/src/protocol/ascii_text.cpp")
  set(checker "${work}/check_allowed_origins")
  set(stale FALSE)
  foreach(file IN LISTS sources ITEMS "${source}/src/protocol/allowed_origins.h" "${source}/src/protocol/origin.h"
                                      "${source}/src/protocol/ascii_text.h")
    if(NOT EXISTS "${checker}" OR "${file}" IS_NEWER_THAN "${checker}")
      set(stale TRUE)
    endif()
  endforeach()
  if(stale)
    file(MAKE_DIRECTORY "${work}")
    execute_process(COMMAND "${compiler}" -std=c++17 -O1 "-I${source}/src" ${sources} -o "${checker}"
                    RESULT_VARIABLE built OUTPUT_VARIABLE said ERROR_VARIABLE said)
    if(NOT built EQUAL 0)
      message(FATAL_ERROR "ALLOWED_ORIGINS: the check of ${path} could not be built:\n${said}")
    endif()
  endif()
  execute_process(COMMAND "${checker}" "${path}" RESULT_VARIABLE checked OUTPUT_VARIABLE said ERROR_VARIABLE said)
  string(STRIP "${said}" said)
  if(NOT checked EQUAL 0)
    message(FATAL_ERROR "${said}\nEvery machine that installs the launcher gets this list: correct it, or leave "
                        "ALLOWED_ORIGINS out.")
  endif()
  message(STATUS "${said}")
endfunction()

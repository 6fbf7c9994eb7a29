# The owner's key file for start links (START_KEYS=path), which `make install`,
# `make package`, the Windows installer, the MSI and `make release` place as
# the machine's start-keys.pem. It goes onto every machine that installs the launcher, so
# it must hold public keys only: a private key given here by mistake would be
# handed to every user. The launcher itself checks each key when it reads the
# file; this check only keeps the wrong kind of file out of an install.
#   zwl_check_start_keys(<path>)   stops the configure when the file is unfit
function(zwl_check_start_keys path)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "START_KEYS: ${path} is not a file (an absolute path to the owner's start-keys.pem)")
  endif()
  file(READ "${path}" text)
  if(text STREQUAL "")
    message(FATAL_ERROR "START_KEYS: ${path} is empty: it must hold the owner's -----BEGIN PUBLIC KEY----- "
                        "blocks (without them, leave START_KEYS out: every start link is then refused)")
  endif()
  # Line by line, so that a refusal names the line. CMake's lists would
  # take a ";" or a bracket for their own.
  string(REGEX REPLACE "[];[]" "?" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  set(blocks 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(REGEX REPLACE "[\r\t ]+$" "" line "${line}")
    if(line MATCHES "PRIVATE KEY")
      message(FATAL_ERROR "START_KEYS: ${path} line ${number} holds a private key (${line}). Ship only the public "
                          "half (openssl pkey -in <private key> -pubout): every machine that installs the launcher "
                          "gets this file.")
    elseif(line MATCHES "^-----BEGIN ")
      if(NOT line STREQUAL "-----BEGIN PUBLIC KEY-----")
        message(FATAL_ERROR "START_KEYS: ${path} line ${number} begins a block of another kind (${line}): it must "
                            "hold -----BEGIN PUBLIC KEY----- blocks and nothing else of PEM's kind")
      endif()
      math(EXPR blocks "${blocks} + 1")
    endif()
  endforeach()
  if(blocks EQUAL 0)
    message(FATAL_ERROR "START_KEYS: ${path} holds no -----BEGIN PUBLIC KEY----- block")
  endif()
endfunction()

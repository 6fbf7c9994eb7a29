# The owner's key file for start links (START_KEYS=path), which `make install`,
# `make package` and the Windows installer place as the machine's
# start-keys.pem. It goes onto every machine that installs the launcher, so
# it must hold public keys only: a private key given here by mistake would be
# handed to every user. The launcher itself checks each key when it reads the
# file; this check only keeps the wrong kind of file out of an install.
#   zwl_check_start_keys(<path>)   stops the configure when the file is unfit
function(zwl_check_start_keys path)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "START_KEYS: ${path} is not a file (an absolute path to the owner's start-keys.pem)")
  endif()
  file(READ "${path}" text)
  if(text MATCHES "PRIVATE KEY")
    message(FATAL_ERROR "START_KEYS: ${path} holds a private key. Ship only the public half "
                        "(openssl pkey -in <private key> -pubout): every machine that installs the launcher "
                        "gets this file.")
  endif()
  string(REGEX MATCHALL "-----BEGIN [^-]*-----" begins "${text}")
  list(REMOVE_DUPLICATES begins)
  if(NOT begins STREQUAL "-----BEGIN PUBLIC KEY-----")
    message(FATAL_ERROR "START_KEYS: ${path} must hold one or more -----BEGIN PUBLIC KEY----- blocks "
                        "and nothing else of PEM's kind; it holds: ${begins}")
  endif()
endfunction()

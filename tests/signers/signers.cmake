# The start-link signers an owner's server may use (examples/signers/ and
# the Node client's createStartLink), each against the real launcher's
# --open-url: test_signers.py. No port, no browser. The Go signer is built
# there, offline, against Debian's golang-jwt; the tools come from
# tools/install-deps.sh, and a missing one fails the test with its name.
#   ctest -L signers --output-on-failure
if(NOT TARGET fake_zanfiro)
  return()
endif()
find_program(ZWL_GO NAMES go)
add_test(NAME start_link_signers
         COMMAND ${ZWL_PYTHON3} -m unittest -v test_signers
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(start_link_signers PROPERTIES
  LABELS signers
  TIMEOUT 300
  ENVIRONMENT "ZWL_BINARY=$<TARGET_FILE:zanfiroWebLauncher>;ZWL_FAKE_PROGRAM=$<TARGET_FILE:fake_zanfiro>;ZWL_NODE=${ZWL_NODE};ZWL_GO=${ZWL_GO};PYTHONDONTWRITEBYTECODE=1")

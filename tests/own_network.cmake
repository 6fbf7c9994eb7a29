# Port 5560 and network namespaces. The tests that serve on 127.0.0.1:5560
# each run in a network namespace of their own where this build can make one
# (as root, with `unshare --net` working when CMake configures): then no test
# sees another's launcher, and CTest runs them side by side. Where it cannot,
# they share CTest's lock port5560 and run one at a time, as they would on a
# developer's machine without root.
#
#   ZWL_OWN_NETWORK   AUTO (default): namespaces when the check passes;
#                     ON: namespaces, and own_network.sh fails a test where
#                     unshare fails; OFF: the lock, root or not.
#
# A test that serves on the port is registered with ${ZWL_OWN_NETWORK_COMMAND}
# before its command (empty without namespaces) and then handed to
# zwl_port_test(), which adds the lock where there are no namespaces.
include_guard(GLOBAL)

set(ZWL_OWN_NETWORK AUTO CACHE STRING
    "Run each test that needs port 5560 in a network namespace of its own: AUTO (as root, where unshare works), ON or OFF")
set_property(CACHE ZWL_OWN_NETWORK PROPERTY STRINGS AUTO ON OFF)

set(ZWL_OWN_NETWORK_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/own_network.sh")
if(ZWL_OWN_NETWORK STREQUAL "AUTO")
  # The same command the tests run, on a command that cannot fail by itself.
  execute_process(COMMAND sh "${ZWL_OWN_NETWORK_SCRIPT}" true
                  RESULT_VARIABLE zwl_own_network_result OUTPUT_QUIET ERROR_QUIET)
  if(zwl_own_network_result EQUAL 0)
    set(ZWL_PORT_TESTS_APART ON)
  else()
    set(ZWL_PORT_TESTS_APART OFF)
  endif()
elseif(ZWL_OWN_NETWORK)
  set(ZWL_PORT_TESTS_APART ON)
else()
  set(ZWL_PORT_TESTS_APART OFF)
endif()

if(ZWL_PORT_TESTS_APART)
  set(ZWL_OWN_NETWORK_COMMAND sh "${ZWL_OWN_NETWORK_SCRIPT}")
  message(STATUS "Port 5560: each test that needs it runs in a network namespace of its own, side by side")
else()
  set(ZWL_OWN_NETWORK_COMMAND "")
  message(STATUS "Port 5560: the tests that need it share the lock port5560 (no network namespaces: not root, or unshare fails)")
endif()

# The lock for a test that serves on port 5560, where it has no network
# namespace of its own. Added to any lock the test already holds.
function(zwl_port_test name)
  if(NOT ZWL_PORT_TESTS_APART)
    set_property(TEST ${name} APPEND PROPERTY RESOURCE_LOCK port5560)
  endif()
endfunction()

# The README's first command on a bare Debian 12 (fresh_machine.py): a
# minimal root from debootstrap, the checkout's tracked files, the README's
# apt-get line for git and make, then `make run` under a terminal, asked with
# the README's curl example and stopped with -kill, then `make install`; and
# every package that tools/install-deps.sh names must exist there. It needs
# root, debootstrap and the Debian archive over the network (skipped without
# root or debootstrap, which `make test` installs), and takes a few minutes,
# most of them downloading. Its launcher serves on this machine's port 5560
# (the network namespace that reaches the archive): it always holds the
# port's lock, which the other tests take only where they have no network
# namespaces of their own (tests/own_network.cmake). Its own time limit (30
# minutes in all) ends it, cleanup included, before CTest's would.

# The system's Python, as blackbox.cmake found it (standard library only).
if(NOT ZWL_PYTHON3)
  message(STATUS "python3 not found: the fresh machine test is not registered")
  return()
endif()

add_test(NAME fresh_machine_make_run
         COMMAND ${ZWL_BATCH_COMMAND} ${ZWL_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/fresh_machine.py
                 ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/fresh)
set_tests_properties(fresh_machine_make_run PROPERTIES
  LABELS fresh
  RESOURCE_LOCK port5560
  SKIP_RETURN_CODE 77
  TIMEOUT 2000
  ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")

# Its steps when a child outlives its time limit (a few seconds, no root).
add_test(NAME fresh_machine_steps
         COMMAND ${ZWL_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/test_fresh_steps.py)
set_tests_properties(fresh_machine_steps PROPERTIES
  LABELS fresh
  TIMEOUT 60
  ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")

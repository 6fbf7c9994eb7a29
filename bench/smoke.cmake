# The benchmark's smoke round: bench/run --smoke against this build's binary.
# One short round of every step (wrk rounds against the launcher, nginx and
# the bare server with their CPU time per request, the checked load, strace,
# idle, starts, the log lines' rounds), correctness only, so the benchmark
# keeps working. bench/run goes into a network namespace of its own when it
# can; the lock keeps it apart from the black-box tests where there are no
# namespaces (tests/own_network.cmake).
add_test(NAME bench_smoke
         COMMAND ${CMAKE_SOURCE_DIR}/bench/run --smoke --binary $<TARGET_FILE:zanfiroWebLauncher>)
set_tests_properties(bench_smoke PROPERTIES
  LABELS bench
  TIMEOUT 180)
zwl_port_test(bench_smoke)

# A wrapper that keeps the launcher as its child (timeout does) would have the
# run measure the wrapper: bench/run must refuse it.
add_test(NAME bench_wrapper_must_exec
         COMMAND ${CMAKE_SOURCE_DIR}/bench/run --smoke --starts 1 --binary $<TARGET_FILE:zanfiroWebLauncher>
                 --launcher-wrapper "timeout 120")
set_tests_properties(bench_wrapper_must_exec PROPERTIES
  LABELS bench
  PASS_REGULAR_EXPRESSION "cannot run: process [0-9]+ runs [^\n]*timeout, not the launcher"
  TIMEOUT 60)
zwl_port_test(bench_wrapper_must_exec)

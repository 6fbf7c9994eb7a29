#!/bin/sh
# Runs the platform suite under Wine and passes only on the suite's own word:
# a "[  PASSED  ]" line and no "[  FAILED  ]" one. Once, in a loaded CTest
# pass, this test passed in 0.2 s, far less than the suite takes (its output
# was not kept): exit code 0 alone proves nothing. A run in which the suite
# printed nothing at all (Wine did not get it going) says so, and the suite
# is started once more, in full.
#   run_platform_suite.sh <wine> <platform_tests.exe> [gtest arguments...]
set -u
wine=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for attempt in 1 2; do
    "$wine" "$@" >"$out" 2>&1
    code=$?
    cat "$out"
    if grep -q '^\[==========\] Running' "$out"; then
        if [ "$code" -eq 0 ] && grep -q '^\[  PASSED  \]' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; then
            exit 0
        fi
        echo "platform suite under Wine: failed (exit code $code)" >&2
        exit 1
    fi
    echo "platform suite under Wine: attempt $attempt ended with $code without a line from the suite" >&2
done
exit 1

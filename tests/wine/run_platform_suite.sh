#!/bin/sh
# Runs the platform suite under Wine and passes only on the suite's own word:
# a "[  PASSED  ]" line and no "[  FAILED  ]" one. Wine's exit code alone
# proves nothing: once, while a Wine black-box test beside it ended the
# prefix's wineserver (wineserver -k), the suite stopped in the middle of a
# case and wine still returned 0.
#   run_platform_suite.sh <wine> <platform_tests.exe> [gtest arguments...]
set -u
wine=$1
shift
out=$(mktemp)
xvfb=
trap 'rm -f "$out"; [ -z "$xvfb" ] || kill "$xvfb"' EXIT
# Wine makes windows only on a display: the session window's case needs one.
if [ -z "${DISPLAY:-}" ]; then
    numbers=$(mktemp)
    Xvfb -displayfd 3 -nolisten tcp 3>"$numbers" >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 50); do [ -s "$numbers" ] && break; sleep 0.1; done
    DISPLAY=:$(head -n1 "$numbers")
    export DISPLAY
    rm -f "$numbers"
fi
"$wine" "$@" >"$out" 2>&1
code=$?
cat "$out"
if [ "$code" -eq 0 ] && grep -q '^\[  PASSED  \]' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; then
    exit 0
fi
echo "platform suite under Wine: the suite did not report a pass (exit code $code)" >&2
exit 1

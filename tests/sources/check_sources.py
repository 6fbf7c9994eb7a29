#!/usr/bin/env python3
"""Two rules of the sources that no compiler checks.

1. One place ends the process: main() (src/app/main.cpp; wmain() in
   src/app/wmain.cpp on Windows) calls exitProcess;
   nothing else in src/ ends it (exitProcess, exit, _Exit, abort,
   ExitProcess, TerminateProcess, quick_exit), apart from exitProcess's own
   definition in the platform seam.
2. No include runs from a lower folder up: app/ may use server/ and below
   and links/, server/ protocol/ and below, protocol/ and links/ launch/, and
   every folder log/ and platform/; platform/ uses nothing above it, and log/
   only platform/.

Prints each breach and exits with 1; 0 when there is none."""

import os
import re
import sys

SRC = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "src")

# Each folder and the folders it may include from (itself always).
MAY_USE = {
    "app": {"server", "protocol", "links", "launch", "log", "platform"},
    "links": {"launch", "log", "platform"},
    "server": {"protocol", "launch", "log", "platform"},
    "protocol": {"launch", "log", "platform"},
    "launch": {"log", "platform"},
    "log": {"platform"},
    "platform": set(),
}

ENDS = re.compile(r"\b(exitProcess|exit|_Exit|quick_exit|abort|ExitProcess|TerminateProcess)\s*\(")
# Where ending the process is the file's job.
ALLOWED_ENDS = {
    os.path.join("app", "main.cpp"): {"exitProcess"},
    os.path.join("app", "wmain.cpp"): {"exitProcess"},
    os.path.join("platform", "common", "process.cpp"): {"exitProcess", "_Exit"},
    os.path.join("platform", "process.h"): {"exitProcess"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def without_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def breaches():
    found = []
    for folder, _, files in os.walk(SRC):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h", ".h.in")):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, SRC)
            top = relative.split(os.sep)[0]
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for number, line in enumerate(text.splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                included_top = match.group(1).split("/")[0]
                if included_top in MAY_USE and included_top != top and included_top not in MAY_USE[top]:
                    found.append("%s:%d: %s/ includes %s, from a folder above it" % (relative, number, top,
                                                                                    match.group(1)))
            allowed = ALLOWED_ENDS.get(relative, set())
            for number, line in enumerate(without_comments(text).splitlines(), 1):
                for call in ENDS.findall(line):
                    if call not in allowed:
                        found.append("%s:%d: %s() ends the process outside main(): %s" % (relative, number, call,
                                                                                         line.strip()))
    return found


def main():
    found = breaches()
    for line in found:
        print(line)
    print("%d breach(es)" % len(found))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Two rules of the sources that no compiler checks.

1. One place ends the process: main() (src/app/main.cpp; wmain() in
   src/app/wmain.cpp on Windows) calls exitProcess;
   nothing else in src/ ends it (exitProcess, exit, _exit, _Exit, abort,
   ExitProcess, TerminateProcess, quick_exit), apart from exitProcess's own
   definition in the platform seam.
2. Every socket has one owner: outside the platform seam nothing calls
   closeSocket; a platform::OwnedSocket closes what it owns.
3. No include runs from a lower folder up: app/ may use server/ and below
   and links/, server/ protocol/ and below, protocol/ and links/ start/, and
   every folder log/ and platform/; platform/ uses nothing above it, and log/
   only platform/.

Prints each breach and exits with 1; 0 when there is none. Before it reads
src/, it shows each rule failing on a small broken tree of its own.

    check_sources.py [<src folder>]"""

import os
import re
import sys
import tempfile

SRC = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "src")

# Each folder and the folders it may include from (itself always).
MAY_USE = {
    "app": {"server", "protocol", "links", "start", "log", "platform"},
    "links": {"start", "log", "platform"},
    "server": {"protocol", "start", "log", "platform"},
    "protocol": {"start", "log", "platform"},
    "start": {"log", "platform"},
    "log": {"platform"},
    "platform": set(),
}

ENDS = re.compile(r"\b(exitProcess|exit|_exit|_Exit|quick_exit|abort|ExitProcess|TerminateProcess)\s*\(")
# Where ending the process is the file's job.
ALLOWED_ENDS = {
    os.path.join("app", "main.cpp"): {"exitProcess"},
    os.path.join("app", "wmain.cpp"): {"exitProcess"},
    os.path.join("platform", "common", "process.cpp"): {"exitProcess", "_Exit"},
    os.path.join("platform", "process.h"): {"exitProcess"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
CLOSES_SOCKET = re.compile(r"\bcloseSocket\s*\(")


def without_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def breaches(src):
    found = []
    for folder, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h", ".h.in")):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, src)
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
                if top != "platform" and CLOSES_SOCKET.search(line):
                    found.append("%s:%d: closeSocket() outside the seam: %s (an OwnedSocket closes it)"
                                 % (relative, number, line.strip()))
                for call in ENDS.findall(line):
                    if call not in allowed:
                        found.append("%s:%d: %s() ends the process outside main(): %s" % (relative, number, call,
                                                                                         line.strip()))
    return found


# A broken tree, each file with the breach that must be found in it.
BROKEN = {
    os.path.join("server", "stop.cpp"): ("void stop() { _exit(1); }\n", "_exit() ends the process outside main()"),
    os.path.join("log", "log.cpp"): ("void f() { std::exit(2); }\n", "exit() ends the process outside main()"),
    os.path.join("start", "launch.cpp"): ("void f() { std::_Exit(3); }\n", "_Exit() ends the process outside main()"),
    os.path.join("protocol", "handler.cpp"): ("void f() { ExitProcess(4); }\n", "ExitProcess() ends the process"),
    os.path.join("platform", "clock.cpp"): ('#include "log/log.h"\n', "platform/ includes log/log.h"),
    os.path.join("app", "client.cpp"): ("void f(platform::Socket s) { platform::closeSocket(s); }\n",
                                        "closeSocket() outside the seam"),
}


def shown_failing():
    """Each rule finds its breach in a broken tree, and nothing in a clean
    one; the problems with this script, if any."""
    problems = []
    with tempfile.TemporaryDirectory() as tree:
        for relative, (text, _) in BROKEN.items():
            os.makedirs(os.path.join(tree, os.path.dirname(relative)), exist_ok=True)
            with open(os.path.join(tree, relative), "w") as f:
                f.write(text)
        found = breaches(tree)
        for relative, (_, expected) in BROKEN.items():
            if not any(line.startswith(relative + ":") and expected in line for line in found):
                problems.append("the check missed %r in %s: %r" % (expected, relative, found))
        for relative in BROKEN:
            os.remove(os.path.join(tree, relative))
        if breaches(tree):
            problems.append("the check found breaches in an empty tree")
    return problems


def main(arguments):
    problems = shown_failing()
    for line in problems:
        print(line)
    if problems:
        return 1
    found = breaches(arguments[0] if arguments else SRC)
    for line in found:
        print(line)
    print("%d breach(es)" % len(found))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

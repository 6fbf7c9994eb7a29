"""Keeps ANSI calls out of the Windows program: its import table (objdump -p)
may list no function ending in "A" from the system's DLLs that have wide twins,
and none of the C runtime's narrow file and environment functions, except the
five that the threads runtime (winpthreads) imports by itself; the program's
own sources may call none of those five either, by their ANSI names or by
their generic ones (the build defines UNICODE, so a generic name would be
the wide function, but a source that names it can still reach the ANSI one
where UNICODE is not defined). Before it reads the sources, it shows that
rule failing on a small broken tree of its own.

    check_imports.py <objdump> <program.exe> <source folder>

Prints each offending import or source line; exit code 1 when there is one."""

import os
import re
import subprocess
import sys
import tempfile

# DLLs whose functions that take text come as an ANSI (...A) and a wide (...W) pair.
PAIRED_DLLS = {"kernel32.dll", "user32.dll", "shell32.dll", "advapi32.dll", "ws2_32.dll"}
# The C runtime's functions that take a path or give text in the ANSI code page.
NARROW_RUNTIME = re.compile(r"^(fopen|_fsopen|freopen|_open|_sopen|rename|remove|_unlink|_access|_mkdir|_rmdir|"
                            r"_chdir|_getcwd|getenv|_putenv|_stat\w*|_findfirst\w*|_popen|system|__getmainargs)$")
RUNTIME_DLLS = {"msvcrt.dll", "ucrtbase.dll"}
# Measured: a static -municode program whose only code is one std::thread
# imports the first four, all from winpthreads; a timed wait on a
# std::condition_variable (the main thread's wait for the server's end)
# brings winpthreads' clock_gettime, which finds its clock in kernel32 with
# GetModuleHandleA on a fixed name.
THREADS_RUNTIME_IMPORTS = {"CreateEventA", "CreateSemaphoreA", "FormatMessageA", "OutputDebugStringA",
                           "GetModuleHandleA"}


def imports(objdump, program):
    """(dll in lower case, function) for every function the import table names."""
    text = subprocess.run([objdump, "-p", program], check=True, capture_output=True, text=True).stdout
    found = []
    dll = None
    for line in text.splitlines():
        match = re.match(r"^\s*DLL Name: (\S+)", line)
        if match:
            dll = match.group(1).lower()
            continue
        # "\t4eaa4\t  190  CreateDirectoryA": address, hint, name
        match = re.match(r"^\t[0-9a-f]+\t\s*\d+\s+(\S+)$", line)
        if match and dll:
            found.append((dll, match.group(1)))
    return found


def offending_imports(found):
    bad = []
    for dll, function in found:
        if dll in PAIRED_DLLS and function.endswith("A"):
            if not (dll == "kernel32.dll" and function in THREADS_RUNTIME_IMPORTS):
                bad.append("%s %s" % (dll, function))
        elif dll in RUNTIME_DLLS and NARROW_RUNTIME.match(function):
            bad.append("%s %s" % (dll, function))
    return bad


def offending_sources(folder):
    """The program's own calls of the five that only the threads runtime may
    import, by their ANSI or their generic names."""
    generic = sorted(name[:-1] for name in THREADS_RUNTIME_IMPORTS)
    word = re.compile(r"\b(%s)A?\b" % "|".join(generic))
    bad = []
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h", ".c", ".in")):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    if word.search(line):
                        bad.append("%s:%d: %s" % (path, number, line.strip()))
    return bad


def shown_failing():
    """The source rule finds each name in a broken tree and leaves the wide
    functions alone; the problems with this script, if any."""
    calls = ["CreateEvent(nullptr, TRUE, FALSE, nullptr);", "CreateEventA(nullptr, TRUE, FALSE, nullptr);",
             "FormatMessage(flags, nullptr, code, 0, text, 0, nullptr);", "GetModuleHandle(nullptr);",
             "GetModuleHandleA(\"kernel32\");", "OutputDebugString(text);", "CreateSemaphore(nullptr, 0, 1, nullptr);"]
    allowed = ["CreateEventW(nullptr, TRUE, FALSE, nullptr);", "GetModuleHandleW(nullptr);",
               "FormatMessageW(flags, nullptr, code, 0, text, 0, nullptr);"]
    with tempfile.TemporaryDirectory() as tree:
        with open(os.path.join(tree, "calls.cpp"), "w") as f:
            f.write("\n".join(allowed + calls) + "\n")
        found = offending_sources(tree)
    flagged = [line.split(": ", 1)[1] for line in found]
    if flagged != calls:
        return ["the source rule flagged %r, expected %r" % (flagged, calls)]
    return []


def main(arguments):
    if len(arguments) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    objdump, program, sources = arguments
    problems = shown_failing()
    for line in problems:
        print(line)
    if problems:
        return 1
    found = imports(objdump, program)
    if not any(dll == "kernel32.dll" for dll, _ in found):
        print("no import of kernel32.dll read from %s: is it a Windows program?" % program)
        return 1
    bad_imports = offending_imports(found)
    bad_sources = offending_sources(sources)
    for entry in bad_imports:
        print("ANSI import: " + entry)
    for entry in bad_sources:
        print("source calls what only the threads runtime may import: " + entry)
    if bad_imports or bad_sources:
        return 1
    print("%d imports, none of them ANSI beyond the threads runtime's %s" %
          (len(found), ", ".join(sorted(THREADS_RUNTIME_IMPORTS))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

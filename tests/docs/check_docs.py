#!/usr/bin/env python3
"""The documents hold together: README.md and every .md under docs/.

1. Every relative link resolves: the file (or folder) is there, and an
   #anchor names a heading of the target document as GitHub makes its
   anchors: the heading's text lower-cased, punctuation other than - and _
   dropped, blanks turned into -, a repeated anchor numbered -1, -2, ...
   Headings inside code blocks are no headings.
2. Every `make <target>` in their code (spans and blocks) names a target
   of the Makefile.
3. The README's two commands stand where the fresh machine test reads them
   (tests/fresh/fresh_machine.py: the apt-get line and the table of "Two
   commands", the curl example and its answer in "Trying it").
4. Every document of docs/ is in the Debian package's list of documents
   (debian/zanfiro-web-launcher.docs).
5. A code block that a line "<!-- file: <path> -->" right before it marks
   as a file of the checkout holds that file whole, byte for byte: the
   document shows the code the tests run.
6. One version: no document (README.md, the .md and .scd files of docs/)
   writes out the version of project() in CMakeLists.txt; they name it
   <version>. A package file that the README's code names (.deb, .exe,
   .tgz) is a pattern that matches the name the build gives that file for
   this version, never a <version> that the reader would have to fill in.
7. No line of a document is longer than 512 bytes, its newline counted: lintian refuses the
   source package for it, so a long table row must become shorter rows or
   prose.

Before it looks at the checkout it runs the same checks on small broken
trees of its own, each of which must fail, so that a check that finds
nothing is known to be able to find something.

    check_docs.py [checkout]
Prints each problem and exits with 1; 0 when there is none."""

import fnmatch
import os
import re
import sys
import tempfile
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "fresh"))
import fresh_machine  # noqa: E402

FENCE = re.compile(r"^\s{0,3}(```|~~~)")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
INLINE_LINK = re.compile(r"!?\[((?:[^\[\]]|\[[^\]]*\])*)\]\(\s*<?([^()\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s.*)?$")
SHOWN_FILE = re.compile(r"^<!-- file: (\S+) -->$")
MAKE_COMMAND = re.compile(r"(?<![\w.-])make((?:[ \t]+[^\s;&|)`]+)*)")


def documents(root):
    """README.md and every .md file below docs/, as paths relative to root."""
    found = ["README.md"]
    for folder, subfolders, files in os.walk(os.path.join(root, "docs")):
        subfolders.sort()
        for name in sorted(files):
            if name.endswith(".md"):
                found.append(os.path.relpath(os.path.join(folder, name), root))
    return found


def prose_and_code(text):
    """(line number, line, is_code_block) for each line of a Markdown text."""
    in_fence = False
    for number, line in enumerate(text.split("\n"), 1):
        if FENCE.match(line):
            in_fence = not in_fence
            yield number, line, True
            continue
        yield number, line, in_fence


def slug(heading):
    """GitHub's anchor for a heading's text, before duplicates are numbered."""
    text = CODE_SPAN.sub(lambda match: match.group(2), heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)  # a link: its text
    text = re.sub(r"<[^>]+>", "", text)  # HTML tags
    text = text.lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(text):
    """Every anchor a document's headings make, duplicates numbered."""
    seen = {}
    made = set()
    for _, line, code in prose_and_code(text):
        match = None if code else HEADING.match(line)
        if not match:
            continue
        base = slug(match.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        made.add(base if count == 0 else "%s-%d" % (base, count))
    return made


def links(text):
    """(line number, target) of every link outside code."""
    for number, line, code in prose_and_code(text):
        if code:
            continue
        line = CODE_SPAN.sub("", line)
        for match in INLINE_LINK.finditer(line):
            yield number, match.group(2)
        definition = REFERENCE_DEFINITION.match(line)
        if definition:
            yield number, definition.group(1)


def link_problems(root):
    problems = []
    texts = {}

    def text_of(path):
        if path not in texts:
            with open(os.path.join(root, path), encoding="utf-8") as f:
                texts[path] = f.read()
        return texts[path]

    for document in documents(root):
        for number, target in links(text_of(document)):
            if not target or re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target):
                continue  # an address with a scheme (https:, mailto:) is not the checkout's
            where = "%s:%d: %s" % (document, number, target)
            path, _, anchor = target.partition("#")
            path = urllib.parse.unquote(path)
            if path.startswith("/"):
                problems.append("%s: a link from the root of the site, not relative" % where)
                continue
            resolved = os.path.normpath(os.path.join(os.path.dirname(document), path)) if path else document
            if resolved.startswith(".."):
                problems.append("%s: leads out of the checkout" % where)
                continue
            if not os.path.exists(os.path.join(root, resolved)):
                problems.append("%s: no such file %s" % (where, resolved))
                continue
            if not anchor:
                continue
            if not resolved.endswith(".md"):
                problems.append("%s: an anchor into %s, which is no Markdown document" % (where, resolved))
            elif urllib.parse.unquote(anchor) not in anchors(text_of(resolved)):
                problems.append("%s: %s has no heading with the anchor #%s" % (where, resolved, anchor))
    return problems


def makefile_targets(root):
    """The Makefile's targets: (names, patterns). Variables in a target's
    name are expanded from the Makefile's own assignments; a pattern rule
    (build-%) is kept as a pattern."""
    with open(os.path.join(root, "Makefile"), encoding="utf-8") as f:
        text = f.read().replace("\\\n", " ")
    variables = {}
    for line in text.split("\n"):
        match = re.match(r"^([A-Za-z_][A-Za-z0-9_]*)\s*(\?=|:=|::=|=)\s*(.*)$", line)
        if match:
            variables.setdefault(match.group(1), match.group(3).strip())

    def expand(word, depth=0):
        if depth > 10:
            return word
        return re.sub(r"\$[({]([A-Za-z_][A-Za-z0-9_]*)[)}]",
                      lambda m: expand(variables.get(m.group(1), ""), depth + 1), word)

    names, patterns = set(), set()
    for line in text.split("\n"):
        if line.startswith("\t") or line.lstrip().startswith("#"):
            continue
        match = re.match(r"^([^:#=\s][^:#=]*?)\s*::?(?!=)", line)
        if not match:
            continue
        for word in expand(match.group(1)).split():
            if word.startswith("."):
                continue  # .PHONY and the other special targets
            (patterns if "%" in word else names).add(word)
    return names, patterns


def make_commands(text):
    """(line number, target) of every `make <target>` in the code of a document."""
    for number, line, code in prose_and_code(text):
        pieces = [line] if code else [match.group(2) for match in CODE_SPAN.finditer(line)]
        for piece in pieces:
            if code:
                piece = re.sub(r"(^|\s)#.*$", "", piece)  # a shell comment
            for match in MAKE_COMMAND.finditer(piece):
                words = iter(match.group(1).split())
                for word in words:
                    if word in ("-C", "-f", "-I", "-o", "-W"):
                        next(words, None)  # the option's own argument
                    elif word.startswith("-") or word.isdigit():
                        continue  # an option (-j 2)
                    elif "=" in word or word == "\\":
                        break  # the variables follow the targets, and their values may hold blanks
                    else:
                        yield number, word


def make_problems(root):
    names, patterns = makefile_targets(root)
    problems = []
    for document in documents(root):
        with open(os.path.join(root, document), encoding="utf-8") as f:
            text = f.read()
        for number, target in make_commands(text):
            if target in names:
                continue
            if any(re.fullmatch(re.escape(p).replace("%", ".+"), target) for p in patterns):
                continue
            problems.append("%s:%d: make %s: the Makefile has no such target" % (document, number, target))
    return problems


def fresh_machine_problems(root):
    try:
        apt_line, first_command, curl_url, answer = fresh_machine.readme_instructions(root)
    except fresh_machine.StepFailed as failure:
        return ["README.md, as the fresh machine test reads it: %s" % failure]
    problems = []
    if not first_command.startswith("make "):
        problems.append("README.md: the first command of \"Two commands\" is %r, not a make target" % first_command)
    return problems


def package_problems(root):
    """Every document of docs/ ships in the Debian package (its .docs list)."""
    listed_in = os.path.join("debian", "zanfiro-web-launcher.docs")
    with open(os.path.join(root, listed_in), encoding="utf-8") as f:
        listed = {line.strip() for line in f if line.strip() and not line.startswith("#")}
    # A listed folder ships all it holds.
    return ["%s: %s is not listed, so the package does not ship it" % (listed_in, document)
            for document in documents(root)
            if os.path.dirname(document) == "docs" and document not in listed and "docs" not in listed]


def shown_files(text):
    """{path: the text of the code block marked as that file}, None for a
    mark that no code block follows."""
    lines = text.split("\n")
    shown = {}
    for number, line in enumerate(lines):
        mark = SHOWN_FILE.match(line)
        if not mark:
            continue
        fence = FENCE.match(lines[number + 1]) if number + 1 < len(lines) else None
        end = None
        if fence:
            end = next((i for i in range(number + 2, len(lines)) if lines[i].strip() == fence.group(1)), None)
        shown[mark.group(1)] = None if end is None else "\n".join(lines[number + 2:end]) + "\n"
    return shown


def shown_file_problems(root):
    problems = []
    for document in documents(root):
        with open(os.path.join(root, document), encoding="utf-8") as f:
            shown = shown_files(f.read())
        for path, block in sorted(shown.items()):
            where = "%s: the code shown as %s" % (document, path)
            if block is None:
                problems.append("%s: no code block follows its mark" % where)
                continue
            try:
                with open(os.path.join(root, path), encoding="utf-8", newline="") as f:
                    text = f.read()
            except OSError as error:
                problems.append("%s: %s" % (where, error.strerror))
                continue
            if block != text:
                differs = next((n for n, (a, b) in enumerate(zip(block.split("\n"), text.split("\n")), 1) if a != b),
                               min(block.count("\n"), text.count("\n")) + 1)
                problems.append("%s differs from the file, first in its line %d" % (where, differs))
    return problems


PROJECT_VERSION = re.compile(r"^project\(\s*zanfiroWebLauncher\s+VERSION\s+([0-9.]+)", re.M)
PACKAGE_FILE = re.compile(r"[^\s`'\"()]+\.(?:deb|exe|tgz)\b")


def built_file_names(version):
    """The names the builds give their files for a version."""
    return ["zanfiro-web-launcher_%s_amd64.deb" % version, "zanfiro-web-launcher-dbgsym_%s_amd64.deb" % version,
            "zanfiroWebLauncher-%s-setup.exe" % version, "zanfiroWebLauncher.exe", "zanfiro-launcher-%s.tgz" % version]


def version_problems(root):
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        found = PROJECT_VERSION.search(f.read())
    if not found:
        return ["CMakeLists.txt: no project(zanfiroWebLauncher VERSION ...)"]
    version = found.group(1)
    written = re.compile(r"(?<![0-9.])%s(?![0-9])" % re.escape(version))
    texts = documents(root) + sorted(os.path.join("docs", name) for name in os.listdir(os.path.join(root, "docs"))
                                     if name.endswith(".scd"))
    problems = []
    for document in texts:
        with open(os.path.join(root, document), encoding="utf-8") as f:
            for number, line in enumerate(f.read().split("\n"), 1):
                if written.search(line):
                    problems.append("%s:%d: the version %s written out: name it <version> (project() in "
                                    "CMakeLists.txt), or a pattern in a command" % (document, number, version))
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    for number, line, code in prose_and_code(readme):
        for piece in [line] if code else [match.group(2) for match in CODE_SPAN.finditer(line)]:
            for name in PACKAGE_FILE.findall(piece):
                name = name.rsplit("/", 1)[-1]
                if "<version>" in name:
                    problems.append("README.md:%d: %s: a command must work as it stands, so no <version> to fill "
                                    "in: a pattern (*) instead" % (number, name))
                elif any(c in name for c in "*?[") and not any(fnmatch.fnmatchcase(built, name)
                                                              for built in built_file_names(version)):
                    problems.append("README.md:%d: %s matches no file the build makes for %s" % (number, name, version))
    return problems


LONGEST_LINE = 512


def line_length_problems(root):
    """Lines lintian calls too long (very-long-line-length-in-source-file)."""
    problems = []
    for document in documents(root):
        with open(os.path.join(root, document), "rb") as f:
            for number, line in enumerate(f, 1):
                length = len(line)  # with its newline, as lintian counts
                if length > LONGEST_LINE:
                    problems.append("%s:%d: a line of %d bytes, more than the %d lintian allows"
                                    % (document, number, length, LONGEST_LINE))
    return problems


def problems_of(root):
    return (link_problems(root) + make_problems(root) + fresh_machine_problems(root) + package_problems(root)
            + shown_file_problems(root) + version_problems(root) + line_length_problems(root))


# --- the checks, each shown to fail on a broken tree of its own ------------

FIXTURE = {
    "README.md": """# A launcher

[Design](docs/design.md), [its seam](docs/design.md#the-platform-seam),
[what make test runs](docs/design.md#what-make-test-runs), [again](#same-1),
[the code](src/main.c) and [a folder](docs/), [a site](https://example.com/x).

## Two commands

```
apt-get update && apt-get install git make
```

| what | command |
|---|---|
| run it | `make run` |
| test it | `make test` |

## Trying it

```
$ curl 'http://127.0.0.1:5560/getAppStatus?request-id=1&callback=cb'
cb({"result":"Success"})
```

## Same

## Same

`make build-win` and `make install PREFIX="/usr/local <a b>" -j2`,
`make -C build -j 2 test`; a word to make sure.

<!-- file: src/main.c -->
```c
int main(void) { return 0; }
```

`make run`, then `sudo apt install ./build-deb/zanfiro-web-launcher_*_amd64.deb`.
""",
    "docs/design.md": """# Design

```
# Not a heading
make run   # make nothing
```

## The platform seam

## What `make test` runs

It builds `zanfiroWebLauncher-<version>-setup.exe`.
""",
    "docs/zanfiroWebLauncher.1.scd": "zanfiroWebLauncher(1)\n\n# VERSION\n\nthe one it was built as\n",
    "CMakeLists.txt": "cmake_minimum_required(VERSION 3.20)\nproject(zanfiroWebLauncher VERSION 9.8.7 LANGUAGES C)\n",
    "src/main.c": "int main(void) { return 0; }\n",
    "debian/zanfiro-web-launcher.docs": "README.md\ndocs/design.md\n",
    "Makefile": """BUILD ?= build
RUN = run
.PHONY: $(RUN) test install
$(RUN): all
\tmake -C $(BUILD) nothing-to-see
test install: all
build-%:
\t@echo $*
all:
""",
}

# name, the file changed, the text replaced and its replacement, what the
# problem must say.
BROKEN = [
    ("a link to a file that is not there", "README.md",
     "(src/main.c)", "(src/missing.c)", "no such file src/missing.c"),
    ("an anchor that no heading makes", "README.md",
     "#the-platform-seam)", "#the-seam)", "has no heading with the anchor #the-seam"),
    ("an anchor that only a line in a code block would make", "README.md",
     "#the-platform-seam)", "#not-a-heading)", "has no heading with the anchor #not-a-heading"),
    ("the third of two headings of one name", "README.md",
     "(#same-1)", "(#same-2)", "has no heading with the anchor #same-2"),
    ("an anchor with the code's backticks left in", "README.md",
     "#what-make-test-runs)", "#what-make-test-runs-)", "#what-make-test-runs-"),
    ("an anchor into a file that is no document", "README.md",
     "(src/main.c)", "(src/main.c#main)", "no Markdown document"),
    ("a make target the Makefile lacks", "README.md",
     "`make install PREFIX", "`make uninstall PREFIX", "make uninstall: the Makefile has no such target"),
    ("a target after the options", "README.md",
     "-j 2 test`", "-j 2 tests`", "make tests: the Makefile has no such target"),
    ("a make target in a code block", "docs/design.md",
     "make run   #", "make runs   #", "make runs: the Makefile has no such target"),
    ("a target the Makefile's variable no longer names", "Makefile",
     "RUN = run", "RUN = start", "make run: the Makefile has no such target"),
    ("a document of docs/ the package does not ship", "debian/zanfiro-web-launcher.docs",
     "docs/design.md\n", "", "docs/design.md is not listed"),
    ("the curl example's section renamed", "README.md",
     "## Trying it", "## Talking to it", 'no section "## Trying it"'),
    ("the apt-get line out of its code block", "README.md",
     "```\napt-get update && apt-get install git make\n```", "apt-get update && apt-get install git make",
     "no apt-get install line"),
    ("the table's first row without a command", "README.md",
     "| run it | `make run` |", "| run it | make run |", "no command in its table"),
    ("a file changed, not the code that shows it", "src/main.c",
     "return 0", "return 1", "the code shown as src/main.c differs from the file, first in its line 1"),
    ("the code that shows a file changed", "README.md",
     "{ return 0; }\n```", "{ return 0; }\n\n```", "the code shown as src/main.c differs from the file, first in its line 2"),
    ("a mark that no code block follows", "README.md",
     "<!-- file: src/main.c -->\n```c", "<!-- file: src/main.c -->\n\n```c", "no code block follows its mark"),
    ("the version written out in a document", "docs/design.md",
     "zanfiroWebLauncher-<version>-setup", "zanfiroWebLauncher-9.8.7-setup", "docs/design.md:12: the version 9.8.7"),
    ("the version written out in the manual page", "docs/zanfiroWebLauncher.1.scd",
     "the one it was built as", "9.8.7.0", "docs/zanfiroWebLauncher.1.scd:5: the version 9.8.7"),
    ("the version written out in a README command's file name", "README.md",
     "launcher_*_amd64.deb", "launcher_9.8.7_amd64.deb", "README.md:37: the version 9.8.7 written out"),
    ("a README command with a version to fill in", "README.md",
     "launcher_*_amd64.deb", "launcher_<version>_amd64.deb", "no <version> to fill in"),
    ("a README pattern that matches no package the build makes", "README.md",
     "launcher_*_amd64.deb", "launcher_*_i386.deb", "zanfiro-web-launcher_*_i386.deb matches no file"),
    ("a table row too long for lintian", "docs/design.md",
     "## The platform seam\n", "## The platform seam\n\n| a | %s |\n" % ("b" * 510), "docs/design.md:10: a line of 519 bytes"),
    ("a file shown that is not there", "README.md",
     "<!-- file: src/main.c -->", "<!-- file: src/gone.c -->", "the code shown as src/gone.c: No such file"),
]


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def self_test():
    """The problems the checks miss on the broken trees (or find on the good one)."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="check-docs-") as work:
        good = os.path.join(work, "good")
        write_tree(good, FIXTURE)
        found = problems_of(good)
        print("good tree: %s" % ("no problem" if not found else "; ".join(found)))
        if found:
            failures.append("the good tree has problems: %s" % "; ".join(found))
        for number, (name, path, old, new, expected) in enumerate(BROKEN):
            if FIXTURE[path].count(old) != 1:
                failures.append("%s: %r is not once in %s" % (name, old, path))
                continue
            tree = os.path.join(work, "broken-%d" % number)
            write_tree(tree, dict(FIXTURE, **{path: FIXTURE[path].replace(old, new)}))
            found = problems_of(tree)
            print("%s: %s" % (name, "; ".join(found) if found else "NOT FOUND"))
            if not any(expected in problem for problem in found):
                failures.append("%s: no problem saying %r (found: %s)" % (name, expected, found or "none"))
    return failures


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", ".."))
    failures = self_test()
    for failure in failures:
        print("SELF-TEST FAILED: %s" % failure)
    found = problems_of(root)
    texts = [open(os.path.join(root, d), encoding="utf-8").read() for d in documents(root)]
    print("%s: %d documents, %d links, %d make commands" % (root, len(texts), sum(len(list(links(t))) for t in texts),
                                                          sum(len(list(make_commands(t))) for t in texts)))
    for problem in found:
        print(problem)
    print("%d problem(s)" % len(found))
    return 1 if failures or found else 0


if __name__ == "__main__":
    sys.exit(main())

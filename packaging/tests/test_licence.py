"""The licence is named the same in every place that states it: the Debian
package's copyright file (the paragraph of all files) and the client's npm
manifest and lock file. The owner fills it in before shipping; a name changed
in one place only fails here.

    test_licence.py <source folder>"""

import json
import os
import re
import sys

root = sys.argv[1]


def read(path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return f.read()


paragraphs = read("debian/copyright").split("\n\n")
all_files = [p for p in paragraphs if re.search(r"^Files:\s*\*\s*$", p, re.M)]
found = {
    "debian/copyright": re.search(r"^License:\s*(\S+)", all_files[0], re.M).group(1) if all_files else None,
    "client/package.json": json.loads(read("client/package.json")).get("license"),
    "client/package-lock.json": json.loads(read("client/package-lock.json"))["packages"][""].get("license"),
}
if len(set(found.values())) != 1 or None in found.values():
    print("FAIL: the licence differs: %s" % ", ".join("%s says %s" % item for item in found.items()), file=sys.stderr)
    sys.exit(1)
print("licence %s in %s" % (found["debian/copyright"], ", ".join(sorted(found))))

"""The version is set once, in the top CMakeLists.txt (project VERSION); every
other place that states it must agree: the Debian changelog, the Windows
version resource and the banner of the log. The Windows installer takes it
from CMake itself.

    test_version.py <source folder> <CMake's project version>"""

import os
import re
import sys

root, version = sys.argv[1:3]
quad = version + ".0"


def read(path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return f.read()


found = {
    "debian/changelog": re.match(r"zanfiro-web-launcher \(([^)]*)\)", read("debian/changelog")).group(1),
}
resource = read("src/platform/win32/version.rc")
for key in ["FILEVERSION", "PRODUCTVERSION"]:
    found["version.rc " + key] = re.search(r"^%s (\S+)" % key, resource, re.M).group(1).replace(",", ".")
for key in ["FileVersion", "ProductVersion"]:
    found["version.rc " + key] = re.search(r'VALUE "%s", "([^"]*)"' % key, resource).group(1)
found["log banner"] = re.search(r'LAUNCHER_VERSION = "([^"]*)"', read("src/server/server_thread.cpp")).group(1)

expected = {name: (quad if name.startswith("version.rc") else version) for name in found}
wrong = ["%s says %s, not %s" % (name, found[name], expected[name]) for name in found if found[name] != expected[name]]
if wrong:
    print("FAIL: the version is %s in CMakeLists.txt, but %s" % (version, "; ".join(wrong)), file=sys.stderr)
    sys.exit(1)
print("version %s everywhere: %s" % (version, ", ".join(sorted(found))))

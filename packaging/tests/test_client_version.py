"""The configure-time check that the client's npm package carries
project()'s version (packaging/client_version.cmake): on copies of
client/package.json and its lock file it passes as they are, and fails,
naming the file and the field, when any one of the three versions differs.

    test_client_version.py <cmake> <checkout> <version>
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

from installed import fail, run_test


def check(cmake, checkout, version, folder):
    return subprocess.run([cmake, "-DPROJECT_VERSION=" + version, "-DZWL_CLIENT_DIR=" + folder,
                           "-P", os.path.join(checkout, "packaging", "client_version.cmake")],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)


def main():
    cmake, checkout, version = sys.argv[1:4]
    cases = [
        ("package.json", lambda data, other: data.update(version=other), "(version)"),
        ("package-lock.json", lambda data, other: data.update(version=other), "(version)"),
        ("package-lock.json", lambda data, other: data["packages"][""].update(version=other),
         '(packages[""].version)'),
    ]
    other = version + "1"
    with tempfile.TemporaryDirectory(prefix="client-version-") as folder:
        for name in ("package.json", "package-lock.json"):
            shutil.copy(os.path.join(checkout, "client", name), folder)
        result = check(cmake, checkout, version, folder)
        if result.returncode != 0:
            fail("the checkout's client does not pass with version %s:\n%s" % (version, result.stderr))
        print("client/package.json and its lock file: version %s, as project()" % version)
        for name, change, field in cases:
            path = os.path.join(folder, name)
            with open(path) as f:
                original = f.read()
            data = json.loads(original)
            change(data, other)
            with open(path, "w") as f:
                json.dump(data, f)
            result = check(cmake, checkout, version, folder)
            words = " ".join(result.stderr.split())
            expected = "%s names version %s %s, but project() in CMakeLists.txt says %s" % (path, other, field,
                                                                                              version)
            if result.returncode == 0 or expected not in words:
                fail("%s %s set to %s: the check ended with %d and did not say %r:\n%s"
                     % (name, field, other, result.returncode, expected, result.stderr))
            print("%s %s %s: refused" % (name, field, other))
            with open(path, "w") as f:
                f.write(original)
    return 0


if __name__ == "__main__":
    run_test(main)

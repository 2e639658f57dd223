#!/usr/bin/python3
"""The Debian package that `cpack -G DEB` makes from the install rules: unpacked into a
scratch root with `dpkg -x`, its file list and control fields checked, and lintian's view of
it, which must hold no error (warnings are printed).

Exits 0 when all holds, 1 with the reason otherwise.
"""

import glob
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import Failure, ScratchFolder, check, run, script_arguments  # noqa: E402
from install_test import INSTALLED  # noqa: E402


def main():
    args = script_arguments(__doc__).parse_args()
    build = os.path.abspath(args.build)

    with ScratchFolder("veskal-package-", args.keep) as scratch:
        run(["cpack", "-G", "DEB", "-B", scratch, "--config",
             os.path.join(build, "CPackConfig.cmake")])
        packages = glob.glob(os.path.join(scratch, "mp3veskal_*.deb"))
        check(len(packages) == 1, f"cpack made {packages}")
        package = packages[0]

        root = os.path.join(scratch, "root")
        run(["dpkg", "-x", package, root])
        missing = [f for f in INSTALLED if not os.path.isfile(os.path.join(root, "usr", f))]
        check(not missing, f"not in the package: {missing}")
        listed, _ = run(["dpkg-deb", "--contents", package])
        for f in INSTALLED:
            check(f"./usr/{f}" in listed, f"the package's file list lacks ./usr/{f}")

        depends, _ = run(["dpkg-deb", "--field", package, "Depends"])
        for library in ("libc6", "libqt6widgets6", "libtag1v5", "libsqlite3-0"):
            check(library in depends, f"Depends does not name {library}: {depends}")

        if not shutil.which("lintian"):
            raise Failure("lintian is not installed (scripts/packages.txt names it)")
        out, err = run(["lintian", "--tag-display-limit", "0", package], expect=None)
        tags = [line for line in out.splitlines() if line[:2] in ("E:", "W:")]
        for line in tags:
            print(line)
        errors = [line for line in tags if line.startswith("E:")]
        check(not errors, "lintian reports errors:\n" + "\n".join(errors) + err)
        print(f"ok: {os.path.basename(package)}: files, dependencies, lintian "
              f"({len(tags)} warnings)")
        return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())

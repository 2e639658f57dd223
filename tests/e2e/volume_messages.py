#!/usr/bin/python3
"""What an empty search tells the user, among real mounts, under Xvfb with real X input.

Runs as root in a mount namespace of its own (unshare -m): a read-only tmpfs of the
machine's (as tools mount) and a writable one stand beside the root file system, which holds
the home folder with its music, indexed by a plain `ostrell index ~/Music`. mp3veskal runs
without VESKAL_VOLUMES, so the volumes are those the rule takes from the mount table. Keys and
clicks go through XTEST (xdotool without --window); the status line is read as a screen
reader reads it, over AT-SPI (its description).

  * no first-run alert: the system's mounts are not asked about;
  * Artist "zzz" finds nothing: "No files found", the system's mounts never named;
  * Year after "nineties": searched as typed, and "a year is a number: nineties";
  * a stick mounted while the program runs, not indexed: named with the command to run;
    indexed: "No files found" again; unmounted: left out without a word.

Exits 0 when all holds, 77 when not root or Xvfb, xdotool, dbus-daemon or pyatspi is
missing, 1 with the reason otherwise.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import end_to_end as e2e  # noqa: E402
import harness  # noqa: E402
from harness import Failure, check, wait_for  # noqa: E402

INSIDE = "VESKAL_E2E_MOUNT_NAMESPACE"
STICK = "/media/stick"


def run(*argv):
    done = subprocess.run(list(argv), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=harness.TIMEOUT)
    check(done.returncode == 0, f"{' '.join(argv)}: {done.stdout.decode(errors='replace')}")


def system_mounts(root):
    """The places on memory, so that nothing is made on the machine's own, and the
    machine's own mounts beside the root."""
    run("mount", "-t", "tmpfs", "-o", "size=64m", "places", "/media")
    run("mount", "-t", "tmpfs", "-o", "size=8m", "places", "/mnt")
    for name, options in (("tools", "ro,size=4k"), ("scratch", "size=1m")):
        os.makedirs(f"/mnt/{name}")
        run("mount", "-t", "tmpfs", "-o", options, name, f"/mnt/{name}")
    image = os.path.join(root, "stick.img")
    run("truncate", "-s", "8M", image)
    run("mkfs.ext4", "-q", "-F", image)
    os.makedirs(STICK)
    probe = subprocess.run(["mount", "-o", "loop", image, STICK], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=harness.TIMEOUT)
    if probe.returncode != 0:
        return None, probe.stdout.decode(errors="replace").strip()
    run("umount", STICK)
    return image, ""


class Bus:
    """A session bus of the test's own, with the accessibility bus on it."""

    def __init__(self, box):
        # The bus's services find their GSettings schemas in the system's data folders.
        env = dict(box.env, XDG_DATA_DIRS="/usr/local/share:/usr/share")
        self.process = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        self.address = self.process.stdout.readline().decode().strip()
        check(self.address, "dbus-daemon gave no address")

    def stop(self):
        self.process.kill()
        self.process.wait()


class Screen:
    """The window as a screen reader sees it, and real input to it."""

    def __init__(self, box, display):
        self.box, self.display = box, display
        import pyatspi  # after the bus and the display are in the environment
        self.atspi = pyatspi
        self.desktop = pyatspi.Registry.getDesktop(0)

    def app(self):
        for i in range(self.desktop.childCount):
            child = self.desktop.getChildAtIndex(i)
            if child is not None and child.name == "mp3veskal":
                return child
        return None

    def find(self, role, name):
        found = []

        def walk(node):
            if node is None:
                return
            if node.getRoleName() == role and node.name == name:
                found.append(node)
            for i in range(node.childCount):
                walk(node.getChildAtIndex(i))
        walk(self.app())
        return found

    def status(self):
        labels = self.find("label", "Status")
        return labels[0].description if labels else None

    def x(self, *args):
        return harness.xdotool(self.box.env, self.display, *args)

    def fill(self, field, text, index=0):
        """Clicks into the field, replaces its text and leaves the focus there."""
        extents = self.find("text", field)[index].queryComponent().getExtents(
            self.atspi.DESKTOP_COORDS)
        harness.move_pointer(self.box.env, self.display, extents.x + extents.width // 2,
                             extents.y + extents.height // 2)
        self.x("click", "1")
        self.x("key", "ctrl+a", "BackSpace")
        if text:
            self.x("type", "--delay", "30", text)

    def search(self, what, expected, artist="", year=""):
        """Fills Artist and the first Year, presses Enter, and waits for the status line."""
        self.fill("Year", year)
        self.fill("Artist", artist)
        self.x("key", "Return")
        try:
            wait_for(f"{what}: the status line \"{expected}\"",
                     lambda: self.status() == expected)
        except Failure:
            raise Failure(f"{what}: the status line says \"{self.status()}\", not \"{expected}\"")


def session(box, display):
    program = harness.Program(box, "volumes", {"DISPLAY": display, "QT_QPA_PLATFORM": "xcb",
                                           "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
    try:
        screen = Screen(box, display)
        wait_for("the search window over AT-SPI", lambda: screen.find("label", "Status"))
        check("ExistAllIndex2() out" in program.output(),
              f"the first-run check failed on a system mount:\n{program.output()}")
        check(not screen.find("push button", "Ok"), "the first-run alert is shown")

        screen.search("nothing matches", "No files found", artist="zzz")
        screen.search("Year after nineties", "No files found; a year is a number: nineties",
                      year="nineties")
        check("Predicate:\n(Audio:Year>=[nN][iI][nN][eE][tT][iI][eE][sS])\n" in program.output(),
              f"the Year was not searched as typed:\n{program.output()[-800:]}")

        run("mount", "-o", "loop", box.stick_image, STICK)
        screen.search("a stick mounted meanwhile",
                      f"No files found; not indexed yet: {STICK} — run ostrell index {STICK}",
                      artist="zzz")
        box.run("ostrell", "index", STICK)
        screen.search("the stick indexed", "No files found", artist="zzy")

        screen.search("beat", f"{len(box.beat)} files found — sent to soundplay.sh",
                      artist="beat")
        e2e.check_played(box, box.beat, "soundplay", "the search for beat")
        run("umount", STICK)
        screen.search("the stick gone", "No files found", artist="zzz")
        screen.x("key", "ctrl+q")
        program.wait_end()
    finally:
        program.stop()


def inside(build):
    for tool in ("Xvfb", "xdotool", "dbus-daemon", "mkfs.ext4"):
        if not shutil.which(tool):
            print(f"skipped: {tool} is not installed")
            return harness.SKIP
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        print("skipped: pyatspi (python3-pyatspi) is not installed")
        return harness.SKIP
    root = tempfile.mkdtemp(prefix="veskal-volumes-")
    xvfb = bus = None
    try:
        box = harness.Sandbox(root, build=build)
        del box.env["VESKAL_VOLUMES"]
        box.stick_image, refused = system_mounts(root)
        if box.stick_image is None:
            print(f"skipped: no loop device for the stick's image: {refused}")
            return harness.SKIP
        music = os.path.join(box.home, "Music")
        truth = os.path.join(root, "truth")
        box.run("veskal-generate", "--quiet", "--seed", "4", "--truth", truth, "300", music)
        box.beat = set(harness.read_lines(os.path.join(truth, "artist-beat.txt")))
        check(box.beat, "the generated library has no artist with beat")
        box.run("ostrell", "index", music)
        e2e.write_roster(box, box.stand_in("soundplay.sh"), box.stand_in("open-query.sh"))

        xvfb = harness.Xvfb()
        bus = Bus(box)
        box.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        os.environ.update(DBUS_SESSION_BUS_ADDRESS=bus.address, DISPLAY=xvfb.display)
        session(box, xvfb.display)
        print("ok: empty answers among system mounts, a Year that is no number, a stick")
        return 0
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"FAILED: {failure}\n(sandbox kept in {root})", file=sys.stderr)
        root = None
        return 1
    finally:
        for part in (bus, xvfb):
            if part is not None:
                part.stop()
        if root is not None:
            shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build folder")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if os.environ.get(INSIDE):
        return inside(build)
    if os.geteuid() != 0:
        print("skipped: mounting in a namespace of its own needs root")
        return harness.SKIP
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if probe.returncode != 0:
        print(f"skipped: no private mount namespace here: {probe.stderr.decode().strip()}")
        return harness.SKIP
    return subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable,
                           os.path.abspath(__file__), "--build", build],
                          env=dict(os.environ, **{INSIDE: "1"})).returncode


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The results window of the installed veskal-query, live, under real X input.

MP3 Veskal is installed into a private prefix; a library in a private home is indexed by the
installed ostrell, and `ostrell watch` keeps the index current while the test changes the
files. The window runs on a private Xvfb and is driven by xdotool without --window, so every
key and click goes through XTEST. A peer program (veskal-desktop-peer) shows a drop target
and records every drop and every new clipboard content; the window's rows are read from
what Ctrl+A and Ctrl+C put on the clipboard, as a user's paste would show them.

  * the title is the search in words for the form's predicates, the predicate itself for
    others (a table of cases, each a window of its own);
  * a file added, retagged into and out of the query, renamed and removed shows in the open
    window: each time from the change of the file to the rows holding it is measured and
    printed, and must stay within one second;
  * three rows selected from the keyboard stay selected through a new row above them; one
    of them removed leaves the other two selected; Enter hands exactly those two files to a
    stand-in player (roster.conf `exec:`);
  * the selected rows dragged onto the peer's drop target arrive as their file URIs;
  * Delete removes nothing; the Menu key opens the context menu, whose Copy Paths copies
    the selected rows; Ctrl+W closes the window, which exits 0.

A screenshot of the display is left in the scratch folder (--keep keeps it).
Exits 0 when all holds, 77 when Xvfb, xdotool or mid3v2 is missing, 1 with the reason.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402
from harness import SKIP, TIMEOUT, Failure, check, exec_quote, wait_for  # noqa: E402

SOUNDPLAY = "application/x-vnd.marcone-soundplay"  # the player of a fresh search window
BEAT = "(Audio:Artist='*[bB][eE][aA][tT]*')"
LIVE_BOUND = 1.0  # seconds from a file's change to the window showing it

# Predicates and the titles their windows must have.
TITLES = [
    (BEAT, "Artist contains beat"),
    (BEAT + "&&(Audio:Year>=1990)&&(Audio:Year<=1999)", "Artist contains beat, Year 1990–1999"),
    ("(Audio:Title!='*[lL][iI][vV][eE]*')&&(name='*.[mM][pP]3')",
     "Title does not contain live, Filename ends .mp3"),
    ("(Audio:Artist=='Beat')||(Audio:Year<1990)", "(Audio:Artist=='Beat')||(Audio:Year<1990)"),
]


class Box(harness.Sandbox):
    """The installation, and a user of its own whose PATH holds its programs and whose
    music folder is the one volume."""

    def __init__(self, build, scratch, peer):
        self.prefix = os.path.join(scratch, "prefix")
        harness.run(["cmake", "--install", build, "--prefix", self.prefix])
        super().__init__(os.path.join(scratch, "user"), volumes=("home/Music",),
                         path=(os.path.join(self.prefix, "bin"),))
        self.scratch = scratch
        self.peer = peer
        self.generator = os.path.join(build, harness.BUILT["veskal-generate"])
        self.music = self.volumes[0]
        self.peer_records = self.mkdir("peer")
        player = self.stand_in("player.sh")
        os.makedirs(os.path.join(self.config, "mp3veskal"), exist_ok=True)
        with open(os.path.join(self.config, "mp3veskal/roster.conf"), "w") as f:
            f.write(f"{SOUNDPLAY} = exec:{exec_quote(player)} {exec_quote(self.records)} %F\n")
        self.programs = []

    def start(self, name, *argv, env=None):
        program = harness.Program(self, name, env, argv=list(argv))
        self.programs.append(program)
        return program

    def stop_all(self):
        for program in self.programs:
            program.stop()

    def query_file(self, name, predicate):
        path = os.path.join(self.home, name)
        open(path, "w").close()
        os.setxattr(path, "user._trk/qrystr", predicate.encode() + b"\0")
        os.setxattr(path, "user.BEOS:TYPE", b"application/x-vnd.Be-query\0")
        return path

    def take(self, folder, prefix, what):
        """Waits for the oldest record of the kind, removes it and returns its bytes."""
        def probe():
            names = [n for n in os.listdir(folder)
                     if n.startswith(prefix) and not n.endswith(".part")]
            return sorted(names, key=lambda n: int(n.rsplit(".", 1)[1]))[0] if names else None
        path = os.path.join(folder, wait_for(what, probe))
        with open(path, "rb") as f:
            data = f.read()
        os.unlink(path)
        return data


def tag(path, artist, title="Song"):
    subprocess.run(["/usr/bin/mid3v2", "--artist", artist, "--song", title, path], check=True,
                   stdout=subprocess.DEVNULL, timeout=TIMEOUT)


class Display:
    def __init__(self, box, display):
        self.box, self.display = box, display

    def x(self, *args):
        return harness.xdotool(self.box.env, self.display, *args)

    def find(self, title, program):
        pattern = "".join("\\" + c if c in "\\^$.|?*+()[]{}" else c for c in title)

        def shown():
            program.check_running()
            return harness.xdotool(self.box.env, self.display, "search", "--onlyvisible",
                                   "--name", "^" + pattern + "$", expect_success=False)
        return wait_for(f"the window titled {title!r}", shown)[0]


def open_window(box, screen, predicate, title, name):
    query = box.query_file(name + ".query", predicate)
    program = box.start(name, "veskal-query", query,
                        env={"DISPLAY": screen.display, "QT_QPA_PLATFORM": "xcb"})
    return program, screen.find(title, program)


def close_window(screen, window, program):
    screen.x("windowfocus", "--sync", window)
    screen.x("key", "ctrl+w")
    try:
        status = program.process.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure(f"{program.name} did not end after Ctrl+W")
    check(status == 0, f"{program.name} exited {status}:\n{program.output()}")


def check_titles(box, screen):
    for i, (predicate, title) in enumerate(TITLES):
        program, window = open_window(box, screen, predicate, title, f"title{i}")
        close_window(screen, window, program)
    print(f"ok: {len(TITLES)} windows titled as the form says their searches")


def copied(box, screen, keys):
    """What the window copies after the keys: its rows' paths (a new record each time)."""
    screen.x("key", *keys)
    data = box.take(box.peer_records, "clipboard.", "the clipboard")
    return {urllib.parse.unquote(line[len("file://"):], errors="surrogateescape")
            for line in data.decode().split("\r\n") if line}


def time_until(box, screen, what, holds):
    """Seconds from now until the window's rows (all of them, copied) satisfy holds."""
    start = time.monotonic()
    while True:
        rows = copied(box, screen, ["ctrl+a", "ctrl+c"])
        elapsed = time.monotonic() - start
        if holds(rows):
            print(f"measured: {what}: shown after {elapsed * 1000:.0f} ms")
            check(elapsed <= LIVE_BOUND, f"{what} took {elapsed:.2f} s, over {LIVE_BOUND} s")
            return rows
        check(elapsed < TIMEOUT, f"{what} never showed; the rows: {sorted(rows)}")


def live_rows(box, screen, window, music):
    screen.x("windowfocus", "--sync", window)
    rows = time_until(box, screen, "the first rows", lambda r: len(r) == 3)
    check(rows == {music["a"], music["b"], music["c"]}, f"the window shows {sorted(rows)}")

    added = os.path.join(box.music, "new/d beat.mp3")
    os.makedirs(os.path.dirname(added))
    shutil.copyfile(music["plain"], added + ".part")
    tag(added + ".part", "Beat Happening")
    os.rename(added + ".part", added)
    time_until(box, screen, "a file added", lambda r: added in r)

    tag(music["plain"], "The Beatniks")
    time_until(box, screen, "a file retagged into the query", lambda r: music["plain"] in r)
    tag(music["plain"], "Nobody")
    time_until(box, screen, "a file retagged out of it", lambda r: music["plain"] not in r)

    renamed = os.path.join(box.music, "new/e beat.mp3")
    os.rename(added, renamed)
    time_until(box, screen, "a file renamed",
               lambda r: renamed in r and added not in r)
    os.unlink(renamed)
    time_until(box, screen, "a file removed", lambda r: renamed not in r and len(r) == 3)


def selection_and_play(box, screen, window, music):
    """Rows a, b, c (sorted by name) selected; a row comes above them, c goes."""
    screen.x("windowfocus", "--sync", window)
    # Down and Up from the first row select it alone; Shift+Down twice adds the next two.
    screen.x("key", "ctrl+Home", "Down", "Up", "shift+Down", "shift+Down")
    check(copied(box, screen, ["ctrl+c"]) == {music["a"], music["b"], music["c"]},
          "Ctrl+Home, Shift+Down twice did not select the three rows")
    first = os.path.join(box.music, "0 first beat.mp3")
    shutil.copyfile(music["a"], first)
    os.unlink(music["c"])

    def two_left():
        rows = copied(box, screen, ["ctrl+c"])
        return rows if music["c"] not in rows else None
    rows = wait_for("the removed row to leave the selection", two_left)
    check(rows == {music["a"], music["b"]},
          f"after a row came above them the selection holds {sorted(rows)}")
    screen.x("key", "Delete")
    screen.x("key", "Return")
    played = box.take_record("the stand-in player")
    check(played == [music["a"], music["b"]], f"Enter played {played}")
    check(all(os.path.exists(p) for p in played), "Delete removed a file")
    # The Menu key opens the context menu at the rows; its Copy Paths copies the two.
    before = set(screen.x("search", "--onlyvisible", "--class", "veskal-query"))
    screen.x("key", "Menu")
    wait_for("the context menu", lambda: set(
        harness.xdotool(box.env, screen.display, "search", "--onlyvisible", "--class",
                        "veskal-query", expect_success=False)) - before)
    screen.x("key", "Up", "Return")  # the last item: Copy Paths
    copied_paths = box.take(box.peer_records, "clipboard.", "the paths the menu copied")
    check(copied_paths.decode().split("\r\n")[:2] ==
          ["file://" + urllib.parse.quote(p, safe="/") for p in (music["a"], music["b"])],
          f"the menu's Copy Paths copied {copied_paths!r}")
    print("ok: the selection stays on its rows through changes; Enter plays exactly them")
    return first


def drag_to_peer(box, screen, window, target, music):
    # Side by side at known places; the selected rows are the table's first two (a, b),
    # with the new first row above them.
    screen.x("windowmove", window, "0", "0")
    screen.x("windowsize", window, "600", "500")
    screen.x("windowmove", target, "650", "100")
    geometry = {}
    for line in screen.x("getwindowgeometry", "--shell", window):
        key, _, value = line.partition("=")
        geometry[key] = int(value)
    # Found on the screen: the first row in the selection's colour, where the press goes.
    screen.x("windowfocus", "--sync", window)
    shot = os.path.join(box.scratch, "before-drag.ppm")
    subprocess.run(["import", "-display", screen.display, "-window", "root", "-depth", "8", shot],
                   check=True,
                   timeout=TIMEOUT)
    row_y = selected_row(shot, geometry)
    check(row_y is not None, "no selected row is to be seen on the screen")
    x = geometry["X"] + 60
    screen.x("mousemove", str(x), str(row_y))
    screen.x("mousedown", "1")
    for step in range(1, 21):
        screen.x("mousemove", str(x + step * 40), str(row_y + step * 2))
        time.sleep(0.02)  # a hand's pace: Qt starts the drag after a move and a pause
    screen.x("mousemove", "800", "200")
    time.sleep(0.1)
    screen.x("mouseup", "1")
    data = box.take(box.peer_records, "drop.", "the drop on the peer")
    uris = [line for line in data.decode().split("\r\n") if line]
    expected = ["file://" + urllib.parse.quote(p, safe="/") for p in (music["a"], music["b"])]
    check(uris == expected, f"the drop delivered {uris}, not {expected}")
    print("ok: the selected rows dragged out arrive as their file URIs")


def selected_row(shot, geometry):
    """The screen y of the middle of the first band of the selection's colour."""
    with open(shot, "rb") as f:
        data = f.read()
    parts = data.split(maxsplit=4)
    check(parts[0] == b"P6", "the screenshot is no PPM")
    width, height, pixels = int(parts[1]), int(parts[2]), parts[4]
    x = geometry["X"] + 60
    band = []
    for y in range(geometry["Y"], min(height, geometry["Y"] + geometry["HEIGHT"])):
        at = (y * width + x) * 3
        r, g, b = pixels[at], pixels[at + 1], pixels[at + 2]
        if b > 150 and r < 120 and b - r > 60:  # a highlight: saturated blue
            band.append(y)
        elif band:
            break
    return (band[0] + band[-1]) // 2 if band else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--peer", required=True)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    if not all(shutil.which(p) for p in ("Xvfb", "xdotool", "import")) or \
            not os.access("/usr/bin/mid3v2", os.X_OK):
        print("skipped: Xvfb, xdotool, import (imagemagick) or mid3v2 is missing")
        return SKIP
    scratch = tempfile.mkdtemp(prefix="veskal-live-")
    box = None
    xvfb = None
    try:
        box = Box(os.path.abspath(args.build), scratch, args.peer)
        subprocess.run([box.generator, "--quiet", "--seed", "3", "40",
                        os.path.join(box.music, "lib")], check=True, timeout=TIMEOUT * 3,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        template = os.path.join(box.scratch, "template.mp3")
        for root, _, names in os.walk(os.path.join(box.music, "lib")):
            if names:
                shutil.copyfile(os.path.join(root, names[0]), template)
                break
        tag(template, "Generated")
        music = {}
        for key, name, artist in (("a", "a.mp3", "Beat One"), ("b", "b.mp3", "Two Beats"),
                                  ("c", "c.mp3", "beat three"), ("plain", "plain.mp3", "Nobody")):
            music[key] = os.path.join(box.music, name)
            shutil.copyfile(template, music[key])
            tag(music[key], artist)
        # The generated files must not match: the window then shows only ours.
        for root, _, names in os.walk(os.path.join(box.music, "lib")):
            for name in names:
                tag(os.path.join(root, name), "Generated")
        box.run("ostrell", "index")
        watch = box.start("watch", "ostrell", "watch", "--quiet")
        # Watching once a file made now is indexed by the watch.
        probe = os.path.join(box.music, "probe.mp3")
        shutil.copyfile(template, probe)
        def watched():
            watch.check_running()
            return probe in box.run("veskal-query", "--print", "--predicate",
                                    "(name='probe.mp3')")[1].splitlines()
        wait_for("ostrell watch", watched)

        xvfb = harness.Xvfb()
        screen = Display(box, xvfb.display)
        peer = box.start("peer", box.peer, box.peer_records,
                         env={"DISPLAY": xvfb.display, "QT_QPA_PLATFORM": "xcb"})
        target = screen.find("Veskal drop target", peer)
        check_titles(box, screen)

        program, window = open_window(box, screen, BEAT, "Artist contains beat", "live")
        live_rows(box, screen, window, music)
        print("ok: files added, retagged, renamed and removed show within "
              f"{LIVE_BOUND:.0f} s each")
        selection_and_play(box, screen, window, music)
        drag_to_peer(box, screen, window, target, music)
        subprocess.run(["import", "-display", xvfb.display, "-window", "root",
                        os.path.join(scratch, "live-window.png")], check=True, timeout=TIMEOUT)
        close_window(screen, window, program)
        return 0
    except (Failure, subprocess.TimeoutExpired, subprocess.CalledProcessError) as failure:
        print(f"FAILED: {failure}\n(scratch folder kept in {scratch})", file=sys.stderr)
        args.keep = True
        return 1
    finally:
        if box is not None:
            box.stop_all()
        if xvfb is not None:
            xvfb.stop()
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

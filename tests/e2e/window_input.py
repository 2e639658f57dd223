#!/usr/bin/python3
"""MP3 Veskal's window under real X input: modal alerts, held keys, Enter, the second start.

mp3veskal runs on a private Xvfb and is driven by xdotool without --window, so every key and
click goes through XTEST, as a keyboard's and a mouse's do. Volume one is indexed by ostrell,
volume two is not, so a start without settings shows the first-run alert. Stand-ins for the
player, the browser and the query opener record what they are given.

  * the first-run alert answered with a tap of Enter, with Enter held down until the key
    repeats, and with Escape; then "beat" typed into Artist and Enter: exactly one search
    with the typed predicate each time;
  * the About alert: it is transient for the window; a click on About and an Enter given
    to the window while it is open are dropped, not replayed; Escape closes it as
    "Godspeed" does (no browser);
  * Enter on a focused button presses that button; Enter in a text field presses Play;
  * the results window of veskal-query closes with Ctrl+W, Ctrl+Q and Escape;
  * a second mp3veskal brings the running window to the front and exits 0;
  * under a window manager (openbox, when installed) a click on the window blocked by the
    About alert brings the alert back with the focus: Escape then closes it (no browser).

Exits 0 when all holds, 77 when Xvfb or xdotool is missing, 1 with the reason otherwise.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import end_to_end as e2e  # noqa: E402
from end_to_end import ARTIST_BEAT, SOUNDPLAY, Failure, check, wait_for  # noqa: E402

BROWSER = "application/x-vnd.Be-NPOS"
TITLE = "^MP3 Veskal$"


def write_roster(box, stand_in):
    conf_dir = os.path.join(box.config, "mp3veskal")
    os.makedirs(conf_dir, exist_ok=True)
    player, records = e2e.exec_quote(stand_in), e2e.exec_quote(box.records)
    with open(os.path.join(conf_dir, "roster.conf"), "w") as f:
        f.write(f"{SOUNDPLAY} = exec:{player} {records} soundplay %F\n"
                f"{BROWSER} = exec:{player} {records} browser %u\n"
                f"application/x-vnd.Be-query = exec:{player} {records} query %f\n")


class Session:
    """One run of mp3veskal on the display."""

    def __init__(self, box, display, name):
        self.box, self.display, self.name = box, display, name
        self.program = e2e.Program(box, name, {"DISPLAY": display, "QT_QPA_PLATFORM": "xcb"})

    def x(self, *args, expect_success=True):
        return e2e.xdotool(self.box, self.display, *args, expect_success=expect_success)

    def windows(self):
        check(self.program.process.poll() is None,
              f"{self.name}: mp3veskal ended with {self.program.process.returncode}:\n"
              f"{self.program.output()}")
        return self.x("search", "--onlyvisible", "--name", TITLE, expect_success=False)

    def wait_windows(self, what, count, exclude=()):
        """Waits until `count` windows of the program show; returns those not in exclude."""
        def probe():
            shown = self.windows()
            return shown if len(shown) == count else None
        return [w for w in wait_for(f"{self.name}: {what}", probe) if w not in exclude]

    def geometry(self, window):
        values = {}
        for line in self.x("getwindowgeometry", "--shell", window):
            key, _, value = line.partition("=")
            values[key] = int(value)
        return values

    def button_at(self, window, column):
        """The middle of a button of the bottom row (0 About, 1 Query, 2 Playlist, 3 Play)."""
        g = self.geometry(window)
        # The four buttons share the row; the status line and the margin lie below it.
        return (g["X"] + g["WIDTH"] * (2 * column + 1) // 8, g["Y"] + g["HEIGHT"] - 36)

    def artist_field(self, window):
        g = self.geometry(window)
        # The second row of the text column, which starts right of the labels.
        return (g["X"] + 180, g["Y"] + 42)

    def click(self, point):
        self.x("mousemove", "--sync", str(point[0]), str(point[1]))
        self.x("click", "1")

    def predicates(self):
        lines = self.program.output().splitlines()
        return [lines[i + 1] if i + 1 < len(lines) else ""
                for i, line in enumerate(lines) if line == "Predicate:"]

    def quit(self):
        self.x("key", "ctrl+q")
        self.program.wait_end()


def settle():
    # Time for input that should not have any effect to show one; it never decides a pass.
    time.sleep(1.5)


def first_run(box, display, expected, answer, name):
    settings = os.path.join(box.config, "Orvane.MP3veskal")
    if os.path.exists(settings):
        os.unlink(settings)
    session = Session(box, display, name)
    try:
        alert = session.wait_windows("the first-run alert", 1)[0]
        session.x("windowfocus", "--sync", alert)
        for step in answer:
            if step.startswith("sleep:"):
                time.sleep(float(step[len("sleep:"):]))
            else:
                session.x(*step.split())
        window = session.wait_windows("the search window after the alert", 1, exclude=[alert])
        check(window, f"{name}: the alert is still open")
        session.x("windowfocus", "--sync", window[0])
        session.x("type", "--delay", "30", "beat")
        session.x("key", "Return")
        e2e.check_played(box, expected, "soundplay", f"{name}: the first search")
        settle()
        box.check_no_record()
        predicates = session.predicates()
        check(predicates == [ARTIST_BEAT],
              f"{name}: {len(predicates)} searches, not one with {ARTIST_BEAT}: {predicates[:3]}")
        session.quit()
    finally:
        session.program.stop()


def about_and_buttons(box, display, expected, screenshot):
    session = Session(box, display, "about")
    try:
        main = session.wait_windows("the search window", 1)[0]
        session.x("windowfocus", "--sync", main)
        # The last run's text is restored; typed anew all the same.
        session.x("key", "ctrl+a")
        session.x("type", "--delay", "30", "beat")
        about = session.button_at(main, 0)

        session.click(about)
        alert = session.wait_windows("the About alert", 2, exclude=[main])[0]
        transient = subprocess.run(["xprop", "-id", alert, "WM_TRANSIENT_FOR"],
                                   env=dict(box.env, DISPLAY=display), stdout=subprocess.PIPE,
                                   timeout=e2e.TIMEOUT).stdout.decode()
        check(transient.split()[-1:] and int(transient.split()[-1], 16) == int(main),
              f"the About alert is not transient for the window: {transient.strip()}")

        # Given to the window while the alert blocks it: dropped, never replayed.
        session.x("windowmove", "--sync", alert, "520", "480")
        session.click(about)
        session.x("windowfocus", main)
        session.x("key", "Return")
        settle()
        check(len(session.windows()) == 2, "a click on About opened a second alert")
        box.check_no_record()

        session.x("windowfocus", "--sync", alert)
        session.x("key", "Escape")
        session.wait_windows("the About alert to close on Escape", 1)
        settle()
        check(len(session.windows()) == 1, "input given during the alert was replayed after it")
        box.check_no_record()  # neither the browser nor a search

        # Enter in a text field presses Play (the click on About left the focus on About).
        session.x("windowfocus", "--sync", main)
        session.click(session.artist_field(main))
        session.x("key", "Return")
        e2e.check_played(box, expected, "soundplay", "Enter in the Artist field")
        if screenshot:
            time.sleep(0.5)
            g = session.geometry(main)
            subprocess.run(["import", "-window", "root", "-crop",
                            f"{g['WIDTH'] + 40}x{g['HEIGHT'] + 40}+{g['X'] - 20}+{g['Y'] - 20}",
                            "+repage", screenshot],
                           env=dict(box.env, DISPLAY=display), check=True, timeout=e2e.TIMEOUT)
            print(f"screenshot: {screenshot}")

        # Enter on a focused button presses that button, not the default one. A press on
        # Query released elsewhere gives it the focus without pressing it.
        query = session.button_at(main, 1)
        session.x("mousemove", "--sync", str(query[0]), str(query[1]))
        session.x("mousedown", "1")
        g = session.geometry(main)
        session.x("mousemove", "--sync", str(g["X"] + 20), str(g["Y"] + 20))
        session.x("mouseup", "1")
        box.check_no_record()
        session.x("key", "Return")
        opened = box.take_record("Enter on the focused Query button")
        check(opened == ["query", os.path.join(box.config, "Orvane.MP3veskal.Query")],
              f"Enter on Query started {opened}")
        settle()
        box.check_no_record()
        session.quit()
    finally:
        session.program.stop()


def about_under_window_manager(box, display):
    """A click on the blocked window gives the focus back to its alert, as desktops do."""
    env = dict(box.env, DISPLAY=display)
    manager = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    session = None
    try:
        def managed():
            root = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                  stdout=subprocess.PIPE, timeout=e2e.TIMEOUT).stdout.decode()
            return "window id" in root or None
        wait_for("openbox to manage the display", managed)
        session = Session(box, display, "about under openbox")
        main = session.wait_windows("the search window", 1)[0]
        session.click(session.button_at(main, 0))
        alert = session.wait_windows("the About alert", 2, exclude=[main])[0]
        session.x("windowmove", "--sync", alert, "600", "500")
        time.sleep(0.5)
        g = session.geometry(main)
        session.click((g["X"] + 20, g["Y"] + g["HEIGHT"] // 2))  # on the window, off its fields
        time.sleep(0.5)
        session.x("key", "Escape")
        session.wait_windows("the About alert to close on Escape after a click on the window", 1)
        settle()
        box.check_no_record()  # neither the browser nor a search
    finally:
        if session is not None:
            session.program.stop()
        manager.terminate()
        manager.wait(timeout=e2e.TIMEOUT)


def stacking(box, display):
    """The top-level windows' ids, bottom first (xwininfo lists the top first)."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], env=dict(box.env, DISPLAY=display),
                          stdout=subprocess.PIPE, timeout=e2e.TIMEOUT).stdout.decode()
    return [int(line.split()[0], 16) for line in tree.splitlines()
            if line.strip().startswith("0x")][::-1]


def second_start(box, display):
    session = Session(box, display, "second-start")
    cover = None
    try:
        main = session.wait_windows("the search window", 1)[0]
        session.program.wait_port()
        g = session.geometry(main)
        # Another program's window over it.
        cover = subprocess.Popen(["xmessage", "-geometry", f"+{g['X']}+{g['Y']}", "cover"],
                                 env=dict(box.env, DISPLAY=display),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        covering = wait_for("the covering window",
                            lambda: session.x("search", "--onlyvisible", "--name", "^xmessage$",
                                              expect_success=False))
        order = stacking(box, display)
        check(order.index(int(covering[0])) > order.index(int(main)),
              f"xmessage is not on top: {covering} {main} {order}")
        done = subprocess.run([box.bin["mp3veskal"]],
                              env=dict(box.env, DISPLAY=display, QT_QPA_PLATFORM="xcb"),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=e2e.TIMEOUT)
        check(done.returncode == 0,
              f"a second start exited {done.returncode}: {done.stdout.decode()}")

        def raised():
            order = stacking(box, display)
            return order.index(int(main)) > order.index(int(covering[0]))
        wait_for("the running window to come to the front", raised)
        check(len(session.windows()) == 1, "a second start opened a second window")
        session.quit()
    finally:
        if cover is not None:
            cover.kill()
            cover.wait()
        session.program.stop()


def query_window_keys(box, display):
    """The results window of veskal-query closes with each of Ctrl+W, Ctrl+Q and Escape."""
    query_file = os.path.join(box.config, "Orvane.MP3veskal.Query")
    for key in ("ctrl+w", "ctrl+q", "Escape"):
        process = subprocess.Popen([box.bin["veskal-query"], query_file],
                                   env=dict(box.env, DISPLAY=display, QT_QPA_PLATFORM="xcb"),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   start_new_session=True)
        try:
            def shown():
                check(process.poll() is None, f"veskal-query ended with {process.returncode}")
                # Titled with the search in words.
                return e2e.xdotool(box, display, "search", "--onlyvisible", "--name",
                                   "^Artist contains beat$", expect_success=False)
            window = wait_for("the results window", shown)[0]
            e2e.xdotool(box, display, "windowfocus", "--sync", window)
            e2e.xdotool(box, display, "key", key)
            try:
                status = process.wait(timeout=e2e.TIMEOUT)
            except subprocess.TimeoutExpired:
                raise Failure(f"the results window did not close on {key}")
            check(status == 0, f"veskal-query exited {status} after {key}: "
                  f"{process.stderr.read().decode(errors='replace')}")
        finally:
            if process.poll() is None:
                process.kill()
            process.wait()
            process.stderr.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build folder")
    parser.add_argument("--keep", action="store_true", help="keep the sandbox")
    parser.add_argument("--screenshot", help="also save a picture of the window after a search")
    args = parser.parse_args()
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        print("skipped: Xvfb or xdotool is not installed")
        return e2e.SKIP

    root = tempfile.mkdtemp(prefix="veskal-window-")
    xvfb = None
    try:
        box = e2e.Sandbox(os.path.abspath(args.build), root)
        lib = os.path.join(box.volumes[0], "lib")
        truth = os.path.join(root, "truth")
        box.run("veskal-generate", "--quiet", "--seed", "4", "--truth", truth, "120", lib)
        expected = set(e2e.read_lines(os.path.join(truth, "artist-beat.txt")))
        check(expected, "the generated library has no artist with beat")
        box.run("ostrell", "index", box.volumes[0])  # volume two stays without indexes
        write_roster(box, box.stand_in("stand-in.sh"))
        xvfb = e2e.Xvfb()

        first_run(box, xvfb.display, expected, ["key Return"], "alert answered with Enter")
        first_run(box, xvfb.display, expected,
                  ["keydown Return", "sleep:1.5", "keyup Return"], "alert answered, Enter held")
        first_run(box, xvfb.display, expected, ["key Escape"], "alert closed with Escape")
        print("ok: the first search after the first-run alert")
        about_and_buttons(box, xvfb.display, expected, args.screenshot)
        print("ok: the About alert blocks the window; Enter on a button and in a field")
        query_window_keys(box, xvfb.display)
        print("ok: the results window closes with Ctrl+W, Ctrl+Q and Escape")
        second_start(box, xvfb.display)
        print("ok: a second start brings the running window to the front")
        if shutil.which("openbox") and shutil.which("xprop"):
            managed = e2e.Xvfb()
            try:
                about_under_window_manager(box, managed.display)
            finally:
                managed.stop()
            print("ok: under openbox a click on the blocked window gives its alert the focus")
        else:
            print("skipped: the case under a window manager (openbox is not installed)")
        return 0
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"FAILED: {failure}\n(sandbox kept in {root})", file=sys.stderr)
        args.keep = True
        return 1
    finally:
        if xvfb is not None:
            xvfb.stop()
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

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

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import end_to_end as e2e  # noqa: E402
import harness  # noqa: E402
from end_to_end import ARTIST_BEAT, SOUNDPLAY  # noqa: E402
from harness import Failure, check, wait_for  # noqa: E402

BROWSER = "application/x-vnd.Be-NPOS"
TITLE = "^MP3 Veskal$"


def write_roster(box, stand_in):
    conf_dir = os.path.join(box.config, "mp3veskal")
    os.makedirs(conf_dir, exist_ok=True)
    player, records = harness.exec_quote(stand_in), harness.exec_quote(box.records)
    with open(os.path.join(conf_dir, "roster.conf"), "w") as f:
        f.write(f"{SOUNDPLAY} = exec:{player} {records} soundplay %F\n"
                f"{BROWSER} = exec:{player} {records} browser %u\n"
                f"application/x-vnd.Be-query = exec:{player} {records} query %f\n")


class Session:
    """One run of mp3veskal on the display."""

    def __init__(self, box, display, name):
        self.box, self.display, self.name = box, display, name
        self.program = harness.Program(box, name, {"DISPLAY": display, "QT_QPA_PLATFORM": "xcb"})

    def x(self, *args, expect_success=True):
        return harness.xdotool(self.box.env, self.display, *args, expect_success=expect_success)

    def windows(self):
        self.program.check_running()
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

    def point_at(self, point):
        harness.move_pointer(self.box.env, self.display, *point)

    def click(self, point):
        self.point_at(point)
        self.x("click", "1")

    def predicates(self):
        lines = self.program.output().splitlines()
        return [lines[i + 1] if i + 1 < len(lines) else ""
                for i, line in enumerate(lines) if line == "Predicate:"]

    def sentinel(self, window, windows=1):
        """Ends a negative check: a click on Query, whose opener's record is awaited. The
        window handles input in order, so once the record is there every input given
        before the click has had its effect: a search shows among predicates() (which
        this one adds to), a launch among the records, an alert among the windows (one
        opened before the click blocks it, and fails the wait at once)."""
        self.click(self.button_at(window, 1))

        def opened():
            shown = len(self.windows())
            check(shown == windows, f"{self.name}: {shown} windows, not {windows}, before the "
                  "sentinel click on Query was handled")
            return [n for n in os.listdir(self.box.records) if n.startswith("record.")]
        wait_for(f"{self.name}: the sentinel click on Query", opened)
        got = self.box.take_record(f"{self.name}: the sentinel click on Query")
        check(got == ["query", os.path.join(self.box.config, "Orvane.MP3veskal.Query")],
              f"{self.name}: something other than the sentinel click on Query started "
              f"{got[:3]}")

    def quit(self):
        self.x("key", "ctrl+q")
        self.program.wait_end()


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
        # The alert is the one window until the answer is handled: wait for it to go.
        wait_for(f"{name}: the alert to close", lambda: alert not in session.windows())
        window = session.wait_windows("the search window after the alert", 1, exclude=[alert])
        check(window, f"{name}: the alert is still open")
        session.x("windowfocus", "--sync", window[0])
        session.x("type", "--delay", "30", "beat")
        session.x("key", "Return")
        e2e.check_played(box, expected, "soundplay", f"{name}: the first search")
        session.sentinel(window[0])
        box.check_no_record()
        predicates = session.predicates()
        check(predicates == [ARTIST_BEAT] * 2,
              f"{name}: {len(predicates) - 1} searches, not one with {ARTIST_BEAT}: "
              f"{predicates[:3]}")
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
                                   timeout=harness.TIMEOUT).stdout.decode()
        check(transient.split()[-1:] and int(transient.split()[-1], 16) == int(main),
              f"the About alert is not transient for the window: {transient.strip()}")

        # Given to the window while the alert blocks it: dropped, never replayed.
        session.x("windowmove", "--sync", alert, "520", "480")
        session.click(about)
        session.x("windowfocus", main)
        session.x("key", "Return")
        # Escape, given after them, is the sentinel while the alert is open: once the
        # alert is gone, a second alert opened by the click would show.
        session.x("windowfocus", "--sync", alert)
        session.x("key", "Escape")
        wait_for("the About alert to close on Escape", lambda: alert not in session.windows())
        check(len(session.windows()) == 1, "a click on About opened a second alert")
        box.check_no_record()

        session.sentinel(main)
        check(len(session.windows()) == 1, "input given during the alert was replayed after it")
        box.check_no_record()  # neither the browser nor a search
        check(session.predicates() == [ARTIST_BEAT],
              f"input given during the alert was replayed after it: {session.predicates()}")

        # Enter in a text field presses Play (the sentinel left the focus on Query).
        session.x("windowfocus", "--sync", main)
        session.click(session.artist_field(main))
        session.x("key", "Return")
        e2e.check_played(box, expected, "soundplay", "Enter in the Artist field")
        if screenshot:
            time.sleep(0.5)  # the status line is drawn after the launch
            g = session.geometry(main)
            subprocess.run(["import", "-window", "root", "-crop",
                            f"{g['WIDTH'] + 40}x{g['HEIGHT'] + 40}+{g['X'] - 20}+{g['Y'] - 20}",
                            "+repage", screenshot],
                           env=dict(box.env, DISPLAY=display), check=True,
                           timeout=harness.TIMEOUT)
            print(f"screenshot: {screenshot}")

        # Enter on a focused button presses that button, not the default one. A press on
        # Query released elsewhere gives it the focus without pressing it.
        query = session.button_at(main, 1)
        session.point_at(query)
        session.x("mousedown", "1")
        g = session.geometry(main)
        session.point_at((g["X"] + 20, g["Y"] + 20))
        session.x("mouseup", "1")
        box.check_no_record()
        session.x("key", "Return")
        opened = box.take_record("Enter on the focused Query button")
        check(opened == ["query", os.path.join(box.config, "Orvane.MP3veskal.Query")],
              f"Enter on Query started {opened}")
        session.sentinel(main)
        box.check_no_record()
        # The sentinels', the Artist field's and Enter's on Query: the release elsewhere
        # pressed nothing, and Enter pressed Query only.
        predicates = session.predicates()
        check(len(predicates) == 4, f"{len(predicates)} searches, not 4: {predicates}")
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
            root = harness.x_output(box.env, display, "xprop", "-root",
                                    "_NET_SUPPORTING_WM_CHECK")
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
        session.sentinel(main)
        box.check_no_record()  # neither the browser nor a search
        check(len(session.predicates()) == 1, f"a search besides the sentinel's: "
              f"{session.predicates()}")
    finally:
        if session is not None:
            session.program.stop()
        manager.terminate()
        manager.wait(timeout=harness.TIMEOUT)


def stacking(box, display):
    """The top-level windows' ids, bottom first (xwininfo lists the top first)."""
    tree = harness.x_output(box.env, display, "xwininfo", "-root", "-children")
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
                              timeout=harness.TIMEOUT)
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
                return harness.xdotool(box.env, display, "search", "--onlyvisible", "--name",
                                       "^Artist contains beat$", expect_success=False)
            window = wait_for("the results window", shown)[0]
            harness.xdotool(box.env, display, "windowfocus", "--sync", window)
            harness.xdotool(box.env, display, "key", key)
            try:
                status = process.wait(timeout=harness.TIMEOUT)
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
    parser = harness.script_arguments(__doc__)
    parser.add_argument("--screenshot", help="also save a picture of the window after a search")
    args = parser.parse_args()
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        print("skipped: Xvfb or xdotool is not installed")
        return harness.SKIP

    xvfb = None
    with harness.ScratchFolder("veskal-window-", args.keep) as root:
        try:
            box = harness.Sandbox(root, build=os.path.abspath(args.build), volumes=e2e.VOLUMES)
            lib = os.path.join(box.volumes[0], "lib")
            truth = os.path.join(root, "truth")
            box.run("veskal-generate", "--quiet", "--seed", "4", "--truth", truth, "120", lib)
            expected = set(harness.read_lines(os.path.join(truth, "artist-beat.txt")))
            check(expected, "the generated library has no artist with beat")
            box.run("ostrell", "index", box.volumes[0])  # volume two stays without indexes
            write_roster(box, box.stand_in("stand-in.sh"))
            xvfb = harness.Xvfb()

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
                with harness.Xvfb() as managed:
                    about_under_window_manager(box, managed.display)
                print("ok: under openbox a click on the blocked window gives its alert the focus")
            else:
                print("skipped: the case under a window manager (openbox is not installed)")
            return 0
        finally:
            if xvfb is not None:
                xvfb.stop()
    return 1


if __name__ == "__main__":
    sys.exit(main())

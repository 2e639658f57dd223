#!/usr/bin/python3
"""MP3 Veskal's window under real X input: the application's alert, another program's player, a lost key release.

mp3veskal runs on a private Xvfb and is driven by xdotool without --window (XTEST), as a
keyboard and a mouse drive it, and by veskal-send. Every volume is indexed, so no first-run
alert shows; stand-ins for the four players and the browser record what they are given.

  * Play's "Huh?" alert (a 'play' without a player) holds only the application's thread:
    the window takes a text typed into it meanwhile, and the text is saved at Ctrl+Q;
  * SoundRecorder chosen by another program (veskal-send --window sdrc) is what the popup
    shows: one step up from it with the keyboard chooses SoundPlay, which Play then starts;
  * Return held in the Artist field until it repeats, and let go over another program's
    window, so that its release reaches no window of the program (as when the alert it
    closed is gone): the next Return in the Artist field presses Play.

Exits 0 when all holds, 77 when Xvfb, xdotool, xmessage or ImageMagick's import is missing,
1 with the reason otherwise.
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
import window_input  # noqa: E402
from end_to_end import ARTIST_BEAT  # noqa: E402
from harness import check, wait_for  # noqa: E402

PLAYERS = {
    "application/x-vnd.ClaesL-CLAmp": "cl-amp",
    "application/x-vnd.Be.MediaPlayer": "mediaplayer",
    "application/x-vnd.marcone-soundplay": "soundplay",
    "application/x-vnd.Be-SoundRecorder": "soundrecorder",
    "application/x-vnd.Be-NPOS": "browser",
}
# From the Artist field to the player popup: the rest of the rows, each a field and its
# operator, then Clear.
TABS_TO_PLAYER = 15


def write_roster(box, stand_in):
    conf_dir = os.path.join(box.config, "mp3veskal")
    os.makedirs(conf_dir, exist_ok=True)
    player, records = harness.exec_quote(stand_in), harness.exec_quote(box.records)
    with open(os.path.join(conf_dir, "roster.conf"), "w") as f:
        for signature, name in PLAYERS.items():
            f.write(f"{signature} = exec:{player} {records} {name} %F\n")


class Session(window_input.Session):
    """One run of mp3veskal on the display."""

    def main_window(self):
        return wait_for(f"{self.name}: the search window", self.windows)[0]

    def picture(self, window):
        done = subprocess.run(["import", "-window", window, "-depth", "8", "rgb:-"],
                              env=dict(self.box.env, DISPLAY=self.display),
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=harness.TIMEOUT)
        return done.stdout


def settings_bytes(box):
    with open(os.path.join(box.config, "Orvane.MP3veskal"), "rb") as f:
        return f.read()


def play_alert_leaves_the_window_its_input(box, display):
    session = Session(box, display, "huh")
    try:
        main = session.main_window()
        session.program.wait_port()
        # A 'play' that names no player: the application shows "Huh?" and waits in it.
        box.run("veskal-send", "play", "--predicate", ARTIST_BEAT)
        alert = session.wait_windows("the Huh? alert", 2, exclude=[main])[0]
        session.x("windowfocus", "--sync", main)
        session.click(session.artist_field(main))
        session.x("key", "ctrl+a")
        session.x("type", "--delay", "30", "zebra")
        session.x("windowfocus", "--sync", alert)
        session.x("key", "Return")
        session.wait_windows("the Huh? alert to close", 1)
        session.x("windowfocus", "--sync", main)
        session.quit()
        check(b"zebra" in settings_bytes(box),
              "the text typed while the Huh? alert was open did not reach the window")
        box.check_no_record()  # the alert's files went to no player
    finally:
        session.program.stop()


def player_of_another_program_shows(box, display):
    session = Session(box, display, "sdrc")
    try:
        main = session.main_window()
        session.program.wait_port()
        session.x("windowfocus", "--sync", main)
        session.click(session.artist_field(main))
        session.x("key", "ctrl+a")
        session.x("type", "--delay", "30", "beat")
        before = session.picture(main)
        box.run("veskal-send", "--window", "sdrc")
        # Playlist greys out for SoundRecorder after the popup has been given its mark.
        wait_for("the window to show SoundRecorder's state",
                 lambda: session.picture(main) != before)
        for _ in range(TABS_TO_PLAYER):
            session.x("key", "Tab")
        session.x("key", "Up")  # from SoundRecorder, the last player, to SoundPlay
        session.x("key", "Return")  # in the popup: the window presses Play
        args = box.take_record("the player started by Play")
        check(args[:1] == ["soundplay"],
              f"one step up from SoundRecorder chose {args[:1]}: the popup did not show it")
        session.quit()
    finally:
        session.program.stop()


def lost_release_leaves_the_next_press_whole(box, display):
    session = Session(box, display, "release")
    other = None
    try:
        main = session.main_window()
        session.x("windowfocus", "--sync", main)
        session.click(session.artist_field(main))
        session.x("key", "ctrl+a")
        session.x("type", "--delay", "30", "beat")
        g = session.geometry(main)
        other = subprocess.Popen(["xmessage", "-geometry", f"+{g['X'] + g['WIDTH'] + 20}+0",
                                  "another program"],
                                 env=dict(box.env, DISPLAY=display),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elsewhere = wait_for("another program's window",
                             lambda: session.x("search", "--onlyvisible", "--name", "^xmessage$",
                                               expect_success=False))[0]
        # Return held in the Artist field until it repeats: one Play, its repeats dropped.
        session.x("keydown", "Return")
        check(box.take_record("the player started by Return held")[:1] == ["soundplay"],
              "Return held in the Artist field did not press Play")
        time.sleep(1.0)  # held past the server's repeat delay (660 ms by default)
        # The key comes up over another window: its release never reaches the program.
        session.x("windowfocus", "--sync", elsewhere)
        session.x("keyup", "Return")
        session.x("windowfocus", "--sync", main)
        session.click(session.artist_field(main))
        session.x("key", "Return")
        args = box.take_record("the player started by the next Return in the Artist field")
        check(args[:1] == ["soundplay"], f"Return started {args[:1]}, not the player")
        session.quit()
        box.check_no_record()
    finally:
        if other is not None:
            other.kill()
            other.wait()
        session.program.stop()


def main():
    parser = harness.script_arguments(__doc__)
    args = parser.parse_args()
    if not all(shutil.which(tool) for tool in ("Xvfb", "xdotool", "import", "xmessage")):
        print("skipped: Xvfb, xdotool, xmessage or import is not installed")
        return harness.SKIP

    xvfb = None
    with harness.ScratchFolder("veskal-alerts-", args.keep) as root:
        try:
            box = harness.Sandbox(root, build=os.path.abspath(args.build), volumes=e2e.VOLUMES)
            lib = os.path.join(box.volumes[0], "lib")
            box.run("veskal-generate", "--quiet", "--seed", "4", "80", lib)
            box.run("ostrell", "index", *box.volumes)
            write_roster(box, box.stand_in("stand-in.sh"))
            xvfb = harness.Xvfb()

            play_alert_leaves_the_window_its_input(box, xvfb.display)
            print("ok: the window takes input while Play's alert is open")
            player_of_another_program_shows(box, xvfb.display)
            print("ok: the popup shows the player another program chose")
            lost_release_leaves_the_next_press_whole(box, xvfb.display)
            print("ok: Return after a release that reached no window of the program presses Play")
            return 0
        finally:
            if xvfb is not None:
                xvfb.stop()
    return 1


if __name__ == "__main__":
    sys.exit(main())

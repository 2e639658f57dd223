#!/usr/bin/python3
"""MP3 Veskal end to end, as a user runs it, with real processes only.

A library made by veskal-generate (and, where mutagen's mid3v2 is installed, three copies
retagged by it, one with a name full of shell characters, one found by its folded artist) on two volumes is indexed by
ostrell. mp3veskal then runs in a private home with a roster.conf that maps the players
and the query file type to stand-in programs, which record the arguments they get:

  * on Qt's offscreen display, driven by veskal-send: play, list (twice: the second
    playlist takes the next free name) and quer, whose query file veskal-query --print
    must answer with the same files; then quit;
  * on a private Xvfb, driven by key presses (xdotool): "beat" typed into the Artist
    field and Enter (Play is the default button); Ctrl+Q; a second start restores the
    text, so Enter alone plays the same files; SIGTERM ends it, saving the settings.

Every answer is checked against the generator's ground truth. Exits 0 when all holds,
77 when a program the test needs is missing, 1 with the reason otherwise.
"""

import os
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import (SKIP, TIMEOUT, Failure, Program, Sandbox, ScratchFolder,  # noqa: E402
                     Xvfb, check, script_arguments, exec_quote, read_lines, wait_for, xdotool, x_output)

ARTIST_BEAT = "(Audio:Artist='*[bB][eE][aA][tT]*')"
NINETIES = "(Audio:Year>=1990)&&(Audio:Year<=1999)"
SOUNDPLAY = "application/x-vnd.marcone-soundplay"
CLAMP = "application/x-vnd.ClaesL-CLAmp"
VOLUMES = ("music/one", "music/two")


def make_library(box):
    """Fills the volumes; returns the expected answers: name -> set of paths."""
    lib = os.path.join(box.volumes[0], "lib")
    truth = os.path.join(box.root, "truth")
    box.run("veskal-generate", "--quiet", "--seed", "4", "--truth", truth, "300", lib)
    expected = {
        "beat": set(read_lines(os.path.join(truth, "artist-beat.txt"))),
        "1990s": set(read_lines(os.path.join(truth, "year-1990s.txt"))),
    }
    check(expected["beat"] and expected["1990s"], "the generated library has empty answers")

    mid3v2 = shutil.which("mid3v2", path="/usr/bin:/bin")
    if mid3v2 is None:
        print("note: mid3v2 (python3-mutagen) is missing; no hand-tagged file on volume two")
        return expected
    # Copies of a file that matches both searches, retagged: the index must hold the new
    # tags, so the first copy matches both, the second neither, and the third the artist
    # search only by its folded form (searches ignore case and accents by default).
    source = sorted(expected["beat"] & expected["1990s"] or expected["beat"])[0]
    retagged = {
        "It's \"Live\" $HOME; `x` & ü.mp3": ("The O'Beat Crew", "1994"),
        "Quiet.mp3": ("The Quiet Ones", "1985"),
        "B\u00cbAT.mp3": ("The B\u00cbAT \u00dcnion", "1985"),
    }
    for name, (artist, year) in retagged.items():
        path = os.path.join(box.volumes[1], name)
        shutil.copyfile(source, path)
        subprocess.run([mid3v2, "--artist", artist, "--year", year, path], check=True,
                       stdout=subprocess.DEVNULL, timeout=TIMEOUT)
    odd = os.path.join(box.volumes[1], next(iter(retagged)))
    expected["beat"].add(odd)
    expected["1990s"].add(odd)
    expected["beat"].add(os.path.join(box.volumes[1], "B\u00cbAT.mp3"))
    return expected


def write_roster(box, player, opener):
    conf_dir = os.path.join(box.config, "mp3veskal")
    os.makedirs(conf_dir, exist_ok=True)
    player, opener, records = map(exec_quote, (player, opener, box.records))
    with open(os.path.join(conf_dir, "roster.conf"), "w") as f:
        f.write(f"# stand-ins that record what they are given\n"
                f"{SOUNDPLAY} = exec:{player} {records} soundplay %F\n"
                f"{CLAMP.upper()} = exec:{player} {records} cl-amp %F\n"
                f"application/x-vnd.Be-query = exec:{opener} {records} query %f\n")


def check_played(box, expected, who, what):
    args = box.take_record(f"the {who} stand-in ({what})")
    check(args and args[0] == who, f"{what}: the wrong player was started: {args[:1]}")
    got = args[1:]
    check(len(got) == len(set(got)), f"{what}: a file was handed over twice")
    missing, extra = expected - set(got), set(got) - expected
    check(not missing and not extra,
          f"{what}: {len(got)} files, {len(expected)} expected; "
          f"missing {sorted(missing)[:3]}, extra {sorted(extra)[:3]}")


def check_playlist(box, name, expected_lines, type_bytes):
    path = os.path.join(box.desktop, name)

    def typed():
        try:
            return os.getxattr(path, "user.BEOS:TYPE")
        except OSError:
            return None
    check(wait_for(f"the type of {path}", typed) == type_bytes,
          f"{name}: type attribute {typed()!r}, not {type_bytes!r}")
    with open(path, "rb") as f:
        data = f.read()
    check(data.endswith(b"\n"), f"{name}: the last line has no line feed")
    lines = data.decode("utf-8", "surrogateescape").split("\n")[:-1]
    check(len(lines) == len(set(lines)) and set(lines) == expected_lines,
          f"{name}: {len(lines)} lines, {len(expected_lines)} expected")


def offscreen_run(box, expected):
    """veskal-send drives a program on the offscreen display."""
    program = Program(box, "offscreen", {"QT_QPA_PLATFORM": "offscreen"})
    try:
        program.wait_port()

        box.run("veskal-send", "play", "--predicate", ARTIST_BEAT, "--player", "SoundPlay")
        check_played(box, expected["beat"], "soundplay", "play artist contains beat")

        box.run("veskal-send", "play", "--predicate", NINETIES, "--player", CLAMP)
        check_played(box, expected["1990s"], "cl-amp", "play years 1990 to 1999")

        for name in ("CL-Amp playlist", "CL-Amp playlist 2"):
            box.run("veskal-send", "list", "--predicate", NINETIES, "--player", "CL-Amp")
            check_playlist(box, name, expected["1990s"], b"text/x-cl-amp-playlist\0")
        box.run("veskal-send", "list", "--predicate", ARTIST_BEAT, "--player", "SoundPlay")
        check_playlist(box, "SoundPlay playlist", expected["beat"],
                       b"text/x-soundplay-playlist\0")

        box.run("veskal-send", "quer", "--predicate", ARTIST_BEAT, "--player", "SoundPlay")
        opened = box.take_record("the query opener stand-in")
        query_file = os.path.join(box.config, "Orvane.MP3veskal.Query")
        check(opened == ["query", query_file], f"the query opener got {opened}")
        with open(query_file, "rb") as f:
            data = f.read()
        check(data == b"# MP3 Veskal query\n" + ARTIST_BEAT.encode() + b"\n",
              f"the query file holds the data {data!r}")
        check(os.getxattr(query_file, "user.BEOS:TYPE") == b"application/x-vnd.Be-query\0",
              "the query file's type is wrong")
        check(os.getxattr(query_file, "user._trk/qrystr") == ARTIST_BEAT.encode() + b"\0",
              "the query file holds the wrong predicate")
        _, printed = box.run("veskal-query", "--print", query_file)
        lines = printed.splitlines()
        check(len(lines) == len(set(lines)) and set(lines) == expected["beat"],
              f"veskal-query --print gave {len(lines)} files, {len(expected['beat'])} expected")

        box.run("veskal-send", "quit")
        program.wait_end()
        box.run("veskal-send", "quit", expect=1)
        box.check_no_record()
        settings = os.path.join(box.config, "Orvane.MP3veskal")
        check(os.path.getsize(settings) > 0, "quit wrote no settings file")
    finally:
        program.stop()


def keyboard_run(box, display, expected, keys, name, end_by_signal=False):
    program = Program(box, name, {"DISPLAY": display, "QT_QPA_PLATFORM": "xcb"})
    try:
        def shown():
            check(program.process.poll() is None,
                  f"{name}: mp3veskal ended with {program.process.returncode}:\n"
                  f"{program.output()}")
            return xdotool(box.env, display, "search", "--onlyvisible", "--name",
                           "^MP3 Veskal$", expect_success=False)
        try:
            window = wait_for(f"{name}: the search window on {display}", shown)[0]
        except Failure as failure:
            tree = x_output(box.env, display, "xwininfo", "-root", "-tree")
            raise Failure(f"{failure}\n{program.output()}\n{tree}")
        xdotool(box.env, display, "windowfocus", "--sync", window)
        for key in keys:
            if key.startswith("type:"):
                xdotool(box.env, display, "type", "--delay", "30", key[len("type:"):])
            else:
                xdotool(box.env, display, "key", key)
        check_played(box, expected["beat"], "soundplay", f"{name}: keys {keys}")
        check(ARTIST_BEAT in program.output(), f"{name}: the window built another predicate")
        settings = os.path.join(box.config, "Orvane.MP3veskal")
        if end_by_signal:
            # As at logout: the settings are saved all the same.
            os.unlink(settings)
            program.process.send_signal(signal.SIGTERM)
        else:
            xdotool(box.env, display, "key", "ctrl+q")
        program.wait_end()
        check(os.path.exists(settings), f"{name}: the settings were not saved at the end")
    finally:
        program.stop()


def main():
    parser = script_arguments(__doc__)
    args = parser.parse_args()

    xvfb = None
    with ScratchFolder("veskal-e2e-", args.keep) as root:
        try:
            box = Sandbox(root, build=os.path.abspath(args.build), volumes=VOLUMES)
            expected = make_library(box)
            box.run("ostrell", "index", *box.volumes)
            player = box.stand_in("player.sh")
            write_roster(box, player, box.stand_in("open-query.sh"))

            offscreen_run(box, expected)
            print("ok: play, list, quer and quit through veskal-send")

            if not shutil.which("Xvfb") or not shutil.which("xdotool"):
                print("skipped: Xvfb or xdotool is not installed; the keyboard run needs both")
                return SKIP
            os.unlink(os.path.join(box.config, "Orvane.MP3veskal"))
            xvfb = Xvfb()
            keyboard_run(box, xvfb.display, expected, ["type:beat", "Return"], "first")
            keyboard_run(box, xvfb.display, expected, ["Return"], "restored", end_by_signal=True)
            box.check_no_record()
            print("ok: typed search, Enter, Ctrl+Q, the restored form and SIGTERM under Xvfb")
            return 0
        finally:
            if xvfb is not None:
                xvfb.stop()
    return 1


if __name__ == "__main__":
    sys.exit(main())

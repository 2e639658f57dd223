#!/usr/bin/python3
"""A double-click on what MP3 Veskal leaves for its user, as the desktops do it, with the
program installed into a private prefix and the desktops' own programs:

  * the saved query that Query writes is typed application/x-vnd.be-query by GIO
    (`gio info`), by xdg-mime for a generic desktop, GNOME, Xfce and KDE, and by file(1) with
    the installed magic; so is a copy that lost its attributes and its name; `gio open` starts
    the installed results window, whose rows (opened with Enter, real X input) are the files
    the query finds, and the copy opens with its search too;
  * each Desktop playlist that Playlist writes plays its files in order through the user's
    audio player (the default application for audio/mpeg) with `gio open` and `xdg-open`: a
    stand-in that records its argv, and mpv with --ao=null, checked in its log; a line whose
    file is gone is said in an alert, and the others still play;
  * About's Homepage with no https handler and only a text/html application opens the
    installed manual with it;
  * the menu entry's --quiet: no trace lines.

Exits 0 when all holds, 77 when gio, xdg-utils, Xvfb or xdotool is missing, 1 with the
reason otherwise.
"""

import os
import re
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402
import install_test as it  # noqa: E402
from harness import check, run, wait_for  # noqa: E402

SKIP = 77
QUERY_TYPE = "application/x-vnd.be-query"
PREDICATE = "(Audio:Year>=1990)"
PREDICATE_IN_WORDS = "Year after 1990"  # the results window's title
PLAYLISTS = (("SoundPlay", "SoundPlay playlist", "text/x-soundplay-playlist"),
             ("CL-Amp", "CL-Amp playlist", "text/x-cl-amp-playlist"))


class Desktop:
    """The installed program, a user whose data directories are the prefix's and the system's
    MIME database (and no system application), a private Xvfb."""

    def __init__(self, build, scratch, mime_of):
        self.prefix = os.path.join(scratch, "prefix")
        it.install(build, self.prefix)
        share = os.path.join(self.prefix, "share")
        run(["update-mime-database", os.path.join(share, "mime")])
        run(["update-desktop-database", os.path.join(share, "applications")])
        system = os.path.join(scratch, "system")
        os.makedirs(system)
        os.symlink("/usr/share/mime", os.path.join(system, "mime"))
        self.user = it.make_user(os.path.join(scratch, "user"), [os.path.join(self.prefix, "bin")])
        self.user.env["XDG_DATA_DIRS"] = f"{share}:{system}"
        self.applications = os.path.join(self.user.env["XDG_DATA_HOME"], "applications")
        os.makedirs(self.applications)
        self.mime_of = mime_of
        self.xvfb = harness.Xvfb()
        self.display = self.xvfb.display
        self.env = dict(self.user.env, DISPLAY=self.display, QT_QPA_PLATFORM="xcb")
        self.stand_in = os.path.join(self.user.root, "browser.sh")

    def entry(self, name, exec_line, mime_type):
        with open(os.path.join(self.applications, name), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName={name}\nExec={exec_line}\n"
                    f"MimeType={mime_type};\n")

    def default_player(self, entry):
        with open(os.path.join(self.user.config, "mimeapps.list"), "w") as f:
            f.write(f"[Default Applications]\naudio/mpeg={entry}\n")

    def xdotool(self, *args):
        return harness.xdotool(self.env, self.display, *args, expect_success=False)

    def content_type(self, path, desktop=None):
        if desktop is None:
            out, _ = run(["gio", "info", "-a", "standard::content-type", path], env=self.env)
            return out.rsplit("standard::content-type:", 1)[-1].strip()
        env = dict(self.env, XDG_CURRENT_DESKTOP=desktop)
        if desktop == "KDE":
            # KDE's answer is Qt's MIME database; without KDE's own tool, asked directly.
            if not shutil.which("kmimetypefinder5"):
                return run([self.mime_of, path], env=env)[0].strip()
            env["KDE_SESSION_VERSION"] = "5"
        return run(["xdg-mime", "query", "filetype", path], env=env)[0].strip()

    def stop(self):
        self.xvfb.stop()


def double_click(desktop, opener, path):
    """The opener (gio open, xdg-open) on the file; what it starts keeps none of our pipes."""
    log = os.path.join(desktop.user.root, "opener.err")
    with open(log, "wb") as err:
        done = subprocess.run([*opener, path], env=desktop.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=err, timeout=harness.TIMEOUT)
    with open(log, errors="replace") as f:
        said = f.read()
    check(done.returncode == 0, f"{' '.join(opener)} {path} exited {done.returncode}:\n{said}")


def new_processes(desktop, name, before):
    return [p for p in it.processes_of(name, desktop.user.home) if p[0] not in before]


def kill_all(desktop, name):
    for pid, _, _ in it.processes_of(name, desktop.user.home):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def write_with_the_program(desktop):
    """The query and the two playlists, written by the installed mp3veskal as the menu entry
    starts it; the results window that Query opens is closed again."""
    user = desktop.user
    before = {p[0] for p in it.processes_of("veskal-query-window", user.home)}
    program = harness.Program(user, "writer", {"QT_QPA_PLATFORM": "offscreen"},
                              argv=[os.path.join(desktop.prefix, "bin/mp3veskal"), "--quiet"])
    try:
        program.wait_port()
        program.send("quer", "--predicate", PREDICATE)
        wait_for("the results window of Query",
                 lambda: new_processes(desktop, "veskal-query-window", before))
        kill_all(desktop, "veskal-query-window")
        for player, name, _ in PLAYLISTS:
            program.send("list", "--predicate", PREDICATE, "--player", player)
            wait_for(name, lambda: os.path.exists(os.path.join(user.home, "Desktop", name)))
        program.quit()
        out = program.output()
        check("Query()" not in out and "Predicate:" not in out,
              f"mp3veskal --quiet wrote trace lines:\n{out}")
    finally:
        program.stop()


def expected_files(desktop):
    out, _ = run(["veskal-query", "--print", "--predicate", PREDICATE], env=desktop.user.env)
    files = out.splitlines()
    check(len(files) >= 2, f"the query finds {files}; the test needs two files or more")
    return files


def check_query_types(desktop, query_file, copy):
    for path in (query_file, copy):
        found = {"gio": desktop.content_type(path)}
        for name in ("generic", "GNOME", "XFCE", "KDE"):
            found[name] = desktop.content_type(path, "" if name == "generic" else name)
        wrong = {k: v for k, v in found.items() if v != QUERY_TYPE}
        check(not wrong, f"{path} is typed {wrong}, not {QUERY_TYPE}")
    magic = os.path.join(desktop.prefix, "share/mp3veskal/magic")
    for path in (query_file, copy):
        out, _ = run(["file", "--brief", "--mime-type", "-m", magic, path])
        check(out.strip() == QUERY_TYPE, f"file(1) types {path} {out.strip()}")


def results_window_rows(desktop, opener, path, expected):
    """The opener starts the installed results window on the file, which shows the query's
    search in its title; each of its rows, played with Enter, reaches the user's player, and
    together they are the files the query finds (None: the rows are not looked at)."""
    before = {p[0] for p in it.processes_of("veskal-query-window", desktop.user.home)}
    # xdg-open on a generic desktop waits for the application it runs to end.
    opening = subprocess.Popen([*opener, path], env=desktop.env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        window = results_window(desktop, opener, path, expected, before)
        # Closed as a user does; then the opener too has ended well.
        desktop.xdotool("windowfocus", "--sync", window)
        desktop.xdotool("key", "Escape")
        check(opening.wait(timeout=harness.TIMEOUT) == 0,
              f"{' '.join(opener)} exited {opening.returncode}")
    finally:
        kill_all(desktop, "veskal-query-window")
        if opening.poll() is None:
            opening.kill()
            opening.wait()


def results_window(desktop, opener, path, expected, before):
    _, exe, argv = wait_for(f"the results window of {' '.join(opener)}",
                            lambda: new_processes(desktop, "veskal-query-window", before))[0]
    window_exe = os.path.join(desktop.prefix, "libexec/mp3veskal/veskal-query-window")
    check(exe == window_exe and argv[-1] == path, f"{' '.join(opener)} started {exe} {argv}")
    window = wait_for("the results window",
                      lambda: desktop.xdotool("search", "--onlyvisible", "--name",
                                              "^" + PREDICATE_IN_WORDS + "$"))[0]
    if expected is None:
        return window
    desktop.xdotool("windowfocus", "--sync", window)
    opened = []
    desktop.xdotool("key", "ctrl+Home")
    for _ in expected:
        desktop.xdotool("key", "Return")
        opened.append(desktop.user.take_record("a row opened in the user's player"))
        desktop.xdotool("key", "Down")
    rows = [files[-1] for files in opened]
    check(sorted(rows) == sorted(expected), f"the window's rows {rows}, not {expected}")
    return window


def playlist_lines(desktop, name):
    with open(os.path.join(desktop.user.home, "Desktop", name), "rb") as f:
        return [line.decode("utf-8", "surrogateescape") for line in f.read().split(b"\n")[:-1]]


def check_playlists(desktop, expected):
    recorder = f"{desktop.stand_in} {desktop.user.records} %F"
    desktop.entry("recorder.desktop", recorder, "audio/mpeg")
    desktop.default_player("recorder.desktop")
    for _, name, playlist_type in PLAYLISTS:
        path = os.path.join(desktop.user.home, "Desktop", name)
        check(playlist_lines(desktop, name) == expected,
              f"{name} holds {playlist_lines(desktop, name)}, not {expected}")
        typed = desktop.content_type(path)
        check(typed == playlist_type, f"gio types {name} {typed}")
        for opener in (["gio", "open"], ["xdg-open"]):
            double_click(desktop, opener, path)
            got = desktop.user.take_record(f"{' '.join(opener)} {name}")
            check(got == expected, f"{' '.join(opener)} {name} played {got}, not {expected}")


def mpv_plays(desktop, expected):
    if not shutil.which("mpv"):
        print("note: mpv is not installed; the playlists are not played through it")
        return
    log = os.path.join(desktop.user.root, "mpv.log")
    desktop.entry("mpv-null.desktop", f"mpv --no-config --ao=null --vo=null --log-file={log} %F",
                  "audio/mpeg")
    desktop.default_player("mpv-null.desktop")
    for _, name, _ in PLAYLISTS:
        if os.path.exists(log):
            os.unlink(log)
        double_click(desktop, ["gio", "open"], os.path.join(desktop.user.home, "Desktop", name))

        def ended():
            if not os.path.exists(log):
                return None
            with open(log, errors="replace") as f:
                text = f.read()
            return text if "Exiting... (" in text else None
        text = wait_for(f"mpv to play {name}", ended)
        played = [line.split("Playing: ", 1)[1] for line in text.splitlines()
                  if "Playing: " in line]
        check(played == expected, f"mpv played {played}, not {expected}")
        check("[ao/null]" in text or "AO: [null]" in text, f"mpv used no null output:\n{text}")
        check("Errors when loading file" not in text, f"mpv failed on a file:\n{text}")


def alert_for_a_lost_file(desktop, expected):
    """A file gone since the playlist was written: the others play, and the user, who has no
    terminal, is told in an alert naming the line."""
    desktop.default_player("recorder.desktop")
    name = PLAYLISTS[0][1]
    os.rename(expected[0], expected[0] + ".moved")
    try:
        double_click(desktop, ["gio", "open"], os.path.join(desktop.user.home, "Desktop", name))
        got = desktop.user.take_record("the files still there")
        check(got == expected[1:], f"played {got}, not {expected[1:]}")
        alert = wait_for("the alert of veskal-play",
                         lambda: desktop.xdotool("search", "--onlyvisible", "--name",
                                                 "^MP3 Veskal$"))[0]
        check(it.processes_of("veskal-play", desktop.user.home), "veskal-play is not waiting")
        desktop.xdotool("windowfocus", "--sync", alert)
        desktop.xdotool("key", "Return")
        wait_for("veskal-play to end after the alert",
                 lambda: not it.processes_of("veskal-play", desktop.user.home))
    finally:
        os.rename(expected[0] + ".moved", expected[0])


def homepage_with_an_html_viewer(desktop):
    """No application for https links, one for HTML files: Homepage opens the manual."""
    with open(os.path.join(desktop.user.config, "mp3veskal/roster.conf"), "w") as f:
        f.write("# the defaults\n")
    desktop.entry("viewer.desktop", f"{desktop.stand_in} {desktop.user.records} %u",
                  "text/html")
    program = harness.Program(desktop.user, "homepage",
                              {"DISPLAY": desktop.display, "QT_QPA_PLATFORM": "xcb"},
                              argv=[os.path.join(desktop.prefix, "bin/mp3veskal"), "--quiet"])
    try:
        window = wait_for("the search window",
                          lambda: desktop.xdotool("search", "--onlyvisible", "--name",
                                                  "^MP3 Veskal$"))[0]
        program.send("--window", "abou")
        alert = wait_for("the About alert", lambda: [
            w for w in desktop.xdotool("search", "--onlyvisible", "--name", "^MP3 Veskal$")
            if w != window])[0]
        desktop.xdotool("windowfocus", "--sync", alert)
        desktop.xdotool("key", "shift+Tab")
        desktop.xdotool("key", "space")
        got = desktop.user.take_record("the HTML viewer")
        manual = os.path.join(desktop.prefix, "share/doc/mp3veskal/manual.html")
        check(got == ["file://" + manual], f"Homepage opened {got}, not {manual}")
        program.quit()
    finally:
        program.stop()


def readme_getfattr(scratch):
    """The README's getfattr line shows a tag that is not ASCII as its text."""
    readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../README.md")
    with open(readme) as f:
        command = re.search(r"`(getfattr [^`]*) song\.mp3`", f.read()).group(1).split()
    song = os.path.join(scratch, "song.mp3")
    with open(song, "wb"):
        pass
    os.setxattr(song, "user.Audio:Artist", "Björk Guðmundsdóttir\0".encode())
    out, _ = run([*command, song], env=dict(os.environ, LC_ALL="C.UTF-8"))
    check("Björk Guðmundsdóttir" in out, f"{' '.join(command)} shows:\n{out}")


def main():
    parser = harness.script_arguments(__doc__)
    parser.add_argument("--mime-of", required=True, help="the veskal-mime-of helper")
    args = parser.parse_args()
    missing = [p for p in ("gio", "xdg-mime", "xdg-open", "Xvfb", "xdotool", "file")
               if not shutil.which(p)]
    if missing:
        print(f"skipped: {' '.join(missing)} missing")
        return SKIP
    build = os.path.abspath(args.build)
    desktop = None
    with harness.ScratchFolder("veskal-dblclick-", args.keep) as scratch:
        try:
            readme_getfattr(scratch)
            desktop = Desktop(build, scratch, args.mime_of)
            user = desktop.user
            run([os.path.join(build, "bench/generator/veskal-generate"), "--quiet", "--seed", "2",
                 "20", os.path.join(user.home, "Music")])
            run(["ostrell", "index"], env=user.env)
            expected = expected_files(desktop)
            write_with_the_program(desktop)
            print("ok: the installed mp3veskal --quiet wrote the query and the playlists, "
                  "without trace lines")

            query_file = os.path.join(user.config, "Orvane.MP3veskal.Query")
            copy = os.path.join(user.home, "Saved search from a mail")
            shutil.copyfile(query_file, copy)  # the data alone, no attributes
            check_query_types(desktop, query_file, copy)
            print("ok: gio, xdg-mime (generic, GNOME, XFCE, KDE) and file type the query and a "
                  "copy without its attributes")
            desktop.entry("recorder.desktop", f"{desktop.stand_in} {user.records} %F", "audio/mpeg")
            desktop.default_player("recorder.desktop")
            results_window_rows(desktop, ["gio", "open"], query_file, expected)
            results_window_rows(desktop, ["xdg-open"], query_file, None)
            results_window_rows(desktop, ["gio", "open"], copy, None)
            results_window_rows(desktop, ["xdg-open"], copy, None)
            print("ok: gio open and xdg-open show the query in the installed results window, "
                  "and its rows; the copy opens with its search too")

            check_playlists(desktop, expected)
            print("ok: gio open and xdg-open play each playlist's files in order")
            mpv_plays(desktop, expected)
            print("ok: through mpv too")
            alert_for_a_lost_file(desktop, expected)
            print("ok: a lost file is said in an alert, the others play")
            homepage_with_an_html_viewer(desktop)
            print("ok: Homepage without a browser opens the manual with the HTML viewer")
            return 0
        finally:
            if desktop is not None:
                kill_all(desktop, "veskal-query-window")
                kill_all(desktop, "veskal-play")
                desktop.stop()
    return 1


if __name__ == "__main__":
    sys.exit(main())

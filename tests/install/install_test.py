#!/usr/bin/python3
"""MP3 Veskal as installed: `cmake --install` into a scratch root, checked by the desktop's
own tools, and the installed programs run from there.

  * `--prefix /usr` with DESTDIR, and `--prefix` of a private folder as `~/.local` is: every
    file in its place, the service and the autostart entry naming the installed ostrell;
  * desktop-file-validate, appstreamcli validate --no-net, update-mime-database into a
    private folder, systemd-analyze verify (where systemd is there);
  * each man page lists exactly the options of its program's --help, and every program
    tells its name and the one version with --version;
  * an answer of ostrell, veskal-query or veskal-send that cannot be written (a full disk)
    ends the program with status 1 and a reason, never 0;
  * the installed programs, with only the scratch root's bin on PATH: ostrell (the advice of
    the first-run alert) indexes the configured music folder; Query starts the veskal-query
    installed beside mp3veskal, or the one on PATH, and never the build tree's; and under a
    private Xvfb the window's class is the desktop entry's StartupWMClass, its icon is the
    program's, and About's Homepage opens the installed manual.

Exits 0 when all holds, 77 when Xvfb, xdotool or xprop is missing for the window part, 1
with the reason otherwise.
"""

import gzip
import os
import re
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import (SKIP, TIMEOUT, Program, Sandbox, ScratchFolder, Xvfb,  # noqa: E402
                     check, run, script_arguments, wait_for, x_output, xdotool)

PROGRAMS = ["mp3veskal", "ostrell", "veskal-play", "veskal-query", "veskal-send"]

# The files every installation holds, below its prefix.
INSTALLED = [
    *(f"bin/{p}" for p in PROGRAMS),
    "libexec/mp3veskal/veskal-query-window",
    "share/applications/mp3veskal.desktop",
    "share/applications/veskal-query.desktop",
    "share/applications/veskal-play.desktop",
    "share/mp3veskal/magic",
    "share/icons/hicolor/scalable/apps/mp3veskal.svg",
    *(f"share/icons/hicolor/{s}x{s}/apps/mp3veskal.png" for s in (16, 22, 24, 32, 48, 64, 128, 256, 512)),
    "share/mime/packages/mp3veskal.xml",
    "share/metainfo/org.orvane.MP3Veskal.metainfo.xml",
    *(f"share/man/man1/{p}.1.gz" for p in PROGRAMS),
    "share/doc/mp3veskal/manual.html",
    "share/doc/mp3veskal/mp3veskal-window.png",
    "share/doc/mp3veskal/copyright",
    "share/doc/mp3veskal/changelog.gz",
    "lib/systemd/user/ostrell-watch.service",
    "share/mp3veskal/autostart/ostrell-watch.desktop",
]

def install(build, prefix, destdir=None):
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir:
        env["DESTDIR"] = destdir
    run(["cmake", "--install", build, "--prefix", prefix], env=env)
    root = (destdir or "") + prefix
    missing = [f for f in INSTALLED if not os.path.isfile(os.path.join(root, f))]
    check(not missing, f"not installed below {root}: {missing}")
    for program in PROGRAMS:
        check(os.access(os.path.join(root, "bin", program), os.X_OK), f"{program} is not executable")
    # The service and the autostart entry start the ostrell of this installation.
    ostrell = os.path.join(prefix, "bin/ostrell")
    for name, line in (("lib/systemd/user/ostrell-watch.service", f"ExecStart={ostrell} watch\n"),
                       ("share/mp3veskal/autostart/ostrell-watch.desktop",
                        f"Exec={ostrell} watch --quiet\n")):
        with open(os.path.join(root, name)) as f:
            text = f.read()
        check(line in text, f"{name} does not hold {line!r}:\n{text}")
    return root


def validate(root, scratch):
    """The desktop's own validators on what was installed below root (a /usr prefix)."""
    share = os.path.join(root, "share")
    for entry in ("applications/mp3veskal.desktop", "applications/veskal-query.desktop",
                  "applications/veskal-play.desktop", "mp3veskal/autostart/ostrell-watch.desktop"):
        out, err = run(["desktop-file-validate", os.path.join(share, entry)])
        check(not (out + err).strip(), f"desktop-file-validate {entry}:\n{out}{err}")
    entry = read_desktop(os.path.join(share, "applications/mp3veskal.desktop"))
    check(entry["StartupWMClass"] == "mp3veskal" and entry["Icon"] == "mp3veskal" and
          entry["Exec"] == "mp3veskal --quiet", f"mp3veskal.desktop: {entry}")
    query_entry = read_desktop(os.path.join(share, "applications/veskal-query.desktop"))
    check(query_entry["MimeType"] == "application/x-vnd.be-query;" and
          query_entry["NoDisplay"] == "true", f"veskal-query.desktop: {query_entry}")

    run(["appstreamcli", "validate", "--no-net",
         os.path.join(share, "metainfo/org.orvane.MP3Veskal.metainfo.xml")])

    mime = os.path.join(scratch, "mime")
    shutil.copytree(os.path.join(share, "mime"), mime)
    _, err = run(["update-mime-database", mime],
                 env=dict(os.environ, XDG_DATA_DIRS=scratch, XDG_DATA_HOME=scratch))
    check(not err.strip(), f"update-mime-database complained:\n{err}")
    with open(os.path.join(mime, "subclasses")) as f:
        subclasses = f.read().splitlines()
    # Kinds of text, not of M3U, whose players fail on them.
    for playlist in ("text/x-soundplay-playlist", "text/x-cl-amp-playlist"):
        check(f"{playlist} text/plain" in subclasses and
              f"{playlist} audio/x-mpegurl" not in subclasses,
              f"{playlist} is not a kind of text alone: {subclasses}")
    with open(os.path.join(mime, "globs2")) as f:
        globs = f.read()
    for glob in ("application/x-vnd.be-query:Orvane.MP3veskal.Query",
                 "text/x-soundplay-playlist:SoundPlay playlist",
                 "text/x-cl-amp-playlist:CL-Amp playlist [0-9]*"):
        check(glob in globs, f"no glob {glob} in:\n{globs}")
    with open(os.path.join(mime, "icons")) as f:
        check("application/x-vnd.be-query:mp3veskal" in f.read(), "the query type has no icon")

    if shutil.which("systemd-analyze"):
        # The unit as installed, but starting the scratch root's ostrell, which verify
        # checks is there; MANPATH lets it find the installed page of Documentation=.
        unit_dir = os.path.join(scratch, "units")
        os.makedirs(unit_dir)
        with open(os.path.join(root, "lib/systemd/user/ostrell-watch.service")) as f:
            unit = f.read()
        for line in ("Restart=on-failure\n", "StandardOutput=journal\n",
                     "WantedBy=default.target\n"):
            check(line in unit, f"the unit has no {line!r}")
        with open(os.path.join(unit_dir, "ostrell-watch.service"), "w") as f:
            f.write(unit.replace("ExecStart=/usr/bin/", f"ExecStart={root}/bin/"))
        runtime = os.path.join(scratch, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, MANPATH=os.path.join(share, "man"))
        out, err = run(["systemd-analyze", "--user", "verify",
                        os.path.join(unit_dir, "ostrell-watch.service")], env=env, expect=None)
        check(not (out + err).strip(), f"systemd-analyze verify:\n{out}{err}")
    else:
        print("note: systemd-analyze is not installed; the unit is not verified")


def read_desktop(path):
    entry = {}
    with open(path) as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                entry[key] = value
    return entry


OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z0-9][A-Za-z0-9-]*)")


def help_options(text):
    """The options an indented help line starts with ("  -n, --dry-run   print ...")."""
    found = set()
    for line in text.splitlines():
        stripped = line.strip()
        if line.startswith(" ") and stripped.startswith("-"):
            head = re.split(r"\s{2,}", stripped)[0]
            found.update(OPTION.findall(head))
    return found


def man_options(path):
    """The options of a man page's OPTIONS section (scdoc's bold items)."""
    with gzip.open(path, "rt") as f:
        roff = f.read()
    section = roff.split('.SH OPTIONS', 1)[1].split(".SH ", 1)[0]
    found = set()
    for line in section.splitlines():
        if line.startswith("\\fB-"):
            found.update(OPTION.findall(re.sub(r"\\f[BIR]|\\&", "", line.replace("\\-", "-"))))
    return found


def compare_man_pages(root, env):
    for program in PROGRAMS:
        texts = [run([program, "--help"], env=env)[0]]
        if program == "ostrell":
            texts += [run([program, "help", c], env=env)[0] for c in ("index", "status", "watch")]
        from_help = set().union(*(help_options(t) for t in texts))
        from_man = man_options(os.path.join(root, f"share/man/man1/{program}.1.gz"))
        check(from_help, f"{program} --help lists no options")
        check(from_help == from_man,
              f"{program}: only in --help {sorted(from_help - from_man)}, "
              f"only in the man page {sorted(from_man - from_help)}")


def check_versions(env):
    """Every installed program tells its name and the one version of the installation."""
    versions = set()
    for program in PROGRAMS:
        out, err = run([program, "--version"], env=env)
        name, _, version = out.strip().partition(" ")
        check(name == program and re.fullmatch(r"\d+\.\d+\.\d+", version) and not err,
              f"{program} --version said {out!r} {err!r}")
        versions.add(version)
    check(len(versions) == 1, f"the programs tell different versions: {sorted(versions)}")


def check_write_failures(env):
    """An answer that cannot be written (here: to a full disk) fails the program, which says
    so, and never ends with status 0."""
    if not os.path.exists("/dev/full"):
        return
    for argv in (["ostrell", "status"], ["ostrell", "index", "-n"], ["ostrell", "--help"],
                 ["veskal-query", "--print", "--predicate", "(Audio:Year>0)"],
                 ["veskal-query", "--print", "-0", "--predicate", "(Audio:Year>0)"],
                 ["veskal-query", "--help"], ["veskal-send", "--help"]):
        with open("/dev/full", "w") as full:
            done = subprocess.run(argv, env=env, stdout=full, stderr=subprocess.PIPE,
                                  stdin=subprocess.DEVNULL, timeout=TIMEOUT * 3)
        said = f"{argv[0]}: cannot write to standard output: No space left on device"
        check(done.returncode == 1 and said in done.stderr.decode("utf-8", "replace"),
              f"{' '.join(argv)} > /dev/full exited {done.returncode}: {done.stderr!r}")


def make_user(root, bin_dirs):
    """A private user whose PATH holds these folders and the system's, whose music folder
    is ~/Music, and whose browser is a stand-in."""
    user = Sandbox(root, path=bin_dirs)
    # Not made here: the generator fills the first user's; the others have none, so that
    # mp3veskal finds no volume without indexes.
    user.env["VESKAL_VOLUMES"] = os.path.join(user.home, "Music")
    stand_in = user.stand_in("browser.sh")
    os.makedirs(os.path.join(user.config, "mp3veskal"))
    with open(os.path.join(user.config, "mp3veskal/roster.conf"), "w") as f:
        f.write(f"application/x-vnd.Be-NPOS = exec:{stand_in} {user.records} %u\n")
    with open(os.path.join(user.config, "mp3veskal/mp3veskal.conf"), "w") as f:
        f.write("# the folders ostrell takes when given none\nmusic = ~/Music\n")
    return user


def processes_of(program_name, home):
    """(pid, executable, argv) of every process of the private user (its HOME) whose
    executable has that name; other tests on the machine run theirs."""
    found = []
    marker = b"HOME=" + os.fsencode(home)
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
            if os.path.basename(exe) != program_name:
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")[:-1]
        except OSError:
            continue
        found.append((int(pid), exe, [a.decode("utf-8", "replace") for a in argv]))
    return found


def query_opens(user, mp3veskal, expected, name, argv0=None):
    """Query on the offscreen display: the veskal-query started (which becomes the
    veskal-query-window of its installation, keeping its argv[0])."""
    before = {pid for pid, _, _ in processes_of("veskal-query-window", user.home)}
    program = Program(user, name, {"QT_QPA_PLATFORM": "offscreen"}, argv=[mp3veskal])
    try:
        program.wait_port()
        program.send("quer", "--predicate", "(Audio:Artist='*[bB]eat*')")

        def started():
            return [p for p in processes_of("veskal-query-window", user.home)
                    if p[0] not in before]
        if expected is None:
            # The application handles quit after quer, whose launch is over by then: a
            # veskal-query it started would be running.
            program.quit()
            check(not started(), f"{name}: a veskal-query was started: {started()}")
            return
        else:
            pid, exe, argv = wait_for(f"{name}: veskal-query to start", started)[0]
            os.kill(pid, signal.SIGTERM)
            query_file = os.path.join(user.config, "Orvane.MP3veskal.Query")
            prefix = os.path.dirname(os.path.dirname(expected))
            window = os.path.join(prefix, "libexec/mp3veskal/veskal-query-window")
            argv0 = argv0 or expected
            check(argv == [argv0, query_file] and exe == window,
                  f"{name}: started {exe} as {argv}, not {window} as {argv0} {query_file}")
        program.quit()
    finally:
        program.stop()


def window_run(user, root, display):
    """The window's class and About's Homepage, with real X input."""
    env = {"DISPLAY": display, "QT_QPA_PLATFORM": "xcb"}
    program = Program(user, "window", env, argv=[os.path.join(root, "bin/mp3veskal")])

    def x(*args):
        return xdotool(user.env, display, *args, expect_success=False)
    try:
        def shown():
            program.check_running()
            return x("search", "--onlyvisible", "--name", "^MP3 Veskal$")
        window = wait_for("the search window", shown)[0]
        # Both parts of WM_CLASS are the desktop entry's StartupWMClass.
        check(window in x("search", "--class", "^mp3veskal$") and
              window in x("search", "--classname", "^mp3veskal$"),
              "the window's class is not mp3veskal")
        # The icon is the window's too: found beside the installed program, as no icon theme
        # of this user holds it.
        props = x_output(user.env, display, "xprop", "-id", window, "_NET_WM_ICON")
        sizes = re.findall(r"Icon \((\d+) x (\d+)\)", props)
        check(("48", "48") in sizes, f"the window's icon has the sizes {sizes}:\n{props[:300]}")
        program.send("--window", "abou")
        alert = wait_for("the About alert",
                         lambda: [w for w in shown() if w != window])[0]
        x("windowfocus", "--sync", alert)
        # The focus starts on the last button, "Godspeed"; "Homepage" is before it.
        x("key", "shift+Tab")
        x("key", "space")
        got = user.take_record("the browser stand-in")
        manual = os.path.join(root, "share/doc/mp3veskal/manual.html")
        check(got == ["file://" + manual], f"About's Homepage opened {got}, not {manual}")
        program.quit()
    finally:
        program.stop()


def main():
    args = script_arguments(__doc__).parse_args()
    build = os.path.abspath(args.build)

    xvfb = None
    with ScratchFolder("veskal-install-", args.keep) as scratch:
        try:
            root = install(build, "/usr", os.path.join(scratch, "root"))
            local = install(build, os.path.join(scratch, "local"))
            validate(root, scratch)
            print("ok: installed with DESTDIR and with a prefix; the validators agree")

            bin_dir = os.path.join(root, "bin")
            user = make_user(os.path.join(scratch, "user"), [bin_dir])
            compare_man_pages(root, user.env)
            check_versions(user.env)
            print("ok: the man pages list the options of --help; every program tells its version")

            # The advice of the first-run alert, "run Ostrell", as a user follows it.
            out, _ = run(["sh", "-c", "command -v ostrell"], env=user.env)
            check(out.strip() == os.path.join(bin_dir, "ostrell"), f"ostrell on PATH is {out}")
            generator = os.path.join(build, "bench/generator/veskal-generate")
            run([generator, "--quiet", "--seed", "2", "20", os.path.join(user.home, "Music")])
            out, _ = run(["ostrell", "index"], env=user.env)
            check("the music folders of" in out, f"ostrell index took no music folder:\n{out}")
            out, _ = run(["veskal-query", "--print", "--predicate", "(Audio:Year>0)"], env=user.env)
            check(len(out.splitlines()) > 0, "veskal-query found none of the indexed files")
            check_write_failures(user.env)
            print("ok: an answer that cannot be written is a failure, said")

            query_opens(user, os.path.join(bin_dir, "mp3veskal"),
                        os.path.join(bin_dir, "veskal-query"), "beside")
            # Alone in a folder of its own: the veskal-query on PATH, and with none there,
            # none at all, never the build tree's.
            solo = os.path.join(scratch, "solo")
            os.makedirs(solo)
            shutil.copy2(os.path.join(bin_dir, "mp3veskal"), solo)
            on_path = make_user(os.path.join(scratch, "second/user"), [os.path.join(local, "bin")])
            query_opens(on_path, os.path.join(solo, "mp3veskal"),
                        os.path.join(local, "bin/veskal-query"), "on PATH", argv0="veskal-query")
            nowhere = make_user(os.path.join(scratch, "third/user"), [os.path.join(scratch, "empty")])
            shutil.copy2(os.path.join(bin_dir, "veskal-send"), solo)
            nowhere.env["PATH"] = solo + ":/usr/bin:/bin"
            query_opens(nowhere, os.path.join(solo, "mp3veskal"), None, "nowhere")
            print("ok: ostrell on PATH; Query opens the installed veskal-query")

            if not all(shutil.which(p) for p in ("Xvfb", "xdotool", "xprop")):
                print("skipped: Xvfb, xdotool or xprop is missing; the window part needs them")
                return SKIP
            xvfb = Xvfb()
            window_run(user, root, xvfb.display)
            print("ok: the window's class and icon, and About's installed manual")
            return 0
        finally:
            if xvfb is not None:
                xvfb.stop()
    return 1


if __name__ == "__main__":
    sys.exit(main())

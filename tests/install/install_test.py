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

import argparse
import gzip
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TIMEOUT = 60.0
SKIP = 77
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

STAND_IN = """#!/bin/sh
dir="$1"; shift
printf '%s\\0' "$@" > "$dir/.record.$$"
mv "$dir/.record.$$" "$dir/record.$$"
"""


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(0.02)


def run(argv, env=None, expect=0, stdin=subprocess.DEVNULL):
    done = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=stdin, timeout=TIMEOUT * 3)
    out = done.stdout.decode("utf-8", "replace")
    err = done.stderr.decode("utf-8", "replace")
    if expect is not None and done.returncode != expect:
        raise Failure(f"{' '.join(argv)} exited {done.returncode}, not {expect}\n{out}{err}")
    return out, err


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


class User:
    """A private home whose PATH holds the scratch root's programs and the system's."""

    def __init__(self, scratch, bin_dirs):
        self.root = os.path.join(scratch, "user")
        self.home = os.path.join(self.root, "home")
        self.config = os.path.join(self.home, ".config")
        self.records = os.path.join(self.root, "records")
        runtime = os.path.join(self.root, "runtime")
        for folder in (self.config, os.path.join(self.home, "Desktop"), self.records,
                       os.path.join(self.home, ".local/share"), runtime):
            os.makedirs(folder, exist_ok=True)
        os.chmod(runtime, 0o700)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                                 "XDG_DATA_DIRS", "XDG_MUSIC_DIR", "DESTDIR")}
        self.env.update({
            "HOME": self.home,
            "PATH": ":".join([*bin_dirs, "/usr/bin", "/bin"]),
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
            "XDG_DESKTOP_DIR": os.path.join(self.home, "Desktop"),
            "XDG_DATA_DIRS": os.path.join(self.root, "no-data-dirs"),
            "VESKAL_VOLUMES": os.path.join(self.home, "Music"),
            "LC_ALL": "C.UTF-8",
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.root, "no-bus"),
        })
        stand_in = os.path.join(self.root, "browser.sh")
        with open(stand_in, "w") as f:
            f.write(STAND_IN)
        os.chmod(stand_in, 0o755)
        os.makedirs(os.path.join(self.config, "mp3veskal"))
        with open(os.path.join(self.config, "mp3veskal/roster.conf"), "w") as f:
            f.write(f"application/x-vnd.Be-NPOS = exec:{stand_in} {self.records} %u\n")
        with open(os.path.join(self.config, "mp3veskal/mp3veskal.conf"), "w") as f:
            f.write("# the folders ostrell takes when given none\nmusic = ~/Music\n")

    def take_record(self, what):
        def probe():
            names = [n for n in os.listdir(self.records) if n.startswith("record.")]
            return names[0] if names else None
        path = os.path.join(self.records, wait_for(what, probe))
        with open(path, "rb") as f:
            data = f.read()
        os.unlink(path)
        return [a.decode("utf-8", "surrogateescape") for a in data.split(b"\0")[:-1]]


class Program:
    """One run of an installed mp3veskal."""

    def __init__(self, user, path, extra_env, name, args=()):
        self.user = user
        self.out_path = os.path.join(user.root, f"{name}.out")
        self.out = open(self.out_path, "wb")
        self.process = subprocess.Popen([path, *args], env=dict(user.env, **extra_env), stdout=self.out,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                        start_new_session=True)

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def send(self, *args, expect=0):
        return run(["veskal-send", *args], env=self.user.env, expect=expect)

    def wait_port(self):
        def probe():
            check(self.process.poll() is None,
                  f"mp3veskal ended with {self.process.returncode}:\n{self.output()}")
            done = subprocess.run(["veskal-send", "knck"], env=self.user.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return done.returncode == 0
        wait_for("mp3veskal's port", probe)

    def quit(self):
        self.send("quit")
        try:
            status = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure(f"mp3veskal did not end after quit:\n{self.output()}")
        check(status == 0, f"mp3veskal exited {status}:\n{self.output()}")

    def stop(self):
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        self.out.close()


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
    program = Program(user, mp3veskal, {"QT_QPA_PLATFORM": "offscreen"}, name)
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


class Xvfb:
    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        check(number.isdigit(), "Xvfb did not start")
        self.display = f":{number}"

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def window_run(user, root, display):
    """The window's class and About's Homepage, with real X input."""
    env = {"DISPLAY": display, "QT_QPA_PLATFORM": "xcb"}
    program = Program(user, os.path.join(root, "bin/mp3veskal"), env, "window")
    xenv = dict(user.env, DISPLAY=display)

    def xdotool(*args):
        done = subprocess.run(["xdotool", *args], env=xenv, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=TIMEOUT)
        return done.stdout.decode().split() if done.returncode == 0 else []
    try:
        def shown():
            check(program.process.poll() is None,
                  f"mp3veskal ended with {program.process.returncode}:\n{program.output()}")
            return xdotool("search", "--onlyvisible", "--name", "^MP3 Veskal$")
        window = wait_for("the search window", shown)[0]
        # Both parts of WM_CLASS are the desktop entry's StartupWMClass.
        check(window in xdotool("search", "--class", "^mp3veskal$") and
              window in xdotool("search", "--classname", "^mp3veskal$"),
              "the window's class is not mp3veskal")
        # The icon is the window's too: found beside the installed program, as no icon theme
        # of this user holds it.
        props = subprocess.run(["xprop", "-id", window, "_NET_WM_ICON"], env=xenv,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               timeout=TIMEOUT).stdout.decode("utf-8", "replace")
        sizes = re.findall(r"Icon \((\d+) x (\d+)\)", props)
        check(("48", "48") in sizes, f"the window's icon has the sizes {sizes}:\n{props[:300]}")
        program.send("--window", "abou")
        alert = wait_for("the About alert",
                         lambda: [w for w in shown() if w != window])[0]
        xdotool("windowfocus", "--sync", alert)
        # The focus starts on the last button, "Godspeed"; "Homepage" is before it.
        xdotool("key", "shift+Tab")
        xdotool("key", "space")
        got = user.take_record("the browser stand-in")
        manual = os.path.join(root, "share/doc/mp3veskal/manual.html")
        check(got == ["file://" + manual], f"About's Homepage opened {got}, not {manual}")
        program.quit()
    finally:
        program.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build folder")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    scratch = tempfile.mkdtemp(prefix="veskal-install-")
    xvfb = None
    try:
        root = install(build, "/usr", os.path.join(scratch, "root"))
        local = install(build, os.path.join(scratch, "local"))
        validate(root, scratch)
        print("ok: installed with DESTDIR and with a prefix; the validators agree")

        bin_dir = os.path.join(root, "bin")
        user = User(scratch, [bin_dir])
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
        on_path = User(os.path.join(scratch, "second"), [os.path.join(local, "bin")])
        query_opens(on_path, os.path.join(solo, "mp3veskal"),
                    os.path.join(local, "bin/veskal-query"), "on PATH", argv0="veskal-query")
        nowhere = User(os.path.join(scratch, "third"), [os.path.join(scratch, "empty")])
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
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"FAILED: {failure}\n(scratch folder kept in {scratch})", file=sys.stderr)
        args.keep = True
        return 1
    finally:
        if xvfb is not None:
            xvfb.stop()
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

"""What the end-to-end and install tests share: a user of their own, programs run as real
processes, waiting for a condition, and a private X display.

A test script imports it after putting this folder on sys.path:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    import harness

Nothing here sleeps for a fixed time to see that something does not happen: a negative
check gives the program one more input whose effect is awaited (a sentinel), and looks
once that effect is there.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TIMEOUT = 60.0  # seconds for any one step; generous for sanitizer builds
SKIP = 77  # the exit status CTest reads as "skipped"

# The programs of a build folder, by the name they are installed under.
BUILT = {
    "mp3veskal": "src/app/mp3veskal",
    "ostrell": "tools/ostrell/ostrell",
    "veskal-query": "tools/veskal-query/veskal-query",
    "veskal-send": "tools/veskal-send/veskal-send",
    "veskal-generate": "bench/generator/veskal-generate",
}

# Records its arguments, NUL-separated, and publishes them with one rename, so that a
# record seen by the test is always whole.
STAND_IN = """#!/bin/sh
dir="$1"; shift
printf '%s\\0' "$@" > "$dir/.record.$$"
mv "$dir/.record.$$" "$dir/record.$$"
"""


class Failure(Exception):
    pass


def script_arguments(doc):
    """The arguments every install script takes, the build folder and --keep; a script adds
    its own before it parses them."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build folder")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    return parser


class ScratchFolder:
    """The scratch folder of one run of a script, as the path `with` gives. It is removed when
    the run ends unless --keep asked to keep it. A Failure or a timeout ends the run: it is
    said, with where the folder is kept to look at, and the `with` ends without it, so that
    the script goes on to return 1."""

    def __init__(self, prefix, keep=False):
        self.path = tempfile.mkdtemp(prefix=prefix)
        self.keep = keep

    def __enter__(self):
        return self.path

    def __exit__(self, kind, failure, traceback):
        failed = kind is not None and issubclass(kind, (Failure, subprocess.TimeoutExpired))
        if failed:
            print(f"FAILED: {failure}\n(scratch folder kept in {self.path})", file=sys.stderr)
            self.keep = True
        if not self.keep:
            shutil.rmtree(self.path, ignore_errors=True)
        return failed


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout=TIMEOUT):
    """Polls probe until it gives a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(0.02)


def run(argv, env=None, expect=0, stdin=subprocess.DEVNULL, timeout=TIMEOUT * 3):
    """Runs a program to its end: its standard output and error. With expect set, any
    other exit status is a failure that shows both."""
    done = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=stdin, timeout=timeout)
    out = done.stdout.decode("utf-8", "replace")
    err = done.stderr.decode("utf-8", "replace")
    if expect is not None and done.returncode != expect:
        raise Failure(f"{' '.join(argv)} exited {done.returncode}, not {expect}\n{out}{err}")
    return out, err


def read_lines(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "surrogateescape").splitlines()


def exec_quote(argument):
    """An argument of a desktop entry's Exec line, quoted."""
    escaped = "".join("\\" + c if c in '"`$\\' else c for c in argument)
    return f'"{escaped}"'


class Sandbox:
    """A user of its own, laid out as on a desktop: root/home with its .config,
    .local/share, .local/state, .cache and Desktop, root/runtime (mode 0700, as a session
    makes it), and root/records for the stand-ins. Every XDG_ and VESKAL_ variable of the
    test's own environment is dropped, and so are the display and the session bus: the
    programs see only these folders, empty system data and config folders, the volumes
    given (folders below root, made here) and a PATH of the folders given before the
    system's /usr/bin and /bin.

    With a build folder, the built programs are run by their path; without, by their name
    on that PATH."""

    def __init__(self, root, build=None, volumes=(), path=()):
        self.root = root
        os.makedirs(root, exist_ok=True)
        self.bin = {}
        if build is not None:
            for name, relative in BUILT.items():
                program = os.path.join(build, relative)
                check(os.access(program, os.X_OK), f"{name} was not built: {program}")
                self.bin[name] = program
        self.home = self.mkdir("home")
        self.config = self.mkdir("home/.config")
        self.data = self.mkdir("home/.local/share")
        self.desktop = self.mkdir("home/Desktop")
        runtime = self.mkdir("runtime")
        os.chmod(runtime, 0o700)
        self.records = self.mkdir("records")
        self.volumes = [self.mkdir(v) for v in volumes]
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("XDG_", "VESKAL_", "QT_", "DBUS_"))
                    and k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DESTDIR",
                                  "DESKTOP_SESSION", "SESSION_MANAGER")}
        self.env.update({
            "HOME": self.home,
            "PATH": ":".join([*path, "/usr/bin", "/bin"]),
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data,
            "XDG_STATE_HOME": self.mkdir("home/.local/state"),
            "XDG_CACHE_HOME": self.mkdir("home/.cache"),
            "XDG_RUNTIME_DIR": runtime,
            "XDG_DESKTOP_DIR": self.desktop,
            "XDG_DATA_DIRS": self.mkdir("system/share"),
            "XDG_CONFIG_DIRS": self.mkdir("system/xdg"),
            "VESKAL_VOLUMES": ":".join(self.volumes),
            "LC_ALL": "C.UTF-8",
            # No session bus: without an address, libdbus forks to autolaunch one, and that
            # child can hang for good in a sanitizer build, holding Qt's start-up with it.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(root, "no-session-bus"),
        })

    def mkdir(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        return path

    def program(self, name):
        return self.bin.get(name, name)

    def run(self, name, *args, expect=0):
        """Runs one of the programs to its end in the sandbox: its exit status and output."""
        done = subprocess.run([self.program(name), *args], env=self.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=TIMEOUT * 5)
        out = done.stdout.decode("utf-8", "replace")
        if expect is not None and done.returncode != expect:
            raise Failure(f"{name} {' '.join(args)} exited {done.returncode}, not {expect}\n"
                          f"{out}{done.stderr.decode('utf-8', 'replace')}")
        return done.returncode, out

    def stand_in(self, name):
        """A program that records the arguments it gets (after the first, the records
        folder) in the records folder."""
        path = os.path.join(self.root, name)
        with open(path, "w") as f:
            f.write(STAND_IN)
        os.chmod(path, 0o755)
        return path

    def take_record(self, what):
        """Waits for one stand-in's record, removes it and returns its arguments."""
        def probe():
            names = [n for n in os.listdir(self.records) if n.startswith("record.")]
            return names[0] if names else None
        path = os.path.join(self.records, wait_for(what, probe))
        with open(path, "rb") as f:
            data = f.read()
        os.unlink(path)
        return [a.decode("utf-8", "surrogateescape") for a in data.split(b"\0")[:-1]]

    def check_no_record(self):
        left = os.listdir(self.records)
        check(not left, f"a stand-in was started once too often: {left}")


class Program:
    """One run of a program in the sandbox, in a session of its own, its standard output
    and error kept in root/<name>.out."""

    def __init__(self, box, name, extra_env=None, argv=None):
        self.box = box
        self.name = name
        self.out_path = os.path.join(box.root, f"{name}.out")
        self.out = open(self.out_path, "wb")
        self.process = subprocess.Popen(argv or [box.program("mp3veskal")],
                                        env=dict(box.env, **(extra_env or {})),
                                        stdout=self.out, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, start_new_session=True)

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def check_running(self):
        check(self.process.poll() is None,
              f"{self.name}: ended with {self.process.returncode}:\n{self.output()}")

    def send(self, *args, expect=0):
        return self.box.run("veskal-send", *args, expect=expect)

    def wait_port(self):
        # An unknown code is dropped by the application: a harmless knock on its port.
        def probe():
            self.check_running()
            return self.send("knck", expect=None)[0] == 0
        wait_for(f"{self.name}: mp3veskal's port", probe)

    def wait_end(self):
        try:
            status = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure(f"{self.name}: did not end:\n{self.output()}")
        self.out.close()
        check(status == 0, f"{self.name}: exited {status}:\n{self.output()}")

    def quit(self):
        self.send("quit")
        self.wait_end()

    def stop(self):
        """Ends what is left of the run: the program and anything it started."""
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        self.out.close()


class Xvfb:
    """A private X server on a display number of its own; usable with `with`."""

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

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.stop()


def xdotool(env, display, *args, expect_success=True):
    """xdotool on the display (through XTEST when no --window is given): the words it
    printed."""
    done = subprocess.run(["xdotool", *args], env=dict(env, DISPLAY=display),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    check(done.returncode == 0 or not expect_success,
          f"xdotool {' '.join(args)} failed: {done.stderr!r}")
    return done.stdout.decode().split() if done.returncode == 0 else []


def x_output(env, display, *argv):
    """What an X client (xprop, xwininfo) prints about the display."""
    return subprocess.run(list(argv), env=dict(env, DISPLAY=display), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=TIMEOUT).stdout.decode(
                              "utf-8", "replace")


def move_pointer(env, display, x, y):
    """Moves the pointer there through XTEST and waits until it is there. xdotool's
    `mousemove --sync` waits for the pointer to leave where it was, which takes its whole
    timeout when it is there already: that move is left out."""
    where = dict(line.partition("=")[::2]
                 for line in xdotool(env, display, "getmouselocation", "--shell"))
    if (int(where["X"]), int(where["Y"])) != (int(x), int(y)):
        xdotool(env, display, "mousemove", "--sync", str(x), str(y))

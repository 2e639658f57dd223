"""GNOME's Tracker 3 and KDE's Baloo as peers of indexing and of the three searches.

Each runs in a private D-Bus session (dbus-run-session) with its own HOME and XDG folders in
the work folder, so that nothing of the user's own index or settings is read or changed.

Tracker ignores an index root under the temporary directory: the library must lie outside
/tmp (the harness's work folder is in /var/tmp or given with --work), and TMPDIR points into
the work folder. Its settings are given through GLib's keyfile backend.

Baloo stops its content indexer while the session's power manager says the machine saves
power, and with no power manager it assumes so: a stand-in (power_service.py) answers that
the machine is on mains. Baloo also indexes in small batches on a timer while it thinks the
user is present; it learns that the user is away from KIdleTime, which has no backend with
the offscreen platform used here, so what is measured is the mode with the user present.
"""
import os
import subprocess
import time
import urllib.parse

import measure
from measure import Figure

TRACKER = "Tracker 3"
BALOO = "Baloo"
TRACKER_SERVICE = "org.freedesktop.Tracker3.Miner.Files"
TRACKER_MINER = "/usr/libexec/tracker-miner-fs-3"
POWER_SERVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "power_service.py")

# The three searches in each one's own language, by the harness's keys.
TRACKER_QUERIES = {
    "artist": 'SELECT DISTINCT ?url WHERE { ?s a nmm:MusicPiece ; nie:isStoredAs ?url ; '
              'nmm:artist ?a . ?a nmm:artistName ?n . FILTER(CONTAINS(LCASE(?n), "beat")) }',
    "year": 'SELECT DISTINCT ?url WHERE { ?s a nmm:MusicPiece ; nie:isStoredAs ?url ; '
            'nie:contentCreated ?d . FILTER(?d >= "1990-01-01T00:00:00Z"^^xsd:dateTime && '
            '?d < "2000-01-01T00:00:00Z"^^xsd:dateTime) }',
    "name": 'SELECT DISTINCT ?url WHERE { ?f a nfo:FileDataObject ; nfo:fileName ?n ; '
            'nie:url ?url . FILTER(REGEX(?n, "\\\\.mp3$", "i")) }',
}
BALOO_QUERIES = {
    "artist": ["artist:beat"],
    "year": ["releaseYear>=1990 releaseYear<=1999"],
    "name": ["filename:mp3"],
}


class Session:
    """A private session bus: dbus-run-session runs a child that prints the bus address and
    waits for its standard input to close; closing it ends the bus."""

    def __init__(self, env):
        waiter = ("import os, sys\nprint(os.environ['DBUS_SESSION_BUS_ADDRESS'], flush=True)\n"
                  "sys.stdin.read()\n")
        self.process = subprocess.Popen(["dbus-run-session", "--", "/usr/bin/python3", "-c",
                                         waiter], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        address = self.process.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("dbus-run-session gave no bus address")
        self.env = dict(env, DBUS_SESSION_BUS_ADDRESS=address)
        self.children = []

    def spawn(self, argv, **kwargs):
        child = subprocess.Popen(argv, env=self.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True, **kwargs)
        self.children.append(child)
        return child

    def close(self):
        for child in reversed(self.children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
        self.children = []
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def private_env(base, root):
    home = os.path.join(root, "home")
    env = {k: v for k, v in base.items() if not k.startswith(("XDG_", "DBUS_", "VESKAL_"))}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_RUNTIME_DIR=os.path.join(root, "runtime"), TMPDIR=os.path.join(root, "tmp"),
               LC_ALL="C.UTF-8")
    for key in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                "TMPDIR"):
        os.makedirs(env[key], mode=0o700, exist_ok=True)
    return env


def tracker_checker(truth):
    """tracker3 sparql prints "Results:" and then one file:// URL a line, indented."""

    def check(stdout_path):
        with open(stdout_path, "rb") as out:
            lines = [urllib.parse.unquote_to_bytes(line.strip()[len(b"file://"):])
                     for line in out.read().splitlines() if line.strip().startswith(b"file://")]
        return measure.compare_paths(lines, truth)

    return check


def baloo_checker(truth):
    """baloosearch prints one path a line and then "Elapsed: ... msecs"."""

    def check(stdout_path):
        with open(stdout_path, "rb") as out:
            lines = [line for line in out.read().splitlines()
                     if line.startswith(b"/")]
        return measure.compare_paths(lines, truth)

    return check


def wait_for(predicate, limit, interval=0.5):
    """Polls `predicate()` until it is true; the time it took, or None past `limit`."""
    started = time.monotonic()
    while time.monotonic() - started < limit:
        if predicate():
            return time.monotonic() - started
        time.sleep(interval)
    return None


class Peer:
    """Indexes the library once, then answers the searches from its running daemon."""

    system = ""

    def __init__(self, size, limit):
        self.size = size
        self.limit = limit
        self.root = os.path.join(size.work, self.system.split()[0].lower())
        measure.remove(self.root)
        os.makedirs(self.root)
        self.env = private_env(size.peer_env, self.root)
        self.session = None
        self.indexed = False

    def close(self):
        if self.session:
            self.session.close()
            self.session = None


class Tracker(Peer):
    system = TRACKER

    def configure(self):
        settings = os.path.join(self.env["XDG_CONFIG_HOME"], "glib-2.0/settings")
        os.makedirs(settings, exist_ok=True)
        # The schema's path is still that of Tracker 2.
        with open(os.path.join(settings, "keyfile"), "w") as conf:
            conf.write(f"""[org/freedesktop/tracker/miner/files]
index-recursive-directories=['{self.size.music}']
index-single-directories=@as []
index-removable-devices=false
index-optical-discs=false
index-applications=false
enable-monitors=false
throttle=0
initial-sleep=0
index-on-battery=true
index-on-battery-first-time=true
low-disk-space-limit=-1
""")
        self.env["GSETTINGS_BACKEND"] = "keyfile"

    def query(self, sparql):
        return ["tracker3", "sparql", "--dbus-service", TRACKER_SERVICE, "-q", sparql]

    def music_count(self):
        out = subprocess.run(self.query("SELECT (COUNT(?s) AS ?c) WHERE { ?s a nmm:MusicPiece }"),
                             env=self.session.env, capture_output=True, text=True).stdout
        words = out.split()
        return int(words[-1]) if words and words[-1].isdigit() else 0

    def index(self):
        """From an empty index to every file's tags in it: the miner crawls, the extractor
        (started by the miner through the bus) reads the tags."""
        self.configure()
        self.session = Session(self.env)
        load = measure.load_average()
        started = time.monotonic()
        self.session.spawn([TRACKER_MINER, "--initial-sleep", "0"])
        took = wait_for(lambda: self.music_count() >= self.size.count, self.limit)
        label = "tracker-miner-fs-3 and tracker-extract-3, empty index to every file's tags"
        if took is None:
            fig = Figure("Indexing", TRACKER, label, valid=False,
                         note=f"not finished within {self.limit / 60:.0f} min "
                              f"({self.music_count()} of {self.size.count} files)")
        else:
            fig = Figure("Indexing", TRACKER, label, times=[time.monotonic() - started],
                         load=load)
            fig.note = "one run; polled every 0.5 s"
            self.indexed = True
        self.size.add(fig)

    def search(self, search, truth, out, cold):
        self.size.searched(self.system, self.query(TRACKER_QUERIES[search["key"]]),
                           f"tracker3 sparql ({search['key']} query on the miner's endpoint)",
                           search, out, tracker_checker(truth), self.session.env, cold)


class Baloo(Peer):
    system = BALOO

    def configure(self):
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "baloofilerc"), "w") as conf:
            conf.write(f"""[General]
folders[$e]={self.size.music}/
exclude folders[$e]=
only basic indexing=false
index hidden folders=false

[Basic Settings]
Indexing-Enabled=true
""")
        self.env["QT_QPA_PLATFORM"] = "offscreen"

    def status(self):
        return subprocess.run(["balooctl", "status"], env=self.session.env,
                              capture_output=True, text=True).stdout

    def done(self, files):
        """Every file of the library seen (balooctl counts folders with the files) and
        none left waiting for its content."""
        text = self.status()
        fields = {key.strip(): value.strip().replace(",", "") for key, _, value in
                  (line.partition(":") for line in text.splitlines())}
        indexed = fields.get("Total files indexed", "0")
        waiting = fields.get("Files waiting for content indexing", "1")
        state = fields.get("Indexer state", "")
        return indexed.isdigit() and int(indexed) >= files and waiting == "0" and \
            state.startswith("Idle")

    def index(self):
        self.configure()
        self.session = Session(self.env)
        power = self.session.spawn(["/usr/bin/python3", POWER_SERVICE], stdin=subprocess.PIPE)
        files = sum(len(names) for _, _, names in os.walk(self.size.music))
        time.sleep(1.0)  # the stand-in owns its name before Baloo asks
        if power.poll() is not None:
            self.size.add(Figure("Indexing", BALOO, "baloo_file", valid=False,
                                 note="the power-manager stand-in did not start"))
            return
        load = measure.load_average()
        started = time.monotonic()
        self.session.spawn(["baloo_file"])
        took = wait_for(lambda: self.done(files), self.limit, interval=1.0)
        label = "baloo_file, empty index to every file's content indexed (user present)"
        if took is None:
            last = " ".join(self.status().split())[:160]
            fig = Figure("Indexing", BALOO, label, valid=False,
                         note=f"not finished within {self.limit / 60:.0f} min ({last})")
        else:
            fig = Figure("Indexing", BALOO, label, times=[time.monotonic() - started], load=load)
            fig.note = "one run; polled every second"
            self.indexed = True
        self.size.add(fig)

    def search(self, search, truth, out, cold):
        argv = ["baloosearch", *BALOO_QUERIES[search["key"]]]
        self.size.searched(self.system, argv, " ".join(argv), search, out, baloo_checker(truth),
                           self.session.env, cold)

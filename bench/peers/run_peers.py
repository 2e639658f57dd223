"""MP3 Veskal against beets, MPD (with mpc), plocate and find, side by side.

For each library size it generates a library with veskal-generate, indexes it with
ostrell and with each peer, runs the three benchmark searches with each of them, checks
every answer against the generator's ground truth, writes a playlist of all matches,
times the program's start to its window, and writes BENCHMARKS.md. Run it through
bench/run-peers.sh, which installs the peers and builds the Release binaries first.

Every peer runs on private state in the work folder: beets with its own BEETSDIR, MPD with
its own configuration, bound to 127.0.0.1 on a free port and stopped at the end, plocate
with its own database. Nothing of the user's own set-up is read or changed.
"""
import argparse
import dataclasses
import datetime
import json
import os
import platform
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import desktop_indexers
import measure
import report
import window
from measure import Figure, remove

OURS = "MP3 Veskal"
SEED = "1"
MPD_FIRST_BUILD_LIMIT = 1800.0  # seconds
COLD = ", cold (page cache dropped before each run)"

IN_PROCESS_PARTS = ["storage", "delivery", "ostrell", "window"]

# plocate with the database a system's updatedb makes by default, which checks that each
# answer's folders can be searched by the user.
PLOCATE_CHECKING = "plocate (visibility checked)"

# The three searches: the predicate that the window's builder writes, and each peer's
# own way of asking the same question.
SEARCHES = [
    {
        "key": "artist",
        "title": 'Search: artist contains "beat" (any case)',
        "truth": "artist-beat.txt",
        "predicate": "(Audio:Artist='*[bB][eE][aA][tT]*')",
        "beets": "artist:beat",
        "mpd": ["artist", "beat"],
    },
    {
        "key": "year",
        "title": "Search: year 1990 to 1999",
        "truth": "year-1990s.txt",
        "predicate": "(Audio:Year>=1990)&&(Audio:Year<=1999)",
        "beets": "year:1990..1999",
        "mpd": ["(date =~ '^199[0-9]')"],
    },
    {
        "key": "name",
        "title": 'Search: file name ends with ".mp3" (any case)',
        "truth": "name-mp3.txt",
        "predicate": "(name='*.[mM][pP]3')",
        "beets": r"path::\.[mM][pP]3$",
        "mpd": [r"(file =~ '\.[mM][pP]3$')"],
    },
]


def settle(tree, seconds=1.1):
    """Waits until every change time in `tree` is more than `seconds` old."""
    newest = 0
    for folder, _, files in os.walk(tree):
        for name in [None, *files]:
            path = folder if name is None else os.path.join(folder, name)
            try:
                newest = max(newest, os.lstat(path).st_ctime_ns)
            except OSError:
                pass
    wait = newest / 1e9 + seconds - time.time()
    if wait > 0:
        time.sleep(wait)


def log(text):
    stamp = datetime.datetime.now().strftime("%H:%M:%S")
    print(f"[{stamp}] {text}", file=sys.stderr, flush=True)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Programs:
    """Our binaries in the build folder; a missing one is reported, not fatal."""

    def __init__(self, build):
        self.generator = os.path.join(build, "bench/generator/veskal-generate")
        self.ostrell = os.path.join(build, "tools/ostrell/ostrell")
        self.query = os.path.join(build, "tools/veskal-query/veskal-query")
        self.app = os.path.join(build, "src/app/mp3veskal")
        self.play_all = os.path.join(build, "bench/delivery/bench_play_all")
        self.snapshot_build = os.path.join(build, "bench/storage/snapshot_build")
        # The in-process figures: searches, the play command and the playlist, indexing,
        # the window. The other benchmark programs measure parts too small to set beside
        # a peer.
        bench_dir = os.path.join(build, "bench")
        self.benchmarks = []
        for part in IN_PROCESS_PARTS:
            folder = os.path.join(bench_dir, part)
            if not os.path.isdir(folder):
                continue
            for name in sorted(os.listdir(folder)):
                path = os.path.join(folder, name)
                # bench_play_all times a whole Play on the library of a size, and
                # snapshot_build the load of a store it is given: not run here, where
                # no library is indexed.
                if path in (self.play_all, self.snapshot_build):
                    continue
                if os.path.isfile(path) and os.access(path, os.X_OK):
                    self.benchmarks.append(path)

    @staticmethod
    def have(path):
        return os.access(path, os.X_OK)


class Mpd:
    """A private MPD: own configuration, 127.0.0.1 only, stopped by stop()."""

    def __init__(self, work, music):
        self.dir = os.path.join(work, "mpd")
        os.makedirs(os.path.join(self.dir, "playlists"), exist_ok=True)
        self.port = free_port()
        self.config = os.path.join(self.dir, "mpd.conf")
        # The output buffer and queue limits are raised so that a search or a queue of
        # the whole library fits; with the defaults MPD refuses either at 100,000 songs.
        with open(self.config, "w") as conf:
            conf.write(f'''music_directory "{music}"
playlist_directory "{self.dir}/playlists"
db_file "{self.dir}/database"
log_file "{self.dir}/log"
log_level "warning"
bind_to_address "127.0.0.1"
port "{self.port}"
auto_update "no"
zeroconf_enabled "no"
max_output_buffer_size "1048576"
max_playlist_length "4000000"
audio_output {{
    type "null"
    name "bench"
}}
''')
        self.env = dict(os.environ, MPD_HOST="127.0.0.1", MPD_PORT=str(self.port))
        self.process = None

    def start(self, limit):
        self.process = subprocess.Popen(["mpd", "--no-daemon", self.config],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        stdin=subprocess.DEVNULL, start_new_session=True)
        started = time.monotonic()
        while time.monotonic() - started < limit:
            if self.process.poll() is not None:
                raise RuntimeError(f"mpd ended at start; see {self.dir}/log")
            status = subprocess.run(["mpc", "status"], env=self.env, capture_output=True)
            if status.returncode == 0 and b"Updating DB" not in status.stdout:
                return True
            time.sleep(0.2)
        return False

    def peak_kb(self):
        try:
            with open(f"/proc/{self.process.pid}/status") as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None


class Size:
    """Everything measured on one library size."""

    def __init__(self, args, programs, count):
        self.args = args
        self.programs = programs
        self.count = count
        self.limit = measure.TIME_LIMIT if count >= 1_000_000 else 4 * 3600.0
        self.work = os.path.join(args.work, str(count))
        remove(self.work)
        os.makedirs(self.work)
        self.music = os.path.join(self.work, "music")
        self.truth = os.path.join(self.work, "music.truth")
        self.out = os.path.join(self.work, "out")
        os.makedirs(self.out)
        home = os.path.join(self.work, "home")
        self.desktop = os.path.join(home, "Desktop")
        self.data = os.path.join(home, ".local/share")
        for folder in (self.desktop, self.data, os.path.join(home, ".config")):
            os.makedirs(folder)
        base = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "VESKAL_"))}
        self.env = dict(base, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_DATA_HOME=self.data, XDG_DESKTOP_DIR=self.desktop,
                        VESKAL_VOLUMES=self.music, LC_ALL="C.UTF-8")
        self.peer_env = dict(base, HOME=home, LC_ALL="C.UTF-8",
                             BEETSDIR=os.path.join(self.work, "beets"))
        self.figures = []
        self.matches = {}
        self.image_kb = 0
        self.plocate_indexed = None
        self.plocate_checking = None
        self.pending = []  # the figures of the search being measured (see settle)

    def add(self, figure):
        self.figures.append(figure)
        if figure.valid:
            shown = f"median {report.seconds(figure.median)}"
        else:
            shown = figure.note
        log(f"  {figure.system}: {figure.label}: {shown}")
        return figure

    def run(self, argv, figure, runs, **kwargs):
        saved = measure.TIME_LIMIT
        measure.TIME_LIMIT = self.limit
        try:
            return self.add(measure.measure(figure, argv, **kwargs, runs=runs))
        finally:
            measure.TIME_LIMIT = saved

    def generate(self):
        remove(self.music)
        remove(self.truth)
        subprocess.run([self.programs.generator, "--quiet", "--seed", SEED, "--truth",
                        self.truth, str(self.count), self.music], check=True,
                       stdout=subprocess.DEVNULL)

    def skipped(self, name):
        return name in self.args.skip

    # -- indexing ------------------------------------------------------------------------

    def index_ours(self):
        section = "Indexing"
        if not Programs.have(self.programs.ostrell):
            self.add(Figure(section, OURS, "ostrell index (fresh tree)", valid=False,
                            note="ostrell is not built"))
            return False
        store = os.path.join(self.data, "mp3veskal")

        def fresh():
            self.generate()
            remove(store)

        argv = [self.programs.ostrell, "index", self.music]
        # A million files take minutes to make again: one fresh run there.
        self.run(argv, Figure(section, OURS, "ostrell index (fresh tree, empty store)"),
                 runs=1 if self.count >= 1_000_000 else 3, env=self.env, prepare=fresh,
                 budget=120)
        if not os.path.isdir(self.music):
            self.generate()
        # As a later run finds it: a folder changed within the last second is read again by
        # every search (its change time could still move within the same tick), so the runs
        # that find the tree unchanged come once the tree has settled, as they would after the
        # music was copied a while before. The first of them then stamps every folder.
        settle(self.music)
        fig = self.run(argv, Figure(section, OURS, "ostrell index (unchanged tree)"), runs=5,
                       env=self.env, budget=60)
        return fig.valid

    def index_beets(self):
        section = "Indexing"
        beets = os.path.join(self.work, "beets")
        os.makedirs(os.path.join(beets, "playlists"), exist_ok=True)
        with open(os.path.join(beets, "config.yaml"), "w") as conf:
            conf.write(f'''directory: {json.dumps(self.music)}
library: {json.dumps(os.path.join(beets, "library.db"))}
plugins: []
import:
  copy: no
  move: no
  write: no
  autotag: no
  quiet: yes
  incremental: no
  log: {json.dumps(os.path.join(beets, "import.log"))}
''')
        with open(os.path.join(beets, "playlist.yaml"), "w") as conf:
            conf.write(f'''plugins: [smartplaylist]
smartplaylist:
  playlist_dir: {json.dumps(os.path.join(beets, "playlists"))}
  relative_to: null
  auto: no
  playlists:
    - name: all.m3u
      query: {json.dumps(SEARCHES[2]["beets"])}
''')

        def clean():
            remove(os.path.join(beets, "library.db"))

        fig = self.run(["beet", "import", "-A", "-C", "-W", "-q", self.music],
                       Figure(section, "beets", "beet import -A -C -W (fresh library)"),
                       runs=3, env=self.peer_env, prepare=clean, budget=240)
        if not fig.valid:
            return False
        count = subprocess.run(["beet", "stats"], env=self.peer_env, capture_output=True,
                               text=True).stdout
        if f"Tracks: {self.count}" not in count:
            fig.valid = False
            fig.note = "wrong answer: " + " ".join(count.split()[:4])
        return fig.valid

    def index_mpd(self, mpd):
        section = "Indexing"
        started = time.monotonic()
        # MPD's first build of a million files takes over ten minutes here: it is given
        # half an hour before it counts as not finished.
        limit = max(self.limit, MPD_FIRST_BUILD_LIMIT)
        if not mpd.start(limit):
            self.add(Figure(section, "MPD", "mpd first database build", valid=False,
                            note=f"did not finish within {limit / 60:.0f} min"))
            return False
        built = time.monotonic() - started
        log(f"  MPD: first database build at start: {built:.1f} s")
        first = Figure(section, "MPD", "mpd first database build (at its start)",
                       times=[built], load=measure.load_average())
        self.add(first)
        if self.count >= 1_000_000:
            # The first build is the full scan; a second one would take as long again.
            rescan = first
        else:
            rescan = self.run(["mpc", "-q", "-w", "rescan"],
                              Figure(section, "MPD", "mpc --wait rescan (full rescan)"),
                              runs=3, env=mpd.env, budget=120)
        self.run(["mpc", "-q", "-w", "update"],
                 Figure(section, "MPD", "mpc --wait update (nothing changed)"), runs=5,
                 env=mpd.env, budget=60)
        songs = subprocess.run(["mpc", "stats"], env=mpd.env, capture_output=True,
                               text=True).stdout
        if f"Songs: {self.count}" not in " ".join(songs.split()):
            rescan.valid = False
            rescan.note = "wrong answer: " + " ".join(songs.split()[4:6])
        return rescan.valid

    def index_plocate(self):
        self.plocate_indexed = self.run(["updatedb", "-l", "0", "-U", self.music, "-o",
                  os.path.join(self.work, "plocate.db"), "--prunepaths", "", "--prunenames",
                  "", "--prunefs", ""],
                 Figure("Indexing", "plocate", "updatedb (file names only)"), runs=5,
                 env=self.peer_env, budget=60)
        if not self.plocate_indexed.valid and "ulimit -n" in self.plocate_indexed.note:
            # updatedb opens every folder of a level at once; where the machine allows fewer
            # open files than the library has folders side by side, the same database is
            # made by plocate's own builder from the list of every path.
            listing = os.path.join(self.work, "plocate-paths.txt")
            self.plocate_indexed = self.run(
                [["find", self.music, "-fprint", listing],
                 ["plocate-build", "-p", "-l", "no", listing,
                  os.path.join(self.work, "plocate.db")]],
                Figure("Indexing", "plocate", "find -fprint LIST && plocate-build -p LIST "
                       "(updatedb needs more open files than this machine allows)"), runs=5,
                env=self.peer_env, budget=60)
        # updatedb's default (-l yes), as a system's nightly run makes the database: each
        # answer's folders are checked to be searchable by the user, as ours are checked to
        # be there. Made once, from the list of every path; only its searches are timed.
        self.plocate_checking = None
        listing = os.path.join(self.work, "plocate-paths.txt")
        checking = os.path.join(self.work, "plocate-checking.db")
        # The list the database that checks nothing was built from, where it was.
        listed = os.path.exists(listing) or subprocess.run(
            ["find", self.music, "-fprint", listing], env=self.peer_env,
            stderr=subprocess.DEVNULL).returncode == 0
        made = listed and subprocess.run(
            ["plocate-build", "-p", "-l", "yes", listing, checking], env=self.peer_env,
            stderr=subprocess.DEVNULL).returncode == 0
        if made:
            self.plocate_checking = checking

    def index_desktop(self):
        """Tracker and Baloo, each indexing the library in its own private session; those
        that finished answer the searches from their running daemons."""
        peers = []
        for cls, command, key in ((desktop_indexers.Tracker, "tracker3", "tracker"),
                                  (desktop_indexers.Baloo, "baloo_file", "baloo")):
            if self.skipped(key):
                continue
            if not shutil.which(command):
                self.add(Figure("Indexing", cls.system, command, valid=False,
                                note="not installed (bench/peers/packages.txt)"))
                continue
            limit = self.args.desktop_limit
            largest = getattr(self.args, f"{key}_max")
            if self.count > largest:
                self.add(Figure("Indexing", cls.system, command, valid=False,
                                note=f"not run above {largest:,} files (--{key}-max)"))
                continue
            peer = cls(self, limit)
            peers.append(peer)
            try:
                peer.index()
            except (OSError, RuntimeError) as error:
                self.add(Figure("Indexing", cls.system, command, valid=False,
                                note=f"failed: {error}"))
            if not peer.indexed:
                peer.close()
        return peers

    # -- searches ------------------------------------------------------------------------

    def searched(self, system, argv, label, search, out, check, env, cold):
        """One peer's figure of one search, measured with the others of that search by
        settle(): warm (10 runs after one) or cold (5 runs)."""
        section = search["title"] + (COLD if cold else "")
        figure = Figure(section, system, label)
        self.pending.append(measure.Entrant(figure, argv, env, check, out, budget=30))
        return figure

    def settle(self, cold, after=()):
        """Measures the pending figures of one search, each run of each program in turn
        (see measure.measure_together), then adds them; `after` runs once they are taken."""
        saved = measure.TIME_LIMIT
        measure.TIME_LIMIT = self.limit
        try:
            measure.measure_together(self.pending, runs=5 if cold else 10,
                                     warmup=0 if cold else 1, cold=cold)
        finally:
            measure.TIME_LIMIT = saved
        for step in after:
            step()
        for entrant in self.pending:
            self.add(entrant.figure)
        self.pending = []

    def search(self, have_ours, have_beets, mpd, desktop, cold=False):
        music = self.music.encode() + b"/"
        for search in SEARCHES:
            truth = os.path.join(self.truth, search["truth"])
            out = os.path.join(self.out, f"{search['key']}.txt")

            def one(system, argv, label, env, check=measure.path_checker(truth)):
                return self.searched(system, argv, label, search, out, check, env, cold)

            if have_ours:
                one(OURS, [self.programs.query, "--print", "--predicate", search["predicate"]],
                    "veskal-query --print --predicate (whole process)", self.env)
            if have_beets and not cold:
                one("beets", ["beet", "ls", "-f", "$path", search["beets"]],
                    f"beet ls -f '$path' {search['beets']}", self.peer_env)
            after = []
            if mpd:
                fig = one("MPD", ["mpc", "search", "-f", "%file%", *search["mpd"]],
                          "mpc search " + " ".join(search["mpd"]), mpd.env,
                          check=measure.path_checker(truth, prefix=music))

                def daemon_peak(fig=fig):
                    fig.peak_kb = mpd.peak_kb()
                    fig.daemon = True

                after.append(daemon_peak)
            for peer in desktop:
                if peer.indexed:
                    peer.search(search, truth, out, cold)
            if search["key"] != "name":
                self.settle(cold, after)
                continue
            if not self.skipped("plocate") and not self.plocate_indexed.valid:
                self.add(Figure(search["title"] + (COLD if cold else ""), "plocate",
                                r"plocate -i -r '\.mp3$'", valid=False,
                                note="not run: updatedb made no database (see Indexing)"))
            elif not self.skipped("plocate"):
                one("plocate", ["plocate", "-d", os.path.join(self.work, "plocate.db"), "-i",
                                "-r", r"\.mp3$"], r"plocate -i -r '\.mp3$'", self.peer_env)
            if not self.skipped("plocate") and self.plocate_checking:
                one(PLOCATE_CHECKING, ["plocate", "-d", self.plocate_checking, "-i", "-r",
                                       r"\.mp3$"],
                    r"plocate -i -r '\.mp3$', database made with updatedb's default -l yes",
                    self.peer_env)
            if not self.skipped("find"):
                one("find", ["find", self.music, "-type", "f", "-iname", "*.mp3"],
                    "find -type f -iname '*.mp3'", self.peer_env)
            self.settle(cold, after)

    # -- playlists -----------------------------------------------------------------------

    def playlists(self, have_ours, have_beets, mpd, cold=False):
        """The playlist of every match, written by each program, its runs taken in turn
        with the others' (see settle)."""
        section = "Playlist of all matches (file name ends with .mp3)" + (COLD if cold else "")
        truth = os.path.join(self.truth, SEARCHES[2]["truth"])
        after = []

        def one(system, argv, label, env, check, prepare=None):
            figure = Figure(section, system, label)
            self.pending.append(measure.Entrant(figure, argv, env, check, prepare=prepare,
                                                budget=30))
            return figure

        if have_ours:
            playlist = os.path.join(self.desktop, "veskal.m3u")
            one(OURS, [self.programs.query, "--print", "--predicate", SEARCHES[2]["predicate"]],
                "veskal-query --print --predicate > playlist", self.env,
                measure.path_checker(truth))
            self.pending[-1].stdout_path = playlist
        if have_beets and not cold:
            playlist = os.path.join(self.work, "beets/playlists/all.m3u")
            one("beets", ["beet", "-c", os.path.join(self.work, "beets/playlist.yaml"),
                          "splupdate"], "beet splupdate (smartplaylist plugin)", self.peer_env,
                lambda _, playlist=playlist: measure.path_checker(truth)(playlist))
        if mpd:
            playlist = os.path.join(mpd.dir, "playlists/bench.m3u")

            def empty_queue(playlist=playlist):
                subprocess.run(["mpc", "-q", "clear"], env=mpd.env, check=True)
                remove(playlist)

            fig = one("MPD", [["mpc", "-q", "searchadd", *SEARCHES[2]["mpd"]],
                              ["mpc", "-q", "save", "bench"]],
                      "mpc searchadd ... && mpc save", mpd.env,
                      lambda _, playlist=playlist: measure.path_checker(
                          truth, prefix=self.music.encode() + b"/")(playlist),
                      prepare=empty_queue)

            def daemon_peak(fig=fig):
                fig.peak_kb = mpd.peak_kb()
                fig.daemon = True

            after.append(daemon_peak)
        if not self.skipped("find"):
            playlist = os.path.join(self.work, "find.m3u")
            one("find", ["find", self.music, "-type", "f", "-iname", "*.mp3", "-fprint",
                         playlist], "find -iname '*.mp3' -fprint playlist", self.peer_env,
                lambda _, playlist=playlist: measure.path_checker(truth)(playlist))
        self.settle(cold, after)

    # -- the window ----------------------------------------------------------------------

    def start_to_window(self, xserver, have_ours):
        section = "Start to window shown"
        label = "mp3veskal started to its window mapped (Xvfb)"
        if not Programs.have(self.programs.app):
            self.add(Figure(section, OURS, label, valid=False, note="mp3veskal is not built"))
            return
        if not have_ours:
            self.add(Figure(section, OURS, label, valid=False,
                            note="no index: ostrell did not run"))
            return
        fig = Figure(section, OURS, label)
        for run in range(11):
            shown, peak, ended = window.time_to_window([self.programs.app], self.env,
                                                       xserver.display, "MP3 Veskal")
            if shown is None:
                fig.valid = False
                fig.note = "no window titled \"MP3 Veskal\" " + (
                    f"(it ended with status {ended})" if ended is not None else "within 30 s")
                fig.times = []
                break
            if run == 0:
                continue  # the first start warms the caches

            fig.times.append(shown)
            fig.peak_kb = max(fig.peak_kb, peak)
        self.add(fig)

    # -- the whole processes around the engine ----------------------------------------------

    def processes(self, have_ours):
        """Process start, the first line of a streamed answer, the first search without the
        saved image, and Play of every file to the player's start."""
        if not have_ours:
            return
        section = "Whole processes"
        self.run(["/bin/true"], Figure(section, "bare start", "/bin/true (the same harness)"),
                 runs=20, warmup=2, env=self.env, budget=10)
        self.run([self.programs.query, "--help"],
                 Figure(section, OURS, "veskal-query --help (process start)"), runs=20,
                 warmup=2, env=self.env, budget=10)
        name = SEARCHES[2]["predicate"]
        first, whole = measure.first_output([self.programs.query, "--print", "--predicate",
                                             name], self.env)
        fig = Figure(section, OURS, "veskal-query --print, name ends .mp3: first line")
        if first is None:
            fig.valid, fig.note = False, "failed"
        else:
            fig.times = [first]
            fig.extra["whole_s"] = whole
            fig.load = measure.load_average()
        self.add(fig)
        images = [os.path.join(root, f) for root, _, files in os.walk(self.data)
                  for f in files if f.endswith(".snapshot")]
        self.image_kb = sum(os.path.getsize(image) for image in images) // 1024

        def no_image():
            for image in images:
                remove(image)

        self.run([self.programs.query, "--print", "--predicate", SEARCHES[0]["predicate"]],
                 Figure(section, OURS, "veskal-query --print, artist, saved image gone "
                                       "(rebuilt from the store)"),
                 runs=5, env=self.env, prepare=no_image, budget=60,
                 stdout_path=os.path.join(self.out, "artist-noimage.txt"),
                 check=measure.path_checker(os.path.join(self.truth, SEARCHES[0]["truth"])))
        # Leave an image for what follows.
        measure.run_once([self.programs.query, "--print", "--predicate", "(name=='x')"], self.env)
        if not Programs.have(self.programs.play_all):
            self.add(Figure(section, OURS, "Play of every file", valid=False,
                            note="bench_play_all is not built"))
            return
        printed = os.path.join(self.out, "play.txt")
        truth = os.path.join(self.truth, SEARCHES[2]["truth"])

        def clear_desktop():
            for entry in os.listdir(self.desktop):
                if entry.startswith("SoundPlay playlist"):
                    remove(os.path.join(self.desktop, entry))

        def written_playlist(_):
            with open(printed, errors="replace") as text:
                line = next((l for l in text.read().splitlines()
                             if l.startswith("playlist ")), "")
            if not line:
                return "no playlist was named"
            return measure.path_checker(truth)(line[len("playlist "):])

        commands = (
            ("Play of every file (name ends .mp3) to the player's start (bench_play_all)",
             [self.programs.play_all, name], None, None),
            ("Playlist of every file (name ends .mp3) on the Desktop (bench_play_all "
             "--playlist)", [self.programs.play_all, "--playlist", name], clear_desktop,
             written_playlist))
        for label, argv, prepare, check in commands:
            for cold in (False, True) if not self.skipped("cold") else (False,):
                fig = self.run(argv, Figure(section, OURS, label + (COLD if cold else "")),
                               runs=3, env=self.env, stdout_path=printed, budget=60,
                               cold=cold, prepare=prepare, check=check)
                if fig.valid:
                    with open(printed, errors="replace") as text:
                        line = next((l for l in text.read().splitlines()
                                     if l.startswith("play_all ")), "")
                    fields = dict(part.split("=", 1) for part in line.split()[1:]
                                  if "=" in part)
                    fig.extra.update({k: float(v) for k, v in fields.items()})

    def measure_all(self, xserver):
        log(f"{self.count} files: generating under {self.music}")
        self.generate()
        have_ours = not self.skipped("ours") and self.index_ours()
        have_beets = not self.skipped("beets") and self.index_beets()
        mpd = None
        desktop = []
        if not self.skipped("mpd"):
            mpd = Mpd(self.work, self.music)
        try:
            if mpd and not self.index_mpd(mpd):
                mpd.stop()
                mpd = None
            if not self.skipped("plocate"):
                self.index_plocate()
            desktop = self.index_desktop()
            self.search(have_ours, have_beets, mpd, desktop)
            if not self.skipped("cold"):
                self.search(have_ours, have_beets, mpd, desktop, cold=True)
            self.playlists(have_ours, have_beets, mpd)
            if not self.skipped("cold"):
                self.playlists(have_ours, have_beets, mpd, cold=True)
            self.processes(have_ours)
        finally:
            for peer in desktop:
                peer.close()
            if mpd:
                for fig in self.figures:
                    if fig.system == "MPD" and fig.section == "Indexing":
                        fig.peak_kb = mpd.peak_kb()
                        fig.daemon = True
                mpd.stop()
        if xserver and not self.skipped("window"):
            self.start_to_window(xserver, have_ours)


def in_process(programs, args):
    """The Google Benchmark programs of the build, run once each, as JSON rows."""
    rows = []
    if "inprocess" in args.skip:
        return rows
    # One scratch folder for all of them: a program may use the library that an earlier
    # one built (the storage memory figure reads the storage benchmark's store).
    scratch = tempfile.mkdtemp(prefix="in-process-", dir=args.work)
    home = os.path.join(scratch, "home")
    os.makedirs(os.path.join(home, "Desktop"))
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_DESKTOP_DIR=os.path.join(home, "Desktop"), QT_QPA_PLATFORM="offscreen")
    env.pop("VESKAL_VOLUMES", None)
    skipped = ("name", "run_name", "run_type", "repetitions", "repetition_index", "threads",
               "iterations", "real_time", "cpu_time", "time_unit", "family_index",
               "per_family_instance_index", "aggregate_name", "aggregate_unit")
    for program in programs.benchmarks:
        name = os.path.relpath(program, os.path.join(args.build, "bench"))
        log(f"in-process: {name}")
        out = os.path.join(scratch, "out.json")
        printed = os.path.join(scratch, "stdout.txt")
        remove(out)
        # The Google Benchmark programs are named *_bench; the others take no options.
        argv = [program]
        if os.path.basename(program).endswith("_bench"):
            argv += [f"--benchmark_out={out}", "--benchmark_out_format=json"]
        sample = measure.run_once(argv, env, stdout_path=printed, limit=1800)
        if sample.status != 0:
            rows.append({"program": name, "error": sample.stderr.strip()[-200:] or
                         f"exit status {sample.status}"})
            continue
        if not os.path.exists(out):
            # Not a Google Benchmark program: its own report, as it printed it.
            with open(printed, errors="replace") as text:
                rows.append({"program": name, "printed": " ".join(text.read().split())[:400]})
            continue
        with open(out) as results:
            data = json.load(results)
        for bench in data.get("benchmarks", []):
            if bench.get("run_type") == "aggregate" and bench.get("aggregate_name") != "median":
                continue
            rows.append({"program": name, "name": bench["name"],
                         "real_time": bench.get("real_time"),
                         "time_unit": bench.get("time_unit", "ns"),
                         "counters": {k: v for k, v in bench.items()
                                      if k not in skipped and isinstance(v, (int, float))}})
    shutil.rmtree(scratch, ignore_errors=True)
    return rows


def machine(args):
    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as info:
        memory_kb = int(info.readline().split()[1])
    debian = ""
    if os.path.exists("/etc/debian_version"):
        with open("/etc/debian_version") as version:
            debian = f"Debian {version.read().strip()}, "
    fs = subprocess.run(["stat", "-f", "-c", "%T", args.work], capture_output=True,
                        text=True).stdout.strip()
    commit = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)),
                             "rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True).stdout.strip()
    versions = []
    for argv, name in ((["beet", "version"], "beets"), (["mpd", "--version"], "MPD"),
                       (["plocate", "--version"], "plocate"), (["find", "--version"], "find"),
                       (["tracker3", "--version"], "Tracker"),
                       (["balooctl", "--version"], "Baloo")):
        try:
            text = subprocess.run(argv, capture_output=True, text=True, timeout=30).stdout
            words = text.split()
            number = next((w for w in words if w[:1].isdigit()), "")
            versions.append(f"{name} {number.strip('v')}")
        except (OSError, subprocess.TimeoutExpired):
            pass
    return (f"{cpu}, {os.cpu_count()} CPUs, {memory_kb / 1024 / 1024:.0f} GiB RAM; "
            f"{debian}Linux {platform.release()}; libraries on {fs} in {args.work}; "
            f"MP3 Veskal {commit or 'unknown commit'}; {', '.join(versions)}")


def raise_open_files():
    """plocate's updatedb keeps a descriptor open per folder it walks at once and stops with
    a hint past the limit (a million files here ask for about 40,000): every program the
    harness starts may open as many files as the machine allows, as root 65,536."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = 65536
    try:
        if os.geteuid() == 0 and hard != resource.RLIM_INFINITY and hard < wanted:
            hard = wanted
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    except (ValueError, OSError) as error:
        log(f"open files stay limited to {soft}: {error}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="the Release build folder")
    parser.add_argument("--output", default="BENCHMARKS.md", help="the report to write")
    parser.add_argument("--sizes", default="10000,100000",
                        help="library sizes, comma-separated (default 10000,100000)")
    parser.add_argument("--million", action="store_true", help="also measure 1,000,000 files")
    parser.add_argument("--work", help="work folder (default: a new one in /var/tmp)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--skip", default="",
                        help="comma-separated parts to leave out: ours, beets, mpd, plocate, "
                             "find, tracker, baloo, cold, window, inprocess")
    parser.add_argument("--desktop-limit", type=float, default=900.0,
                        help="seconds Tracker or Baloo may take to index (default 900)")
    parser.add_argument("--tracker-max", type=int, default=1_000_000,
                        help="largest library Tracker indexes (default 1000000)")
    parser.add_argument("--baloo-max", type=int, default=1_000_000,
                        help="largest library Baloo indexes (default 1000000)")
    args = parser.parse_args()
    raise_open_files()
    # A stop by signal still stops MPD and Xvfb and removes the work folder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(129))
    args.skip = set(filter(None, args.skip.split(",")))
    sizes = [int(s) for s in args.sizes.split(",") if s]
    if args.million and 1_000_000 not in sizes:
        sizes.append(1_000_000)
    own_work = args.work is None
    args.work = os.path.abspath(args.work or tempfile.mkdtemp(prefix="veskal-peers-",
                                                              dir="/var/tmp"))
    os.makedirs(args.work, exist_ok=True)
    programs = Programs(os.path.abspath(args.build))
    if not Programs.have(programs.generator):
        sys.exit(f"run-peers: {programs.generator}: not built")

    started = datetime.datetime.now(datetime.timezone.utc)
    machine_line = machine(args)
    xserver = None
    results = []
    try:
        if "window" not in args.skip and Programs.have(programs.app):
            xserver = window.XServer()
        for count in sizes:
            size = Size(args, programs, count)
            try:
                size.measure_all(xserver)
            finally:
                results.append(size)
        inproc = in_process(programs, args)
        # The report before the clean-up: removing a million files takes minutes.
        text = report.render(machine_line=machine_line, started=started, sizes=results,
                             in_process=inproc)
        with open(args.output, "w") as out:
            out.write(text)
        # Every figure as it was taken, for a report written from them later.
        with open(os.path.splitext(args.output)[0] + ".json", "w") as out:
            json.dump({"machine": machine_line, "started": started.isoformat(),
                       "sizes": {size.count: [dataclasses.asdict(f) for f in size.figures]
                                 for size in results}}, out, indent=1)
        log(f"wrote {args.output}")
    finally:
        if xserver:
            xserver.close()
        if not args.keep:
            for size in results:
                remove(size.work)
        if own_work and not args.keep:
            shutil.rmtree(args.work, ignore_errors=True)


if __name__ == "__main__":
    main()

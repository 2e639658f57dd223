"""Runs a program repeatedly and keeps its wall time and peak memory.

Programs are started from an argument vector, never through a shell. The peak memory is
the program's own maximum resident set size. It is taken by GNU time (/usr/bin/time -f %M),
not from this process's wait4(): a child forked from this Python process starts with all
of its parent's pages, and the kernel keeps that high-water mark across exec, so a small
program would show the size of the harness. A run over the time limit is killed with its
whole process group and reported as such.
"""
import dataclasses
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import threading
import time

TIME_LIMIT = 600.0  # seconds; a peer that needs longer is reported as not finished
TIME = "/usr/bin/time"  # GNU time, from the Debian package "time"


def peak_of(report_path):
    """The peak in KiB that GNU time wrote to `report_path`, 0 when it wrote none."""
    try:
        with open(report_path) as text:
            lines = [line for line in text.read().split() if line.isdigit()]
    except OSError:
        return 0
    return int(lines[-1]) if lines else 0



def remove(path):
    """Removes a file, a link or a folder with what it holds; nothing when it is not there."""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.unlink(path)

@dataclasses.dataclass
class Sample:
    seconds: float
    peak_kb: int
    status: int
    timed_out: bool
    stderr: str


@dataclasses.dataclass
class Figure:
    section: str      # "Indexing", "Search: artist contains beat", ...
    system: str       # "MP3 Veskal", "beets", "MPD", "plocate", "find"
    label: str        # what was run, as shown in the report
    times: list = dataclasses.field(default_factory=list)
    peak_kb: int = 0
    note: str = ""    # why the figure does not count, or a remark
    valid: bool = True
    daemon: bool = False  # peak_kb is the daemon's (MPD), not the client's
    load: str = ""        # the machine's load (1, 5, 15 minutes) as the figure was taken
    extra: dict = dataclasses.field(default_factory=dict)  # further figures of the runs

    @property
    def ours(self):
        return self.system == "MP3 Veskal"

    @property
    def median(self):
        return statistics.median(self.times) if self.times else None


def run_once(argv, env, stdout_path=None, cwd=None, limit=None):
    """Runs one argument vector, or a list of them one after the other, timed together.
    `limit` is in seconds; by default TIME_LIMIT as it stands at the call."""
    limit = TIME_LIMIT if limit is None else limit
    steps = argv if argv and isinstance(argv[0], list) else [argv]
    total = 0.0
    peak = 0
    for step in steps:
        out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
        with tempfile.TemporaryFile() as err, tempfile.NamedTemporaryFile() as peak_report:
            timed = [TIME, "-q", "-f", "%M", "-o", peak_report.name, *step]
            started = time.perf_counter()
            try:
                if not os.access(step[0], os.X_OK) and not shutil.which(step[0], path=(
                        env or os.environ).get("PATH")):
                    raise FileNotFoundError(2, "No such file or directory")
                child = subprocess.Popen(timed, env=env, cwd=cwd, stdout=out, stderr=err,
                                         stdin=subprocess.DEVNULL, start_new_session=True)
            except OSError as error:
                if stdout_path:
                    out.close()
                return Sample(0.0, 0, 127, False, f"{step[0]}: {error.strerror}")
            timed_out = threading.Event()

            def kill():
                timed_out.set()
                try:
                    os.killpg(child.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

            timer = threading.Timer(limit, kill)
            timer.start()
            _, status, _ = os.wait4(child.pid, 0)
            elapsed = time.perf_counter() - started
            timer.cancel()
            child.returncode = os.waitstatus_to_exitcode(status)
            err.seek(0)
            stderr = err.read()[-4000:].decode(errors="replace")
            step_peak = peak_of(peak_report.name)
        if stdout_path:
            out.close()
        total += elapsed
        peak = max(peak, step_peak)
        if timed_out.is_set() or child.returncode != 0:
            return Sample(total, peak, child.returncode, timed_out.is_set(), stderr)
    return Sample(total, peak, 0, False, "")


DROP_CACHES = "/proc/sys/vm/drop_caches"


def cold_refusal():
    """None when the page cache can be dropped here, else why not (a note for the report)."""
    if os.geteuid() != 0:
        return "not measured: dropping the page cache needs root"
    if not os.access(DROP_CACHES, os.W_OK):
        return f"not measured: {DROP_CACHES} is not writable here"
    return None


def drop_caches():
    """Writes dirty pages back, then drops the page cache, dentries and inodes: the next
    run reads its program, libraries and data from the disk, as after a reboot. A daemon's
    mapped and cached files are dropped with everyone else's; its own heap stays."""
    os.sync()
    with open(DROP_CACHES, "w") as knob:
        knob.write("3\n")


def load_average():
    """The load averages of /proc/loadavg, as uptime shows them."""
    try:
        with open("/proc/loadavg") as text:
            return " ".join(text.read().split()[:3])
    except OSError:
        return ""


def first_output(argv, env, runs=5, limit=None):
    """The median time from the start of a program to the first byte of its output (read
    from a pipe, as a person piping it sees it), and to its end; the output is read whole."""
    limit = TIME_LIMIT if limit is None else limit
    firsts, wholes = [], []
    for _ in range(runs):
        started = time.perf_counter()
        child = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                 start_new_session=True)
        first = None
        while True:
            chunk = child.stdout.read1(1 << 20)
            if first is None:
                first = time.perf_counter() - started
            if not chunk:
                break
        child.wait(timeout=limit)
        wholes.append(time.perf_counter() - started)
        firsts.append(first)
        if child.returncode != 0:
            return None, None
    return statistics.median(firsts), statistics.median(wholes)


@dataclasses.dataclass
class Entrant:
    """One program of measure_together(): its figure and how it is run."""
    figure: Figure
    argv: list
    env: dict
    check: object = None        # check(stdout_path): None, or why the answer is wrong
    stdout_path: str = None
    cwd: str = None
    prepare: object = None      # prepare(): run before each run, untimed
    budget: float = 60.0
    running: bool = True


def _take(entrant, sample, first):
    """Adds one run to the entrant's figure; False once it is not to be run again."""
    figure = entrant.figure
    if sample.timed_out:
        figure.valid = False
        figure.note = f"did not finish within {TIME_LIMIT / 60:.0f} min"
        figure.times = []
        return False
    if sample.status != 0:
        figure.valid = False
        reason = sample.stderr.strip().splitlines()[-1:] or [""]
        figure.note = f"failed (exit status {sample.status}): {reason[0][:160]}"
        return False
    figure.times.append(sample.seconds)
    figure.peak_kb = max(figure.peak_kb, sample.peak_kb)
    figure.load = load_average()
    if first and entrant.check:
        wrong = entrant.check(entrant.stdout_path)
        if wrong:
            figure.valid = False
            figure.note = f"wrong answer: {wrong}"
            return False
    # Slow programs are repeated less: three runs at most once the budget is spent, one run
    # when that run alone took the whole budget.
    times = figure.times
    return not (times[0] > entrant.budget or (len(times) >= 3 and sum(times) > entrant.budget))


def measure_together(entrants, runs, warmup=0, cold=False):
    """Fills each entrant's figure with up to `runs` timed runs, taken in turn: the first
    run of every program, then the second of every program, and so on, so that each meets
    the machine (its load, what its disk is doing) as the others do.

    `cold` drops the page cache before each run (no warm-up then). An entrant's check runs
    after its first timed run: a wrong answer does not count, and a failed or wrong entrant
    is not run again; nor is one whose runs have spent its budget (see _take).
    """
    if cold:
        warmup = 0
        refusal = cold_refusal()
        if refusal:
            for entrant in entrants:
                entrant.figure.valid = False
                entrant.figure.note = refusal
            return
    for entrant in entrants:
        for _ in range(warmup):
            if entrant.prepare:
                entrant.prepare()
            sample = run_once(entrant.argv, entrant.env, entrant.stdout_path, entrant.cwd)
            if sample.status != 0:
                break
    for i in range(runs):
        for entrant in entrants:
            if not entrant.running:
                continue
            if entrant.prepare:
                entrant.prepare()
            if cold:
                drop_caches()
            sample = run_once(entrant.argv, entrant.env, entrant.stdout_path, entrant.cwd)
            entrant.running = _take(entrant, sample, first=i == 0)


def measure(figure, argv, env, runs, warmup=0, prepare=None, check=None, stdout_path=None,
            cwd=None, budget=60.0, cold=False):
    """Fills `figure` with `runs` timed runs (fewer when one run is slow): measure_together
    of one program."""
    measure_together([Entrant(figure, argv, env, check, stdout_path, cwd, prepare, budget)],
                     runs, warmup, cold)
    return figure


def compare_paths(got_lines, truth_path):
    """None when the two sets of paths are equal, else a short account of the difference."""
    with open(truth_path, "rb") as truth:
        expected = truth.read().splitlines()
    got = sorted(set(got_lines))
    duplicates = len(got_lines) - len(got)
    expected_set = set(expected)
    got_set = set(got)
    if got_set == expected_set and duplicates == 0:
        return None
    missing = len(expected_set - got_set)
    extra = len(got_set - expected_set)
    parts = [f"{len(got_set)} paths for {len(expected_set)} expected"]
    if missing:
        parts.append(f"{missing} missing")
    if extra:
        parts.append(f"{extra} not expected")
    if duplicates:
        parts.append(f"{duplicates} duplicates")
    sample = sorted(expected_set - got_set)[:1] or sorted(got_set - expected_set)[:1]
    if sample:
        parts.append("e.g. " + sample[0].decode(errors="replace"))
    return ", ".join(parts)


def path_checker(truth_path, prefix=b"", counts=None, key=None):
    """A check for measure(): the output holds one path a line, each after `prefix`."""

    def check(stdout_path):
        with open(stdout_path, "rb") as out:
            lines = [prefix + line for line in out.read().splitlines() if line]
        if counts is not None:
            counts[key] = len(lines)
        return compare_paths(lines, truth_path)

    return check

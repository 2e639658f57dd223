"""Writes BENCHMARKS.md from the figures of a run."""

OURS = "MP3 Veskal"
SECTION_ORDER = ["Indexing", "Search:", "Playlist", "Start to window"]


def seconds(value):
    if value is None:
        return "n/a"
    if value < 1e-3:
        return f"{value * 1e6:.0f} µs"
    if value < 1:
        return f"{value * 1e3:.1f} ms" if value < 0.1 else f"{value * 1e3:.0f} ms"
    if value < 100:
        return f"{value:.2f} s"
    return f"{value:.0f} s"


def memory(kb, daemon=False):
    if not kb:
        return "n/a"
    text = f"{kb / 1024:.0f} MB" if kb >= 10 * 1024 else f"{kb / 1024:.1f} MB"
    return text + (" (daemon)" if daemon else "")


def ratio(ours, peer):
    value = ours / peer
    if value < 1:
        return f"{value:.3g} ({1 / value:.3g}x faster)"
    return f"{value:.3g} ({value:.3g}x slower)"


def section_rank(name):
    for rank, prefix in enumerate(SECTION_ORDER):
        if name.startswith(prefix):
            return rank
    return len(SECTION_ORDER)


def figure_row(fig, count):
    if not fig.valid or not fig.times:
        return f"| {fig.system} | {fig.label} | {fig.note or 'n/a'} | | | | | |"
    spread = f"{seconds(min(fig.times))} – {seconds(max(fig.times))}"
    rate = ""
    if fig.section == "Indexing":
        rate = f"{count / fig.median:,.0f}"
    runs = str(len(fig.times))
    note = f" ({fig.note})" if fig.note else ""
    if fig.note == "Google Benchmark mean":
        runs, note, spread = "mean", "", ""
    return (f"| {fig.system} | {fig.label}{note} | {seconds(fig.median)} | {spread} | "
            f"{runs} | {rate} | {memory(fig.peak_kb, fig.daemon)} | {fig.load} |")


def find(size, section_prefix, system, label_prefix):
    for fig in size.figures:
        if fig.section.startswith(section_prefix) and fig.system == system and \
                fig.label.startswith(label_prefix):
            return fig
    return None


def targets(sizes):
    """The goals that the figures are held to, each met, missed, or not measured."""
    lines = []

    def verdict(ours, peer, what):
        if not ours or not peer:
            lines.append(f"- {what}: not measured")
        elif not ours.valid or not ours.times:
            lines.append(f"- {what}: **missed**: ours {ours.note}")
        elif not peer.valid or not peer.times:
            lines.append(f"- {what}: met (the peer: {peer.note})")
        else:
            met = ours.median < peer.median
            lines.append(f"- {what}: {'met' if met else '**missed**'}: "
                         f"{seconds(ours.median)} against {seconds(peer.median)}, "
                         f"ratio {ratio(ours.median, peer.median)}")

    for size in sizes:
        n = f"{size.count:,} files"
        ostrell = find(size, "Indexing", OURS, "ostrell index (fresh")
        verdict(ostrell, find(size, "Indexing", "beets", "beet import"),
                f"{n}: `ostrell index` faster than `beet import`")
        # At a million files MPD's first build is its full scan: it is not run twice.
        rescan = (find(size, "Indexing", "MPD", "mpc --wait rescan") or
                  find(size, "Indexing", "MPD", "mpd first database build"))
        verdict(ostrell, rescan, f"{n}: `ostrell index` faster than MPD's full rescan")
    for size in sizes:
        for prefix in SEARCH_SECTIONS:
            ours = find(size, prefix, OURS, "in process")
            floor = find(size, prefix, "floor", "plain loop")
            if ours and floor:
                within = ours.median <= 3 * floor.median
                lines.append(f"- {size.count:,} files, {prefix[8:]} search in process within 3x "
                             f"of the floor: {'met' if within else '**missed**'}: "
                             f"{seconds(ours.median)} against {seconds(floor.median)} "
                             f"({ours.median / floor.median:.2f}x)")
    for size in sizes:
        if size.count < 100_000:
            continue
        n = f"{size.count:,} files"
        for prefix, name in (("Search: artist", "artist"), ("Search: year", "year"),
                             ("Search: file name", "file name")):
            ours = find(size, prefix, OURS, "veskal-query")
            verdict(ours, find(size, prefix, "beets", "beet ls"),
                    f"{n}, {name} search: `veskal-query` faster than `beet ls`")
            verdict(ours, find(size, prefix, "MPD", "mpc search"),
                    f"{n}, {name} search: `veskal-query` faster than `mpc search`")
    return lines


def goals(sizes):
    """The table of the goals for whole processes at each size, each row with our figure,
    its peer's, the goal, whether it is met, and the machine's load when it was taken."""
    out = []

    def fig_of(size, section, system, label):
        fig = find(size, section, system, label)
        return fig if fig and fig.valid and fig.times else None

    def time_of(fig):
        return seconds(fig.median) if fig else "n/a"

    def peer_text(size, pairs):
        texts = []
        for section, system, label, name in pairs:
            fig = fig_of(size, section, system, label)
            if fig:
                texts.append(f"{name} {seconds(fig.median)} / {memory(fig.peak_kb, fig.daemon)}")
            else:
                bad = find(size, section, system, label)
                if bad and bad.note:
                    texts.append(f"{name}: {bad.note}")
        return "; ".join(texts) or "—"

    def verdict(checks):
        if not checks:
            return "—"
        if any(ok is None for ok in checks):
            return "not measured"
        return "met" if all(checks) else "**missed**"

    for size in sizes:
        big = size.count >= 1_000_000
        mid = size.count == 100_000
        small = size.count == 10_000
        out.append(f"### {size.count:,} files (image {memory(size.image_kb)})")
        out.append("")
        out.append("| row | ours | peer | goal | met | load (1, 5, 15 min) |")
        out.append("|---|---|---|---|---|---|")
        name_s = "Search: file name"
        name = fig_of(size, name_s, OURS, "veskal-query")
        first = fig_of(size, "Whole processes", OURS, "veskal-query --print, name ends .mp3: first")
        text = "n/a"
        checks = []
        if name:
            text = f"{seconds(name.median)}, {memory(name.peak_kb)}"
            if first:
                text += f", first line after {seconds(first.median)}"
        if big:
            goal = "≤ 1.2 s, ≤ image + 20 MB, first line ≤ 50 ms"
            checks = [name.median <= 1.2 if name else None,
                      name.peak_kb <= size.image_kb + 20 * 1024 if name else None,
                      first.median <= 0.05 if first else None]
        elif mid:
            goal = "≤ 75 ms (plocate, which checks nothing)"
            checks = [name.median <= 0.075 if name else None]
        else:
            goal = "—"
        out.append(f"| `veskal-query --print`, name ends .mp3 | {text} | " + peer_text(size, [
            (name_s, "find", "find", "find"), (name_s, "MPD", "mpc", "mpc"),
            (name_s, "plocate", "plocate", "plocate")]) +
            f" | {goal} | {verdict(checks)} | {name.load if name else ''} |")
        for key, section, title in (("artist", "Search: artist", 'artist "beat"'),
                                    ("year", "Search: year", "year 1990–1999")):
            ours = fig_of(size, section, OURS, "veskal-query")
            checks = []
            goal = "—"
            if big:
                goal = "≤ 200 ms"
                checks = [ours.median <= 0.2 if ours else None]
            if small and key == "artist":
                goal = "≤ 10 ms (start ≤ 4 ms)"
                start = fig_of(size, "Whole processes", OURS, "veskal-query --help")
                checks = [ours.median <= 0.01 if ours else None,
                          start.median <= 0.004 if start else None]
            text = f"{time_of(ours)}, {memory(ours.peak_kb) if ours else 'n/a'}"
            if small and key == "artist":
                start = fig_of(size, "Whole processes", OURS, "veskal-query --help")
                bare = fig_of(size, "Whole processes", "bare start", "/bin/true")
                text += f" (process start {time_of(start)}; /bin/true {time_of(bare)})"
            out.append(f"| `veskal-query --print`, {title} | {text} | " +
                       peer_text(size, [(section, "MPD", "mpc", "mpc")]) +
                       f" | {goal} | {verdict(checks)} | {ours.load if ours else ''} |")
        gone = fig_of(size, "Whole processes", OURS, "veskal-query --print, artist, saved image")
        checks = [gone.median <= 1.0 if gone else None] if big else []
        out.append(f"| first search with the saved image gone (artist) | {time_of(gone)}, "
                   f"{memory(gone.peak_kb) if gone else 'n/a'} | — | "
                   f"{'≤ 1.0 s, linear' if big else '—'} | {verdict(checks)} | "
                   f"{gone.load if gone else ''} |")
        # The two commands that hand every file on: what came after the search (the player's
        # start, the playlist written), its goals at a million files.
        for start, title, step, goal, limits in (
                ("Play of every file", "Play, all files, to the player's start", "hand-off",
                 "≤ search + 0.3 s, ≤ 300 MB peak, back within 50 MB of idle",
                 lambda e, after: [after <= 0.3, e["peak_kb"] <= 300 * 1024,
                                   e["after_kb"] - e["idle_kb"] <= 50 * 1024]),
                ("Playlist of every file", "Playlist, all files, on the Desktop",
                 "playlist written", "≤ search + 0.3 s, back within 50 MB of idle",
                 lambda e, after: [after <= 0.3, e["after_kb"] - e["idle_kb"] <= 50 * 1024])):
            fig = fig_of(size, "Whole processes", OURS, start)
            if fig and "to_player_s" in fig.extra:
                e = fig.extra
                after = e["to_player_s"] - e["search_s"]
                text = (f"{seconds(e['to_player_s'])} (search {seconds(e['search_s'])}, {step} "
                        f"{seconds(after)}), peak {memory(e['peak_kb'])}, idle "
                        f"{memory(e['idle_kb'])}, after {memory(e['after_kb'])}")
                checks = limits(e, after) if big else []
            else:
                text, checks = (fig.note if fig else "n/a"), ([None] if big else [])
            out.append(f"| {title} | {text} | — | {goal if big else '—'} | {verdict(checks)} | "
                       f"{fig.load if fig else ''} |")
        for label, peer_label, peer_name, goal_s in (
                ("ostrell index (fresh", "mpd first", "MPD first build", 35),
                ("ostrell index (unchanged", "mpc --wait update", "MPD update", 2.5)):
            ours = fig_of(size, "Indexing", OURS, label)
            checks = [ours.median <= goal_s if ours else None,
                      ours.peak_kb <= 150 * 1024 if ours else None] if big else []
            rate = f" ({size.count / ours.median:,.0f}/s)" if ours else ""
            peers = [("Indexing", "MPD", peer_label, peer_name)]
            if peer_label == "mpd first":
                peers.append(("Indexing", "MPD", "mpc --wait rescan", "MPD rescan"))
            out.append(f"| `{label.split(' (')[0]}`, {label.split('(')[1]} | {time_of(ours)}"
                       f"{rate}, {memory(ours.peak_kb) if ours else 'n/a'} | " +
                       peer_text(size, peers) +
                       f" | {f'≤ {goal_s} s, ≤ 150 MB' if big else '—'} | {verdict(checks)} | "
                       f"{ours.load if ours else ''} |")
        out.append("")
    return out


COLD = ", cold"


def answer_note(fig):
    if fig is None:
        return "—"
    if fig.valid and fig.times:
        return "checked"
    return fig.note or "n/a"


def warm_and_cold(sizes):
    """Each search and Play, warm beside cold, for every program that answered it."""
    out = []
    for size in sizes:
        out.append(f"### {size.count:,} files")
        out.append("")
        out.append("| search | program | warm (median) | load | cold (median) | load | "
                   "ours/peer warm | ours/peer cold | answer |")
        out.append("|---|---|---|---|---|---|---|---|---|")
        titles = list(dict.fromkeys(f.section for f in size.figures
                                    if f.section.startswith(("Search:", "Playlist of all"))
                                    and COLD not in f.section))
        for title in titles:
            warm = [f for f in size.figures if f.section == title]
            cold = [f for f in size.figures if f.section.startswith(title + COLD)]
            systems = list(dict.fromkeys(f.system for f in warm + cold))

            def of(figs, system):
                return next((f for f in figs if f.system == system), None)

            def good(fig):
                return fig is not None and fig.valid and bool(fig.times)

            ours_warm, ours_cold = of(warm, OURS), of(cold, OURS)
            for system in systems:
                w, c = of(warm, system), of(cold, system)
                ratios = []
                for mine, peer in ((ours_warm, w), (ours_cold, c)):
                    if system != OURS and good(mine) and good(peer):
                        ratios.append(f"{mine.median / peer.median:.2f}")
                    else:
                        ratios.append("—")
                bad = [f for f in (w, c) if f is not None and not good(f)]
                def cell(fig):
                    if fig is None:
                        return "—"
                    return seconds(fig.median) if good(fig) else "not counted"

                shown = title[len("Search: "):] if title.startswith("Search:") else title
                out.append(f"| {shown} | {system} | {cell(w)} | "
                           f"{w.load if good(w) else ''} | {cell(c)} | "
                           f"{c.load if good(c) else ''} | {ratios[0]} | {ratios[1]} | "
                           f"{answer_note(bad[0] if bad else w or c)} |")
        for start, shown in (("Play of every file", "Play of every file (name ends .mp3), "
                                                     "to the player's start"),
                             ("Playlist of every file", "Playlist command, every file (name "
                                                         "ends .mp3), on the Desktop")):
            commands = [f for f in size.figures if f.section == "Whole processes" and
                        f.label.startswith(start)]
            warm = next((f for f in commands if COLD not in f.label), None)
            cold = next((f for f in commands if COLD in f.label), None)
            if warm or cold:
                cell = [seconds(f.median) if f and f.valid and f.times
                        else (f.note if f else "—") for f in (warm, cold)]
                out.append(f"| {shown} | {OURS} | {cell[0]} | {warm.load if warm else ''} | "
                           f"{cell[1]} | {cold.load if cold else ''} | — | — | — |")
        out.append("")
    return out


SEARCH_SECTIONS = ["Search: artist", "Search: year", "Search: file name"]
SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def inject_in_process(size, in_process):
    """Adds the storage benchmark's in-process search and its floor to the search sections
    of the same library size (its arguments are the size and the search: 0 artist, 1 year,
    2 file name)."""
    from measure import Figure

    rows = {row["name"]: row for row in in_process
            if "name" in row and row["program"].startswith("storage/")}
    for which, prefix in enumerate(SEARCH_SECTIONS):
        section = next((f.section for f in size.figures if f.section.startswith(prefix)), None)
        if section is None:
            continue
        for family, system, label in (
                ("BM_Search", OURS, "in process, Fetch to the last GetNextRef (storage_bench)"),
                ("BM_Floor", "floor", "plain loop over the values in memory + lstat a hit on the search's threads")):
            row = rows.get(f"{family}/{size.count}/{which}")
            if row:
                value = row["real_time"] * SCALE.get(row["time_unit"], 1e-9)
                size.figures.append(Figure(section, system, label, times=[value],
                                           note="Google Benchmark mean"))


def render(machine_line, started, sizes, in_process):
    for size in sizes:
        inject_in_process(size, in_process)
    out = ["# Benchmarks: MP3 Veskal and its peers", ""]
    out.append(f"Measured by `bench/run-peers.sh` on {started:%Y-%m-%d %H:%M} UTC.")
    out.append("")
    out.append(f"Machine: {machine_line}.")
    out.append("")
    out.append(
        "Each library is made by `veskal-generate` (seed 1): small MP3 files with ID3v2.4 "
        "tags in Artist/Album folders, a few covers, notes and playlists beside them. Every "
        "program works on the same tree with a warm page cache and private state. Times are "
        "wall-clock times of whole processes, from start to exit, the median and the range "
        "over the runs shown (slow programs are repeated less); MPD's figures are those of "
        "its client `mpc` talking to the running daemon. Peak memory is the process's "
        "own maximum resident set size, as `/usr/bin/time -f %M` reports it (the window's "
        "from its `VmHWM` before it is stopped); for MPD the daemon's. Every search answer and playlist is checked against the generator's "
        "ground truth: a wrong answer is reported and its time does not count. A ratio "
        "ours/peer below 1 means MP3 Veskal is faster. `find` and plocate know file names "
        "only, so they take part in the file name search and the playlist. GNOME's Tracker 3 "
        "and KDE's Baloo each index the library in a private D-Bus session with their own "
        "HOME; Baloo's figures are those of the mode in which it thinks the user is "
        "present (no idle detector), on mains power (a stand-in power manager says so). "
        "The runs of `ostrell index` that find the tree unchanged come once it has settled "
        "(a second after its last change), as a later run does: the searches after them use "
        "the folder stamps those runs keep.")
    out.append("")
    out.append("## Goals for whole processes")
    out.append("")
    out.append("Each row as it stands in the plan of work for a million files; the goals are "
               "set at 1,000,000 files (and where named, at 10,000 and 100,000), the other "
               "sizes show the same rows for scale. Load is the machine's load average as "
               "the figure was taken (other work ran on the machine).")
    out.append("")
    out.extend(goals(sizes))
    out.append("## Warm and cold")
    out.append("")
    out.append("Cold: the page cache (with dentries and inodes) dropped before each run "
               "(`sync; echo 3 > /proc/sys/vm/drop_caches`), as after a reboot; a daemon "
               "(MPD, Tracker's miner, Baloo's) keeps running and loses its cached pages with "
               "everyone else's. Five runs cold, ten warm after one; the programs of one search "
               "take their runs in turn (the first run of each, then the second of each), so "
               "that each meets the machine as the others do. A ratio below 1: MP3 Veskal is "
               "faster.")
    out.append("")
    out.extend(warm_and_cold(sizes))
    out.append("## Targets against the peers")
    out.append("")
    out.extend(targets(sizes))
    out.append("")
    for size in sizes:
        out.append(f"## {size.count:,} files")
        out.append("")
        sections = sorted(dict.fromkeys(fig.section for fig in size.figures), key=section_rank)
        for section in sections:
            figures = [fig for fig in size.figures if fig.section == section]
            out.append(f"### {section}")
            out.append("")
            out.append("| program | what was run | median | min – max | runs | files/s | "
                       "peak memory | load |")
            out.append("|---|---|---|---|---|---|---|---|")
            out.extend(figure_row(fig, size.count) for fig in figures)
            ours = [f for f in figures if f.ours and f.valid and f.times]
            peers = [f for f in figures if not f.ours and f.valid and f.times]
            if ours and peers:
                out.append("")
                out.append("| ours | peer | ours/peer |")
                out.append("|---|---|---|")
                for mine in ours:
                    for peer in peers:
                        out.append(f"| {mine.label} | {peer.system}: {peer.label} | "
                                   f"{ratio(mine.median, peer.median)} |")
            out.append("")
    out.append("## In-process benchmarks of the program")
    out.append("")
    if not in_process:
        out.append("No Google Benchmark programs were built (`bench/`, `-DVESKAL_BENCH=ON`).")
    else:
        out.append("The Google Benchmark programs under `bench/`, run once each in the same "
                   "run (their own libraries and sizes; times per iteration).")
        out.append("")
        out.append("A search's \"x floor\" is its time over that of `BM_Floor` with the same "
                   "arguments: a plain loop over the same values in memory plus one `lstat` "
                   "a hit, the hits checked on as many threads as a search checks them "
                   "(the goal: within 3x).")
        out.append("")
        out.append("| program | benchmark | time | x floor | counters |")
        out.append("|---|---|---|---|---|")
        scale = SCALE
        times = {}
        for row in in_process:
            if "error" not in row and "printed" not in row:
                times[(row["program"], row["name"])] = \
                    row["real_time"] * scale.get(row["time_unit"], 1e-9)
        for row in in_process:
            if "error" in row:
                out.append(f"| {row['program']} | failed: {row['error']} | | | |")
                continue
            if "printed" in row:
                out.append(f"| {row['program']} | {row['printed']} | | | |")
                continue
            value = times[(row["program"], row["name"])]
            floor = ""
            family, _, arguments = row["name"].partition("/")
            if family.startswith("BM_Search") and arguments:
                base = times.get((row["program"], "BM_Floor/" + arguments))
                if base:
                    floor = f"{value / base:.2f}"
            counters = ", ".join(f"{k}={v:.4g}" for k, v in sorted(row["counters"].items()))
            out.append(f"| {row['program']} | {row['name']} | {seconds(value)} | {floor} | "
                       f"{counters} |")
    out.append("")
    return "\n".join(out)

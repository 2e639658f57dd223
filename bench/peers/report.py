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
        return f"| {fig.system} | {fig.label} | {fig.note or 'n/a'} | | | | |"
    spread = f"{seconds(min(fig.times))} – {seconds(max(fig.times))}"
    rate = ""
    if fig.section == "Indexing":
        rate = f"{count / fig.median:,.0f}"
    runs = str(len(fig.times))
    note = f" ({fig.note})" if fig.note else ""
    if fig.note == "Google Benchmark mean":
        runs, note, spread = "mean", "", ""
    return (f"| {fig.system} | {fig.label}{note} | {seconds(fig.median)} | {spread} | "
            f"{runs} | {rate} | {memory(fig.peak_kb, fig.daemon)} |")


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
        verdict(ostrell, find(size, "Indexing", "MPD", "mpc --wait rescan"),
                f"{n}: `ostrell index` faster than MPD's full rescan")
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
                ("BM_Floor", "floor", "plain loop over the values in memory + lstat a hit")):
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
        "only, so they take part in the file name search and the playlist.")
    out.append("")
    out.append("## Targets")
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
                       "peak memory |")
            out.append("|---|---|---|---|---|---|---|")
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
                   "a hit (the goal: within 3x).")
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

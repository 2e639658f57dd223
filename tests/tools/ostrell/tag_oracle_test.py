"""ostrell against mutagen, over a corpus of sound and damaged files (tag_corpus.py).

For every file that mutagen reads, ostrell must store every value that mutagen reads of
artist, title, album, year, genre, comment and track; a file with a value must never be
"skipped" as not valid, and one indexed by its tags alone is said so once and counted by
`ostrell status`. The rules ostrell follows, applied to mutagen's side too: texts cleaned as
docs/ostrell.md says (control characters dropped, blanks at the ends trimmed), several values
joined with "; ", the leading year of the date, the track number before a slash, the comment
of the ID3v2 COMM frame without a description.

usage: tag_oracle_test.py --build DIR [--ostrell PATH]
"""
import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile

import mutagen.flac
import mutagen.id3
import mutagen.mp4
import mutagen.oggopus
import mutagen.oggvorbis

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import harness  # noqa: E402
import tag_corpus  # noqa: E402

FIELDS = ("Audio:Artist", "Audio:Title", "Audio:Album", "Audio:Year", "Audio:Genre",
          "Audio:Comment", "Audio:Track")
DAMAGED = "tags read; the audio is damaged or cut short"

# The cases of the issue that lost all their tags; each must be in the corpus, read by
# mutagen, and stored by ostrell.
KINDS = ("audio-absent", "second-tag", "bad-popm", "flac-block-size")


def clean(text):
    text = "".join(c for c in text if c in "\t\n\r" or (ord(c) >= 0x20 and ord(c) != 0x7F))
    text = text.strip(" \t\n\r")
    return text or None


def joined(values):
    values = [v for v in (clean(str(v)) for v in values) if v]
    return "; ".join(values) if values else None


def leading(text, most):
    match = re.match(r"[ \t\n\r]*(\d+)", str(text))
    if not match or len(match.group(1)) > most or int(match.group(1)) < 1:
        return None
    value = int(match.group(1))
    return value if value < 2**31 else None


def from_id3(tags):
    def text(frame_id):
        return joined(t for f in tags.getall(frame_id) for t in f.text)
    genres = [g for f in tags.getall("TCON") for g in f.genres]
    # A comment is one text: what follows a NUL in it, which mutagen reads as more values,
    # is damage (TagLib and ostrell end the comment there).
    comments = [f.text[0] for f in tags.getall("COMM") if f.desc == "" and f.text]
    dates = [t for f in tags.getall("TDRC") for t in f.text]
    tracks = [t for f in tags.getall("TRCK") for t in f.text]
    return {"Audio:Artist": text("TPE1"), "Audio:Title": text("TIT2"),
            "Audio:Album": text("TALB"), "Audio:Genre": joined(genres),
            "Audio:Comment": joined(comments),
            "Audio:Year": leading(dates[0], 4) if dates else None,
            "Audio:Track": leading(tracks[0], 10) if tracks else None}


def from_vorbis(tags):
    def get(key):
        return tags.get(key) or []
    return {"Audio:Artist": joined(get("artist")), "Audio:Title": joined(get("title")),
            "Audio:Album": joined(get("album")), "Audio:Genre": joined(get("genre")),
            "Audio:Comment": joined(get("comment")),
            "Audio:Year": leading(get("date")[0], 4) if get("date") else None,
            "Audio:Track": leading(get("tracknumber")[0], 10) if get("tracknumber") else None}


def from_mp4(tags):
    def get(key):
        return tags.get(key) or []
    track = get("trkn")[0][0] if get("trkn") else 0
    return {"Audio:Artist": joined(get("\xa9ART")), "Audio:Title": joined(get("\xa9nam")),
            "Audio:Album": joined(get("\xa9alb")), "Audio:Genre": joined(get("\xa9gen")),
            "Audio:Comment": joined(get("\xa9cmt")),
            "Audio:Year": leading(get("\xa9day")[0], 4) if get("\xa9day") else None,
            "Audio:Track": track if track > 0 else None}


def mutagen_reads(path):
    """The values mutagen reads of the file, or None when it cannot read it."""
    ext = path.rsplit(".", 1)[1]
    try:
        if ext == "mp3":
            tags = mutagen.id3.ID3(path)
            values = from_id3(tags)
            with open(path, "rb") as f:
                f.seek(max(0, os.path.getsize(path) - 128))
                v1 = f.read()
            if tags.version < (2, 0, 0) and len(v1) == 128 and v1[:3] == b"TAG" and v1[125]:
                # An ID3v1.0 comment of 30 characters: mutagen takes its last for a track
                # number, TagLib (and ostrell) only where ID3v1.1 puts one, after a NUL.
                values["Audio:Track"] = None
            return values
        kind = {"flac": mutagen.flac.FLAC, "ogg": mutagen.oggvorbis.OggVorbis,
                "opus": mutagen.oggopus.OggOpus, "m4a": mutagen.mp4.MP4}[ext]
        audio = kind(path)
        if audio.tags is None:
            return {}
        return from_mp4(audio.tags) if ext == "m4a" else from_vorbis(audio.tags)
    except Exception:  # mutagen gives up on the file: nothing to compare
        return None


def unescape(text):
    """The text of ostrell's printed form (Printable)."""
    return re.sub(r"\\(\\|n|t|x[0-9A-F]{2})",
                  lambda m: {"\\": "\\", "n": "\n", "t": "\t"}.get(m.group(1)) or
                  chr(int(m.group(1)[1:], 16)), text)


class Long:
    """A text that the dry run shows the start of: equal to a text of that start and length."""

    def __init__(self, start, length):
        self.start, self.length = start, length

    def __eq__(self, other):
        return (isinstance(other, str) and other.startswith(self.start) and
                len(other.encode()) == self.length)

    def __repr__(self):
        return f"{self.start[:40]!r}... ({self.length} bytes)"


def dry_run(ostrell, music, env):
    """{path: {attribute: value}} as `ostrell index --dry-run` would store them."""
    out = subprocess.run([ostrell, "index", "--dry-run", "--quiet", music], env=env,
                         capture_output=True, check=False).stdout.decode()
    stored, current = {}, None
    for line in out.splitlines():
        match = re.match(r"  (Audio:\w+) = (.*)$", line)
        if match and current is not None:
            value = match.group(2)
            long = re.match(r'"(.*)"\.\.\. \((\d+) bytes\)$', value)
            if long:  # the start of a long text, and its length
                value = Long(unescape(long.group(1)), int(long.group(2)))
            elif value.startswith('"'):
                value = unescape(value[1:-1])
            else:
                value = int(value)
            stored[current][match.group(1)] = value
        elif line.startswith(music + "/"):
            current = unescape(line)
            stored[current] = {}
    return stored


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--ostrell")
    args = parser.parse_args()
    if shutil.which("ffmpeg") is None:
        print("skipped: no ffmpeg to make the sound files (scripts/packages.txt has it)")
        return 77
    ostrell = args.ostrell or os.path.join(args.build, "tools/ostrell/ostrell")
    generator = os.path.join(args.build, "bench/generator/veskal-generate")

    with tempfile.TemporaryDirectory() as root:
        box = harness.Sandbox(root, volumes=["music"])
        music, env = box.volumes[0], box.env
        made = tag_corpus.build(music, generator)
        stored = dry_run(ostrell, music, env)
        run = subprocess.run([ostrell, "index", "--quiet", music], env=env,
                             capture_output=True, check=False)
        messages = collections.defaultdict(list)
        for line in run.stderr.decode().splitlines() + run.stdout.decode().splitlines():
            match = re.match(r"ostrell: (" + re.escape(music) + r"/[^:]*): (.*)$", line)
            if match:
                messages[unescape(match.group(1))].append(match.group(2))
        status = subprocess.run([ostrell, "status"], env=env, capture_output=True,
                                check=False).stdout.decode()

        failures = collections.defaultdict(list)
        compared = collections.Counter()
        damaged = 0
        for name, (base, mutation, spoiled) in sorted(made.items()):
            path = os.path.join(music, name)
            said = messages.get(path, [])
            damaged += said.count(DAMAGED)
            if said.count(DAMAGED) > 1:
                failures[mutation].append(f"{name}: said {said.count(DAMAGED)} times")
            expected = mutagen_reads(path)
            if expected is None:
                continue
            expected = {k: v for k, v in expected.items() if v is not None and k not in spoiled}
            for k, v in list(expected.items()):
                # Not UTF-8 where the format says UTF-8 (Vorbis comments, MP4): mutagen
                # makes U+FFFD of the bytes, TagLib drops the value. ostrell follows TagLib.
                if isinstance(v, str) and "\ufffd" in v and k not in stored.get(path, {}):
                    del expected[k]
            compared[mutation] += 1
            got = stored.get(path, {})
            wrong = [f"{k}: mutagen {expected[k]!r:.80}, ostrell {got.get(k)!r:.80}"
                     for k in FIELDS if k in expected and got.get(k) != expected[k]]
            if expected and any("not a valid" in m for m in said):
                wrong.append("reported as not valid: " + "; ".join(said))
            if wrong:
                failures[mutation].append(f"{name}: " + "; ".join(wrong))
        counted = re.search(r"(\d+) files? (?:is|are) indexed by (?:its|their) tags alone",
                            status)
        if (int(counted.group(1)) if counted else 0) != damaged:
            failures["status"].append(f"status counts {counted and counted.group(1)}, "
                                      f"the run said it of {damaged} files")

    total = sum(compared.values())
    print(f"{len(made)} files, {total} read by mutagen and compared, "
          f"{damaged} indexed by their tags alone")
    for kind in KINDS:
        if compared[kind] == 0:
            failures[kind].append("no file of this kind that mutagen reads")
    if total < 2000:
        failures["corpus"].append(f"only {total} files compared")
    for mutation, cases in sorted(failures.items()):
        print(f"FAIL {mutation}: {len(cases)} files", file=sys.stderr)
        for case in cases[:4]:
            print(f"  {case}", file=sys.stderr)
    return 1 if failures else 0


sys.exit(main())

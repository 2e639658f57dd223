"""Reads a generated library back with mutagen and checks it against its ground truth.

usage: check_with_mutagen.py LIBRARY TRUTH_DIR
Every file whose name ends in .mp3 must parse as MPEG audio with an ID3v2.4 tag, and the
three answers worked out from the tags that mutagen reads must equal the truth files.
"""
import os
import sys

import mutagen.id3
import mutagen.mp3


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def main():
    root, truth_dir = sys.argv[1], sys.argv[2]
    artist, year, name = [], [], []
    for folder, _, files in os.walk(root):
        for leaf in files:
            path = os.path.join(folder, leaf)
            if not leaf.lower().endswith(".mp3"):
                continue
            name.append(path)
            audio = mutagen.mp3.MP3(path)
            if audio.info.sample_rate != 44100 or audio.info.length <= 0:
                fail(f"{path}: not read as MPEG audio: {audio.info.pprint()}")
            tags = audio.tags
            if tags is None or tags.version != (2, 4, 0):
                fail(f"{path}: no ID3v2.4 tag")
            for frame in ("TIT2", "TPE1", "TALB", "TCON", "TRCK"):
                if frame not in tags or not str(tags[frame].text[0]):
                    fail(f"{path}: {frame} missing")
                if tags[frame].encoding != mutagen.id3.Encoding.UTF8:
                    fail(f"{path}: {frame} is not UTF-8")
            if "beat" in str(tags["TPE1"].text[0]).encode().lower().decode():
                artist.append(path)
            if "TDRC" in tags and 1990 <= tags["TDRC"].text[0].year <= 1999:
                year.append(path)
    for file_name, found in (("artist-beat.txt", artist), ("year-1990s.txt", year),
                             ("name-mp3.txt", name)):
        with open(os.path.join(truth_dir, file_name), "rb") as truth:
            expected = truth.read().decode().splitlines()
        found = sorted(found, key=lambda p: p.encode())
        if found != expected:
            missing = sorted(set(expected) - set(found))[:3]
            extra = sorted(set(found) - set(expected))[:3]
            fail(f"{file_name}: {len(found)} read, {len(expected)} expected; "
                 f"missing {missing}, extra {extra}")
        if not expected:
            fail(f"{file_name}: no matches at all; the library tests nothing")
    print(f"ok: {len(artist)} artist, {len(year)} year, {len(name)} name matches")


main()

"""A corpus of tagged audio files, sound and damaged, made afresh on every run.

Sound files come from veskal-generate and from ffmpeg's encoders tagged by mutagen (every
ID3v2 version and text encoding, ID3v1, FLAC, Ogg Vorbis, Opus, MP4); each is then damaged by
every mutation of MUTATIONS, the random ones with fixed seeds, so that a run makes the same
files as the last.

usage: tag_corpus.py --generator PATH OUT_DIR   (writes the corpus, as the fuzzer's seeds)
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

import mutagen.flac
import mutagen.id3
import mutagen.mp4
import mutagen.oggopus
import mutagen.oggvorbis
from mutagen.id3 import (COMM, ID3, POPM, TALB, TCON, TDRC, TIT2, TPE1, TRCK, TYER)

# The values written, some beyond ASCII, one field with two values.
VALUES = [
    {"artist": "Motörhead", "title": "Ace of Spades", "album": "Ace of Spades",
     "date": "1980", "genre": "Rock", "comment": "remastered", "track": "1/12"},
    {"artist": "Ségolène & the Æons", "title": "Ünïcödé", "album": "Live – 1999",
     "date": "1999-05-01", "genre": "Jazz", "comment": "Take 3", "track": "7"},
    {"artist": "坂本龍一", "title": "Merry Christmas", "album": "戦場のメリークリスマス",
     "date": "1983", "genre": "Soundtrack", "comment": "映画", "track": "12/20"},
]


def sync_safe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def read_sync_safe(b):
    return (b[0] << 21) | (b[1] << 14) | (b[2] << 7) | b[3]


def ffmpeg(out, codec, extra=()):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=0.6", "-ac", "1",
                    "-map_metadata", "-1", *codec, *extra, out], check=True)


def id3_frames(values, encoding, v23=False):
    frames = [TPE1(encoding=encoding, text=values["artist"]),
              TIT2(encoding=encoding, text=values["title"]),
              TALB(encoding=encoding, text=values["album"]),
              TCON(encoding=encoding, text=values["genre"]),
              COMM(encoding=encoding, lang="eng", desc="", text=values["comment"]),
              TRCK(encoding=encoding, text=values["track"])]
    frames.append(TYER(encoding=encoding, text=values["date"][:4]) if v23 else
                  TDRC(encoding=encoding, text=values["date"]))
    return frames


def tag_mp3(path, values, version, encoding, padding=64):
    tags = ID3()
    for frame in id3_frames(values, encoding, version == 3):
        tags.add(frame)
    tags.save(path, v2_version=version, v1=0, padding=lambda info: padding)


def add_id3v1(path, values):
    tags = ID3(path)
    tags.save(path, v2_version=tags.version[1], v1=2)


def id3v22(values):
    """An ID3v2.2 tag (mutagen writes none): three-letter frames, Latin-1 texts."""
    body = b""
    for frame_id, text in (("TP1", values["artist"]), ("TT2", values["title"]),
                           ("TAL", values["album"]), ("TYE", values["date"][:4]),
                           ("TCO", values["genre"]), ("TRK", values["track"])):
        data = b"\x00" + text.encode("latin-1", "replace")
        body += frame_id.encode() + struct.pack(">I", len(data))[1:] + data
    data = b"\x00eng\x00" + values["comment"].encode("latin-1", "replace")
    body += b"COM" + struct.pack(">I", len(data))[1:] + data
    body += b"\x00" * 32
    return b"ID3\x02\x00\x00" + sync_safe(len(body)) + body


def make_bases(work, generator):
    """The sound files: (name, bytes)."""
    bases = []
    lib = os.path.join(work, "generated")
    subprocess.run([generator, "--quiet", "--seed", "23", "--jobs", "2", "24", lib],
                   check=True)
    for folder, _, files in sorted(os.walk(lib)):
        for leaf in sorted(files):
            if leaf.endswith(".mp3"):
                with open(os.path.join(folder, leaf), "rb") as f:
                    bases.append((f"gen-{len(bases)}.mp3", f.read()))
    mp3 = os.path.join(work, "plain.mp3")
    ffmpeg(mp3, ["-c:a", "libmp3lame", "-b:a", "32k"],
           ["-id3v2_version", "0", "-write_xing", "0"])
    with open(mp3, "rb") as f:
        audio = f.read()
    tagged = os.path.join(work, "tagged.mp3")
    for version, encodings in ((3, (0, 1)), (4, (0, 1, 2, 3))):
        for encoding in encodings:
            values = VALUES[(version + encoding) % len(VALUES)]
            if encoding == 0:
                values = VALUES[0]  # Latin-1 holds only the first set
            with open(tagged, "wb") as f:
                f.write(audio)
            tag_mp3(tagged, values, version, encoding)
            if encoding == 1:
                add_id3v1(tagged, values)
            with open(tagged, "rb") as f:
                bases.append((f"v2{version}-enc{encoding}.mp3", f.read()))
    bases.append(("v22.mp3", id3v22(VALUES[0]) + audio))
    with open(tagged, "wb") as f:
        f.write(audio)
    tags = ID3()
    for frame in id3_frames(VALUES[0], 0):
        tags.add(frame)
    tags.save(tagged, v1=2)
    with open(tagged, "rb") as f:
        data = f.read()
    bases.append(("v1.mp3", data[read_sync_safe(data[6:10]) + 10:]))

    for name, codec, kind in (("flac", ["-c:a", "flac"], mutagen.flac.FLAC),
                              ("ogg", ["-c:a", "libvorbis"], mutagen.oggvorbis.OggVorbis),
                              ("opus", ["-c:a", "libopus", "-ar", "48000"], mutagen.oggopus.OggOpus)):
        path = os.path.join(work, "base." + name)
        ffmpeg(path, codec)
        for n, values in enumerate(VALUES):
            audio = kind(path)
            audio.delete()
            audio = kind(path)
            if audio.tags is None:
                audio.add_tags()
            for key in ("artist", "title", "album", "date", "genre", "comment"):
                audio.tags[key.upper()] = [values[key]]
            audio.tags["TRACKNUMBER"] = [values["track"]]
            if n == 1:
                audio.tags["ARTIST"] = [values["artist"], "Guest"]
            audio.save()
            with open(path, "rb") as f:
                bases.append((f"{name}-{n}.{name}", f.read()))
    path = os.path.join(work, "base.m4a")
    ffmpeg(path, ["-c:a", "aac", "-b:a", "32k"])
    for n, values in enumerate(VALUES):
        audio = mutagen.mp4.MP4(path)
        audio.delete()
        audio = mutagen.mp4.MP4(path)
        audio.add_tags() if audio.tags is None else None
        for key, atom in (("artist", "\xa9ART"), ("title", "\xa9nam"), ("album", "\xa9alb"),
                          ("date", "\xa9day"), ("genre", "\xa9gen"), ("comment", "\xa9cmt")):
            audio.tags[atom] = [values[key]]
        audio.tags["trkn"] = [(int(values["track"].split("/")[0]), 0)]
        audio.save()
        with open(path, "rb") as f:
            bases.append((f"mp4-{n}.m4a", f.read()))
    return bases


# ---- ID3v2 surgery: the tag split into frames, changed, and put together again ----

def id3_parts(data):
    """(version, flags, frames as [id, flags, body], padding length, audio) or None."""
    if len(data) < 10 or data[:3] != b"ID3" or data[3] not in (3, 4):
        return None
    version, flags = data[3], data[5]
    if flags & 0xC0:
        return None
    end = 10 + read_sync_safe(data[6:10])
    pos, frames = 10, []
    while pos + 10 <= end and data[pos] != 0:
        size_bytes = data[pos + 4:pos + 8]
        size = read_sync_safe(size_bytes) if version == 4 else struct.unpack(">I", size_bytes)[0]
        frames.append([data[pos:pos + 4], data[pos + 8:pos + 10], data[pos + 10:pos + 10 + size]])
        pos += 10 + size
    return version, flags, frames, end - pos, data[end:]


def id3_join(version, flags, frames, padding, audio, sizes=None):
    body = b""
    for i, (frame_id, frame_flags, frame_body) in enumerate(frames):
        size = len(frame_body) if sizes is None or sizes[i] is None else sizes[i]
        size_bytes = sync_safe(size) if version == 4 else struct.pack(">I", size)
        body += frame_id + size_bytes + frame_flags + frame_body
    body += b"\x00" * padding
    return b"ID3" + bytes([version, 0, flags]) + sync_safe(len(body)) + body + audio


def with_parts(change):
    def mutate(data, rng):
        parts = id3_parts(data)
        if parts is None:
            return None
        return change(*parts, rng)
    return mutate


def second_tag(data, rng):
    parts = id3_parts(data)
    if parts is None or not parts[2]:
        return None
    version, flags, frames, _, audio = parts
    # An older tag of a few frames before the file's own, as a tagger that wrote its own
    # before another's left it; the file's tag keeps the padding taggers leave.
    older = [f for f in frames if f[0] in (b"TPE1", b"TALB")] or [
        [b"TPE1", b"\x00\x00", b"\x00Old Artist"]]
    padded = id3_join(version, flags, frames, rng.choice([64, 1024, 4096]), audio)
    return id3_join(version, flags, older, 16, b"") + padded


def bad_popm(version, flags, frames, padding, audio, rng):
    # A rating frame that says it is empty, before the good frames.
    popm = [b"POPM", b"\x00\x00", b""]
    return id3_join(version, flags, [popm] + frames, padding, audio)


def garbled_popm(version, flags, frames, padding, audio, rng):
    body = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 9)))
    popm = [b"POPM", b"\x00\x00", body]
    return id3_join(version, flags, [popm] + frames, padding, audio)


# The attribute that each frame holds: the one a mutation of the frame spoils.
FIELD_OF = {b"TPE1": "Audio:Artist", b"TIT2": "Audio:Title", b"TALB": "Audio:Album",
            b"TCON": "Audio:Genre", b"COMM": "Audio:Comment", b"TRCK": "Audio:Track",
            b"TDRC": "Audio:Year", b"TYER": "Audio:Year"}


def frame_size(version, flags, frames, padding, audio, rng):
    i = rng.randrange(len(frames))
    SPOILED.add(FIELD_OF.get(frames[i][0], ""))
    sizes = [None] * len(frames)
    sizes[i] = rng.choice([0, 1, len(frames[i][2]) + rng.randrange(1, 40),
                           max(0, len(frames[i][2]) - rng.randrange(1, 6)), 0x0FFFFFFF])
    return id3_join(version, flags, frames, padding, audio, sizes)


def frame_body(version, flags, frames, padding, audio, rng):
    i = rng.randrange(len(frames))
    SPOILED.add(FIELD_OF.get(frames[i][0], ""))
    body = bytearray(frames[i][2])
    for _ in range(rng.randrange(1, 4)):
        if body:
            body[rng.randrange(len(body))] = rng.randrange(256)
    frames[i][2] = bytes(body)
    return id3_join(version, flags, frames, padding, audio)


def padding(amount):
    def change(version, flags, frames, _, audio, rng):
        return id3_join(version, flags, frames, amount, audio)
    return change


def unsynchronised(version, flags, frames, padding_length, audio, rng):
    if version != 3:
        return None
    plain = id3_join(version, 0, frames, padding_length, b"")[10:]
    out = bytearray()
    for i, b in enumerate(plain):
        out.append(b)
        if b == 0xFF and (i + 1 == len(plain) or plain[i + 1] >= 0xE0 or plain[i + 1] == 0):
            out.append(0)
    return b"ID3\x03\x00\x80" + sync_safe(len(out)) + bytes(out) + audio


def extended_header(version, flags, frames, padding_length, audio, rng):
    body = id3_join(version, 0, frames, padding_length, b"")[10:]
    if version == 3:
        extended = struct.pack(">IHI", 6, 0, padding_length)
    else:
        extended = sync_safe(6) + b"\x01\x00"
    body = extended + body
    return b"ID3" + bytes([version, 0, 0x40]) + sync_safe(len(body)) + body + audio


def compressed(version, flags, frames, padding_length, audio, rng):
    out = []
    for frame_id, _, body in frames:
        if frame_id[:1] == b"T" or frame_id == b"COMM":
            packed = zlib.compress(body)
            if version == 3:
                out.append([frame_id, b"\x00\x80", struct.pack(">I", len(body)) + packed])
            else:
                out.append([frame_id, b"\x00\x09", sync_safe(len(body)) + packed])
        else:
            out.append([frame_id, b"\x00\x00", body])
    return id3_join(version, flags, out, padding_length, audio)


def tag_end(data):
    if data[:3] == b"ID3":
        return 10 + read_sync_safe(data[6:10])
    return 0


def junk_before_sync(data, rng):
    if data[:3] != b"ID3":
        return None
    end = tag_end(data)
    junk = bytes(rng.randrange(256) for _ in range(rng.choice([3, 100, 2000])))
    return data[:end] + junk + data[end:]


def cut(where):
    """Cut at a fraction of the file, or (for a string) at a place the tags give."""
    def mutate(data, rng):
        if where == "after-tag":
            at = tag_end(data)
        elif where == "in-audio":
            at = tag_end(data) + rng.randrange(1, 600)
        else:
            at = int(len(data) * where) + rng.randrange(-7, 8)
        if at <= 0 or at >= len(data):
            return None
        return data[:at]
    return mutate


def audio_absent(data, rng):
    """The tag whole and nothing after it: a download cut short right after the tag."""
    end = tag_end(data)
    if end == 0:
        return None
    return data[:end]


def flac_blocks(data):
    """(offset, type, length) of each metadata block of a FLAC stream."""
    if data[:4] != b"fLaC":
        return []
    pos, blocks = 4, []
    while pos + 4 <= len(data):
        head = data[pos]
        length = int.from_bytes(data[pos + 1:pos + 4], "big")
        blocks.append((pos, head & 0x7F, length))
        if head & 0x80:
            break
        pos += 4 + length
    return blocks


def flac_block_size(data, rng):
    blocks = [b for b in flac_blocks(data) if b[1] in (1, 4)]  # padding or comment
    if not blocks:
        return None
    pos, _, length = rng.choice(blocks)
    new = max(0, length + rng.choice([-3, -1, 1, 2, 7, 100, 5000, 1 << 20]))
    return data[:pos + 1] + new.to_bytes(3, "big") + data[pos + 4:]


def flac_padding(size):
    def mutate(data, rng):
        blocks = flac_blocks(data)
        pad = [b for b in blocks if b[1] == 1]
        if not pad:
            return None
        pos, _, length = pad[0]
        last = data[pos] & 0x80
        if size == 0:
            out = data[:pos] + data[pos + 4 + length:]
            if last:  # the block before becomes the last
                prev = [b for b in blocks if b[0] < pos][-1][0]
                out = out[:prev] + bytes([out[prev] | 0x80]) + out[prev + 1:]
            return out
        return (data[:pos] + bytes([data[pos]]) + size.to_bytes(3, "big") + b"\x00" * size +
                data[pos + 4 + length:])
    return mutate


def random_bytes(data, rng):
    out = bytearray(data)
    for _ in range(rng.randrange(1, 6)):
        out[rng.randrange(min(len(out), 4096))] = rng.randrange(256)
    return bytes(out)


# name: (the kinds it applies to, seeds, mutate(data, rng) -> bytes or None)
MP3 = ("mp3",)
ANY = ("mp3", "flac", "ogg", "opus", "m4a")
MUTATIONS = {
    "sound": (ANY, 1, lambda data, rng: data),
    "audio-absent": (MP3, 1, audio_absent),
    "cut-after-tag": (MP3, 1, cut("after-tag")),
    "cut-in-audio": (ANY, 8, cut("in-audio")),
    **{f"cut-{int(f * 100)}": (ANY, 4, cut(f)) for f in (0.02, 0.1, 0.25, 0.4, 0.6, 0.8, 0.97)},
    "second-tag": (MP3, 3, second_tag),
    "bad-popm": (MP3, 1, with_parts(bad_popm)),
    "garbled-popm": (MP3, 4, with_parts(garbled_popm)),
    "frame-size": (MP3, 16, with_parts(frame_size)),
    "frame-body": (MP3, 12, with_parts(frame_body)),
    "junk-before-sync": (MP3, 4, junk_before_sync),
    "no-padding": (MP3, 1, with_parts(padding(0))),
    "huge-padding": (MP3, 1, with_parts(padding(1 << 20))),
    "unsynchronised": (MP3, 1, with_parts(unsynchronised)),
    "extended-header": (MP3, 1, with_parts(extended_header)),
    "compressed": (MP3, 1, with_parts(compressed)),
    "flac-block-size": (("flac",), 16, flac_block_size),
    "flac-no-padding": (("flac",), 1, flac_padding(0)),
    "flac-huge-padding": (("flac",), 1, flac_padding(1 << 20)),
    "random-bytes": (ANY, 8, random_bytes),
}


# The attributes whose frame the last mutation damaged itself: a frame's garbled bytes are
# read as whatever text they make, which no two readers need agree on.
SPOILED = set()


def build(out_dir, generator):
    """Writes the corpus into out_dir: {file name: (base name, mutation, spoiled fields)}."""
    made = {}
    with tempfile.TemporaryDirectory() as work:
        bases = make_bases(work, generator)
    for base, data in bases:
        stem, ext = base.rsplit(".", 1)
        for mutation, (kinds, seeds, mutate) in MUTATIONS.items():
            if ext not in kinds:
                continue
            for seed in range(seeds):
                rng = random.Random(f"{base}/{mutation}/{seed}")
                SPOILED.clear()
                changed = mutate(data, rng)
                if changed is None:
                    continue
                name = f"{stem}~{mutation}~{seed}.{ext}"
                with open(os.path.join(out_dir, name), "wb") as f:
                    f.write(changed)
                made[name] = (base, mutation, frozenset(SPOILED))
    return made


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] != "--generator":
        sys.exit(__doc__)
    os.makedirs(sys.argv[3], exist_ok=True)
    print(f"{len(build(sys.argv[3], sys.argv[2]))} files", file=sys.stderr)

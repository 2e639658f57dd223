#!/usr/bin/python3
"""The README's steps of "Where the search looks", run as a new user follows them.

The commands are read from the README itself (the first sh block after "Follow these steps")
and run one after another as written, each split as a shell would split it (the variables
and ~ expanded) and started without a shell; the mp3veskal of the last one runs on the
offscreen display and is driven by veskal-send. A generated library in ~/Music stands in for
the user's music, stand-ins for the player and the query opener record what they are given.

  * `ostrell index ~/Music` indexes it (in the store of the volume that holds the home);
  * `ostrell status` lists the volumes and every mount with its reason;
  * `VESKAL_VOLUMES="$HOME/Music:/media/usb-stick" mp3veskal` finds the music of that first
    index, the missing stick left out; veskal-query with the same variable finds it too,
    and `ostrell status` says which store the folder reads;
  * the README's `volumes =` lines, written into mp3veskal.conf, are taken as written.

Exits 0 when all holds, 1 with the reason otherwise.
"""

import os
import re
import shlex
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import end_to_end as e2e  # noqa: E402
import harness  # noqa: E402
from end_to_end import ARTIST_BEAT  # noqa: E402
from harness import check  # noqa: E402

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def block_after(text, marker, language):
    at = text.index(marker)
    found = re.compile(r"```" + language + r"\n(.*?)```", re.S).search(text, at)
    check(found, f"README: no {language} block after \"{marker}\"")
    return found.group(1)


def steps(text):
    """Each command line of the steps: its variables and its argument vector."""
    parsed = []
    for line in block_after(text, "Follow these steps", "sh").splitlines():
        words = shlex.split(line, comments=True)
        if not words:
            continue
        variables = {}
        while "=" in words[0] and not words[0].startswith("="):
            name, _, value = words.pop(0).partition("=")
            variables[name] = value
        parsed.append((variables, words))
    return parsed


def expand(word, env):
    if word == "~" or word.startswith("~/"):
        word = env["HOME"] + word[1:]
    return re.sub(r"\$(\w+)|\$\{(\w+)\}", lambda m: env.get(m.group(1) or m.group(2), ""), word)


def follow(box, expected):
    text = open(README, encoding="utf-8").read()
    commands = steps(text)
    check([words[0] for _, words in commands] == ["ostrell", "ostrell", "mp3veskal"],
          f"README: the steps are no longer the ones this test follows: {commands}")
    for variables, words in commands:
        env = dict(box.env, **{k: expand(v, box.env) for k, v in variables.items()})
        argv = [expand(word, box.env) for word in words]
        shown = " ".join(words)
        if argv[0] == "mp3veskal":
            search(box, env, expected, shown)
            continue
        done = subprocess.run([box.program(argv[0]), *argv[1:]], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=harness.TIMEOUT * 5)
        out = done.stdout.decode("utf-8", "replace")
        check(done.returncode == 0, f"`{shown}` exited {done.returncode}:\n{out}")
        if argv[1] == "status":
            check("+ / (" in out or "holds your home folder" in out,
                  f"`{shown}` shows no volume of the home folder:\n{out}")
            check("mounts (+ a volume, - not one):" in out and "a kernel file system (proc)" in out,
                  f"`{shown}` does not give every mount its reason:\n{out}")
        print(f"ok: {shown}")

    # The README's volumes = lines, as written; neither folder is mounted here.
    conf = os.path.join(box.config, "mp3veskal", "mp3veskal.conf")
    with open(conf, "w") as f:
        f.write(block_after(text, "To add a mount the rule leaves out", "ini"))
    _, out = box.run("ostrell", "status")
    for line in ("volumes = /data", "volumes = -/media/me/BACKUP"):
        check(f"\"{line}\" in {conf}: nothing is mounted on" in out,
              f"ostrell status does not take the README's line {line}:\n{out}")
    print("ok: the README's volumes = lines")


def search(box, env, expected, shown):
    music = os.path.join(box.home, "Music")
    program = harness.Program(box, "readme", dict(env, QT_QPA_PLATFORM="offscreen"))
    try:
        program.wait_port()
        box.run("veskal-send", "play", "--predicate", ARTIST_BEAT, "--player", "SoundPlay")
        e2e.check_played(box, expected, "soundplay", f"`{shown}` and a search")
        box.run("veskal-send", "quer", "--predicate", ARTIST_BEAT, "--player", "SoundPlay")
        opened = box.take_record("the query opener stand-in")
        box.run("veskal-send", "quit")
        program.wait_end()
    finally:
        program.stop()
    check("ExistAllIndex2() in" not in program.output() or
          "ExistAllIndex2() out" in program.output(),
          f"the first-run check failed on the indexed music:\n{program.output()}")
    for name, argv in (("veskal-query", ["--print", opened[1]]), ("ostrell", ["status"])):
        done = subprocess.run([box.program(name), *argv], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=harness.TIMEOUT * 5)
        out = done.stdout.decode("utf-8", "replace")
        check(done.returncode == 0, f"{name} {' '.join(argv)} exited {done.returncode}:\n{out}")
        if name == "veskal-query":
            check(set(out.splitlines()) == expected,
                  f"veskal-query with the same VESKAL_VOLUMES found another answer:\n{out}")
        else:
            check(f"at {music}\n" in out and "no index store of its own: its searches read the "
                  "store of the volume at" in out,
                  f"ostrell status does not say which store the folder reads:\n{out}")
            check("usb-stick" not in out.split("mounts (")[0],
                  f"the missing stick is listed as a volume:\n{out}")
    print(f"ok: {shown}")


def main():
    args = harness.script_arguments(__doc__).parse_args()
    with harness.ScratchFolder("veskal-readme-", args.keep) as root:
        box = harness.Sandbox(root, build=os.path.abspath(args.build))
        del box.env["VESKAL_VOLUMES"]  # a new user has not set it
        music = os.path.join(box.home, "Music")
        truth = os.path.join(root, "truth")
        box.run("veskal-generate", "--quiet", "--seed", "4", "--truth", truth, "300", music)
        expected = set(harness.read_lines(os.path.join(truth, "artist-beat.txt")))
        check(expected, "the generated library has no artist with beat")
        e2e.write_roster(box, box.stand_in("player.sh"), box.stand_in("open-query.sh"))
        follow(box, expected)
        return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Takes docs/mp3veskal-status.png: the window after a search, on a private Xvfb.

Usage: scripts/window-screenshot.py OUTPUT.png [BUILD]. A generated library is indexed by
ostrell; Play goes to a desktop entry named Audacious (that runs /bin/true), so the status
line reads as it does on a desktop with Audacious as the audio player.
"""
import os, sys, time, subprocess, tempfile
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import harness as e2e
root = tempfile.mkdtemp(prefix="veskal-shot-")
box = e2e.Sandbox(root, build=os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "build/asan"), volumes=["music/one", "music/two"])
box.run("veskal-generate", "--quiet", "--seed", "4", "300", os.path.join(box.volumes[0], "lib"))
box.run("ostrell", "index", *box.volumes)
apps = os.path.join(box.env["XDG_DATA_HOME"], "applications"); os.makedirs(apps)
open(os.path.join(apps, "audacious.desktop"), "w").write("[Desktop Entry]\nType=Application\nName=Audacious\nExec=/bin/true %F\n")
os.makedirs(os.path.join(box.config, "mp3veskal"))
open(os.path.join(box.config, "mp3veskal", "roster.conf"), "w").write("application/x-vnd.marcone-soundplay = audacious.desktop\n")
x = e2e.Xvfb()
try:
    p = e2e.Program(box, "shot", {"DISPLAY": x.display, "QT_QPA_PLATFORM": "xcb"})
    w = e2e.wait_for("window", lambda: e2e.xdotool(box.env, x.display, "search", "--onlyvisible", "--name", "^MP3 Veskal$", expect_success=False))[0]
    e2e.xdotool(box.env, x.display, "windowfocus", "--sync", w)
    e2e.xdotool(box.env, x.display, "type", "--delay", "30", "beat")
    e2e.xdotool(box.env, x.display, "key", "Return")
    time.sleep(3)
    g = {}
    for line in e2e.xdotool(box.env, x.display, "getwindowgeometry", "--shell", w):
        k, _, v = line.partition("="); g[k] = int(v)
    subprocess.run(["import", "-window", "root", "-crop", f"{g['WIDTH']+16}x{g['HEIGHT']+16}+{g['X']-8}+{g['Y']-8}", "+repage", sys.argv[1]], env=dict(box.env, DISPLAY=x.display), check=True)
    p.stop()
finally:
    x.stop()
    import shutil
    shutil.rmtree(root, ignore_errors=True)

"""Start-to-window timing on a private X server.

Starts Xvfb on a free display, and times a program from its start to the moment the X
server maps a top-level window with a given title, as a user would first see it. The
title is read from WM_NAME or _NET_WM_NAME through Xlib (ctypes), with no other client
tools.
"""
import ctypes
import ctypes.util
import os
import select
import signal
import subprocess
import threading
import time

MAP_NOTIFY = 19
PROPERTY_NOTIFY = 28
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
PROPERTY_CHANGE_MASK = 1 << 22


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]


class XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class XServer:
    """A private Xvfb; stopped by close()."""

    def __init__(self):
        self.process = None
        for number in range(87, 140):
            if os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            self.display = f":{number}"
            self.process = subprocess.Popen(
                ["Xvfb", self.display, "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            for _ in range(100):
                if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                    return
                if self.process.poll() is not None:
                    break
                time.sleep(0.05)
            self.close()
        raise RuntimeError("could not start Xvfb on a free display")

    def close(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        self.process = None


def _xlib():
    lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    lib.XPending.argtypes = [ctypes.c_void_p]
    lib.XFlush.argtypes = [ctypes.c_void_p]
    lib.XConnectionNumber.argtypes = [ctypes.c_void_p]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
        ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    lib.XFree.argtypes = [ctypes.c_void_p]
    return lib


def _title(lib, display, window):
    for name in (b"_NET_WM_NAME", b"WM_NAME"):
        atom = lib.XInternAtom(display, name, 0)
        kind = ctypes.c_ulong()
        fmt = ctypes.c_int()
        count = ctypes.c_ulong()
        after = ctypes.c_ulong()
        data = ctypes.c_void_p()
        if lib.XGetWindowProperty(display, window, atom, 0, 1024, 0, 0, ctypes.byref(kind),
                                  ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                                  ctypes.byref(data)) == 0 and data.value:
            text = ctypes.string_at(data.value, count.value) if fmt.value == 8 else b""
            lib.XFree(data)
            if text:
                return text.decode(errors="replace")
    return ""


def _kill_group(pid):
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def _high_water_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def time_to_window(argv, env, display, title, limit=30.0):
    """Seconds from starting `argv` to its window titled `title` being mapped (None when
    it did not show within `limit`), the program's peak memory in KB, and its exit status
    when it ended by itself (else None).

    The program is stopped (SIGTERM, then SIGKILL) once the window shows.
    """
    lib = _xlib()
    connection = lib.XOpenDisplay(display.encode())
    if not connection:
        raise RuntimeError(f"cannot open X display {display}")
    try:
        root = lib.XDefaultRootWindow(connection)
        lib.XSelectInput(connection, root, SUBSTRUCTURE_NOTIFY_MASK)
        lib.XFlush(connection)
        fd = lib.XConnectionNumber(connection)
        env = dict(env, DISPLAY=display)
        env.pop("QT_QPA_PLATFORM", None)
        started = time.perf_counter()
        child = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                 start_new_session=True)
        mapped = []  # windows mapped before their title was set
        event = XEvent()
        shown = None
        while shown is None and time.perf_counter() - started < limit:
            if not lib.XPending(connection):
                select.select([fd], [], [], 0.05)
                if child.poll() is not None and not lib.XPending(connection):
                    break
                continue
            lib.XNextEvent(connection, ctypes.byref(event))
            if event.type == MAP_NOTIFY:
                window = ctypes.cast(ctypes.byref(event), ctypes.POINTER(XMapEvent)).contents.window
                if _title(lib, connection, window) == title:
                    shown = time.perf_counter() - started
                else:
                    mapped.append(window)
                    lib.XSelectInput(connection, window, PROPERTY_CHANGE_MASK)
            elif event.type == PROPERTY_NOTIFY:
                if any(_title(lib, connection, w) == title for w in mapped):
                    shown = time.perf_counter() - started
        if child.returncode is not None:
            # It ended by itself, reaped by poll(): no figure of its memory.
            return shown, 0, child.returncode
        # The program's own high-water mark, read before it is stopped: the rusage of the
        # child would also count the pages of this Python process, which the fork copied
        # and the kernel remembers across exec.
        peak = _high_water_kb(child.pid)
        try:
            os.killpg(child.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        killer = threading.Timer(5.0, lambda: _kill_group(child.pid))
        killer.start()
        os.waitpid(child.pid, 0)
        killer.cancel()
        child.returncode = 0
        return shown, peak, None
    finally:
        lib.XCloseDisplay(connection)

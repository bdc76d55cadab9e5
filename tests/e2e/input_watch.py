#!/usr/bin/python3
"""input_watch.py WINDOW: prints the key presses the X server delivers to WINDOW (or to a
window inside it: GTK keeps the keyboard focus on a small child of its own), and every
button press it takes from a pointer, one line each, as the X Input extension (XI2) reports
them; "ready" once it listens.

    key <keysym name> <modifier mask>
    raw-key <keysym name> focus <the focused window when it was reported>
    button <number>

Several clients may watch a window's keys side by side (the toolkit does too). Button
presses on a window can have one watcher only, its owner, so buttons are watched as raw
events on the root window, which every client may follow.
"""

import ctypes
import sys

XI_KEY_PRESS = 2
XI_RAW_KEY_PRESS = 13
XI_RAW_BUTTON_PRESS = 15
XI_ALL_MASTER_DEVICES = 1
GENERIC_EVENT = 35


class XIEventMask(ctypes.Structure):
    _fields_ = [("deviceid", ctypes.c_int), ("mask_len", ctypes.c_int), ("mask", ctypes.POINTER(ctypes.c_ubyte))]


class XGenericEventCookie(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("extension", ctypes.c_int), ("evtype", ctypes.c_int),
                ("cookie", ctypes.c_uint), ("data", ctypes.c_void_p)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("cookie", XGenericEventCookie), ("pad", ctypes.c_long * 24)]


class XIModifierState(ctypes.Structure):
    _fields_ = [("base", ctypes.c_int), ("latched", ctypes.c_int), ("locked", ctypes.c_int),
                ("effective", ctypes.c_int)]


class XIButtonState(ctypes.Structure):
    _fields_ = [("mask_len", ctypes.c_int), ("mask", ctypes.c_void_p)]


class XIValuatorState(ctypes.Structure):
    _fields_ = [("mask_len", ctypes.c_int), ("mask", ctypes.c_void_p), ("values", ctypes.c_void_p)]


class XIDeviceEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("extension", ctypes.c_int), ("evtype", ctypes.c_int),
                ("time", ctypes.c_ulong), ("deviceid", ctypes.c_int), ("sourceid", ctypes.c_int),
                ("detail", ctypes.c_int), ("root", ctypes.c_ulong), ("event", ctypes.c_ulong),
                ("child", ctypes.c_ulong), ("root_x", ctypes.c_double), ("root_y", ctypes.c_double),
                ("event_x", ctypes.c_double), ("event_y", ctypes.c_double), ("flags", ctypes.c_int),
                ("buttons", XIButtonState), ("valuators", XIValuatorState), ("mods", XIModifierState)]


class XIRawEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("extension", ctypes.c_int), ("evtype", ctypes.c_int),
                ("time", ctypes.c_ulong), ("deviceid", ctypes.c_int), ("sourceid", ctypes.c_int),
                ("detail", ctypes.c_int)]


def select(xi, display, window, deviceid, event_type):
    bits = (ctypes.c_ubyte * 4)()
    bits[event_type >> 3] |= 1 << (event_type & 7)
    mask = XIEventMask(deviceid, len(bits), bits)
    if xi.XISelectEvents(display, ctypes.c_ulong(window), ctypes.byref(mask), 1) != 0:
        raise SystemExit(f"XISelectEvents failed for event {event_type}")


def with_descendants(x11, display, window):
    found = [window]
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if x11.XQueryTree(display, ctypes.c_ulong(window), ctypes.byref(root), ctypes.byref(parent),
                      ctypes.byref(children), ctypes.byref(count)):
        inside = [children[i] for i in range(count.value)]
        if children:
            x11.XFree(children)
        for child in inside:
            found += with_descendants(x11, display, child)
    return found


def main():
    window = int(sys.argv[1], 0)
    x11 = ctypes.CDLL("libX11.so.6")
    xi = ctypes.CDLL("libXi.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XKeycodeToKeysym.restype = ctypes.c_ulong
    x11.XKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int]
    x11.XKeysymToString.restype = ctypes.c_char_p
    x11.XKeysymToString.argtypes = [ctypes.c_ulong]
    for name in ("XNextEvent", "XGetEventData", "XFreeEventData", "XSync"):
        getattr(x11, name).argtypes = [ctypes.c_void_p, ctypes.c_void_p if name != "XSync" else ctypes.c_int]
    xi.XISelectEvents.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int]
    display = x11.XOpenDisplay(None)
    if not display:
        raise SystemExit("no display")
    opcode, first_event, first_error = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
    if not x11.XQueryExtension(ctypes.c_void_p(display), b"XInputExtension", ctypes.byref(opcode),
                               ctypes.byref(first_event), ctypes.byref(first_error)):
        raise SystemExit("no XInputExtension")
    major, minor = ctypes.c_int(2), ctypes.c_int(0)
    if xi.XIQueryVersion(ctypes.c_void_p(display), ctypes.byref(major), ctypes.byref(minor)) != 0:
        raise SystemExit("no XI2")
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                               ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
    watched = with_descendants(x11, display, window)
    for each in watched:
        select(xi, display, each, XI_ALL_MASTER_DEVICES, XI_KEY_PRESS)
    bits = (ctypes.c_ubyte * 4)()
    for event_type in (XI_RAW_KEY_PRESS, XI_RAW_BUTTON_PRESS):
        bits[event_type >> 3] |= 1 << (event_type & 7)
    mask = XIEventMask(XI_ALL_MASTER_DEVICES, len(bits), bits)
    if xi.XISelectEvents(display, x11.XDefaultRootWindow(display), ctypes.byref(mask), 1) != 0:
        raise SystemExit("XISelectEvents failed on the root window")
    x11.XSync(display, 0)
    print("ready " + " ".join(hex(w) for w in watched), flush=True)

    event = XEvent()
    while True:
        x11.XNextEvent(display, ctypes.byref(event))
        cookie = event.cookie
        if cookie.type != GENERIC_EVENT or cookie.extension != opcode.value:
            continue
        if not x11.XGetEventData(display, ctypes.byref(event.cookie)):
            continue
        if cookie.evtype == XI_KEY_PRESS:
            device = ctypes.cast(event.cookie.data, ctypes.POINTER(XIDeviceEvent)).contents
            if device.event in watched:
                shifted = 1 if device.mods.effective & 0x1 else 0
                keysym = x11.XKeycodeToKeysym(display, device.detail, shifted)
                name = (x11.XKeysymToString(keysym) or b"?").decode()
                print(f"key {name} {device.mods.effective:#x}", flush=True)
        elif cookie.evtype == XI_RAW_KEY_PRESS:
            raw = ctypes.cast(event.cookie.data, ctypes.POINTER(XIRawEvent)).contents
            focus, revert = ctypes.c_ulong(), ctypes.c_int()
            x11.XGetInputFocus(display, ctypes.byref(focus), ctypes.byref(revert))
            name = (x11.XKeysymToString(x11.XKeycodeToKeysym(display, raw.detail, 0)) or b"?").decode()
            print(f"raw-key {name} focus {focus.value:#x}", flush=True)
        elif cookie.evtype == XI_RAW_BUTTON_PRESS:
            raw = ctypes.cast(event.cookie.data, ctypes.POINTER(XIRawEvent)).contents
            print(f"button {raw.detail}", flush=True)
        x11.XFreeEventData(display, ctypes.byref(event.cookie))


if __name__ == "__main__":
    main()

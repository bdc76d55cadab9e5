"""What the X server itself says about its screen: the screen saver's state and countdown
(MIT-SCREEN-SAVER) and the image of the pointer shown now (XFixes); and what a test asks of it
as another program or the till's hardware would: a window put in full screen, a screen free to
change size (XRandR). Each call opens its own short connection, so nothing here keeps the
display from resetting between tests."""

import ctypes

_x11 = ctypes.CDLL("libX11.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XFree.argtypes = [ctypes.c_void_p]
_saver = ctypes.CDLL("libXss.so.1")
_fixes = ctypes.CDLL("libXfixes.so.3")

SAVER_OFF, SAVER_ON, SAVER_DISABLED = 0, 1, 2


class _SaverInfo(ctypes.Structure):
    _fields_ = [("window", ctypes.c_ulong), ("state", ctypes.c_int), ("kind", ctypes.c_int),
                ("til_or_since", ctypes.c_ulong), ("idle", ctypes.c_ulong), ("event_mask", ctypes.c_ulong)]


class _CursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


_saver.XScreenSaverQueryInfo.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_SaverInfo)]
_fixes.XFixesGetCursorImage.restype = ctypes.POINTER(_CursorImage)
_fixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]


class _Connection:
    def __enter__(self):
        self.display = _x11.XOpenDisplay(None)
        if not self.display:
            raise AssertionError("the X display could not be opened")
        return self.display

    def __exit__(self, *exc):
        _x11.XCloseDisplay(self.display)


def saver():
    """(state, idle milliseconds) of the display's screen saver."""
    with _Connection() as display:
        info = _SaverInfo()
        if not _saver.XScreenSaverQueryInfo(display, _x11.XDefaultRootWindow(display), ctypes.byref(info)):
            raise AssertionError("the X server has no screen saver extension")
        return info.state, info.idle


def pointer_is_invisible():
    """Whether every pixel of the pointer's image shown now is fully transparent."""
    with _Connection() as display:
        image = _fixes.XFixesGetCursorImage(display)
        if not image:
            raise AssertionError("the X server gave no cursor image")
        try:
            cursor = image.contents
            pixels = [cursor.pixels[i] for i in range(cursor.width * cursor.height)]
        finally:
            _x11.XFree(image)
    return all((pixel >> 24) & 0xFF == 0 for pixel in pixels)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def ask_full_screen(window):
    """Asks the window manager to put `window` in full screen, as its program would."""
    display = _x11.XOpenDisplay(None)
    try:
        atom = lambda name: _x11.XInternAtom(display, name.encode(), False)  # noqa: E731
        event = _Event()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = atom("_NET_WM_STATE")
        event.client.format = 32
        event.client.data[:] = [1, atom("_NET_WM_STATE_FULLSCREEN"), 0, 1, 0]
        mask = (1 << 19) | (1 << 20)  # SubstructureNotify, SubstructureRedirect
        _x11.XSendEvent(display, _x11.XDefaultRootWindow(display), False, mask, ctypes.byref(event))
        _x11.XFlush(display)
    finally:
        _x11.XCloseDisplay(display)


_xrandr = ctypes.CDLL("libXrandr.so.2")


class _ScreenResources(ctypes.Structure):
    _fields_ = [("timestamp", ctypes.c_ulong), ("config_timestamp", ctypes.c_ulong),
                ("ncrtc", ctypes.c_int), ("crtcs", ctypes.POINTER(ctypes.c_ulong)),
                ("noutput", ctypes.c_int), ("outputs", ctypes.POINTER(ctypes.c_ulong)),
                ("nmode", ctypes.c_int), ("modes", ctypes.c_void_p)]


_xrandr.XRRGetScreenResources.restype = ctypes.POINTER(_ScreenResources)
_xrandr.XRRGetScreenResources.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_xrandr.XRRFreeScreenResources.argtypes = [ctypes.POINTER(_ScreenResources)]
_xrandr.XRRSetCrtcConfig.argtypes = [ctypes.c_void_p, ctypes.POINTER(_ScreenResources), ctypes.c_ulong,
                                     ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_ulong, ctypes.c_ushort,
                                     ctypes.c_void_p, ctypes.c_int]


def free_screen_size():
    """Xvfb's one output holds its screen at the size it started with; with the output off,
    the screen takes any size up to that one (set_screen_size), as a till's does when its
    panel is changed or turned."""
    display = _x11.XOpenDisplay(None)
    try:
        resources = _xrandr.XRRGetScreenResources(display, _x11.XDefaultRootWindow(display))
        try:
            for index in range(resources.contents.ncrtc):
                status = _xrandr.XRRSetCrtcConfig(display, resources, resources.contents.crtcs[index],
                                                  resources.contents.config_timestamp, 0, 0, 0, 1, None, 0)
                if status != 0:
                    raise AssertionError(f"the display's output could not be turned off ({status})")
        finally:
            _xrandr.XRRFreeScreenResources(resources)
    finally:
        _x11.XCloseDisplay(display)

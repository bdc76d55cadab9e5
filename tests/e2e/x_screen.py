"""What the X server itself says about its screen: the screen saver's state and countdown
(MIT-SCREEN-SAVER) and the image of the pointer shown now (XFixes). Each question opens its
own short connection, so nothing here keeps the display from resetting between tests."""

import ctypes

_x11 = ctypes.CDLL("libX11.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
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

"""The screen of a bare X session while the station runs: no desktop offers a screen saver
service, so the station switches the X screen saver off, and puts back what it found when it
ends."""

import ctypes

import harness


class XScreenSaver:
    """The X server's screen saver settings, read and set as a session's tools do (xset s)."""

    def __init__(self, display):
        self._x11 = ctypes.CDLL("libX11.so.6")
        self._x11.XOpenDisplay.restype = ctypes.c_void_p
        self._x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._display = ctypes.c_void_p(self._x11.XOpenDisplay(display.encode()))
        if not self._display.value:
            raise AssertionError("cannot open the display %s" % display)

    def close(self):
        self._x11.XCloseDisplay(self._display)

    def timeout(self):
        values = [ctypes.c_int() for _ in range(4)]
        self._x11.XGetScreenSaver(self._display, *[ctypes.byref(v) for v in values])
        return values[0].value

    def set_timeout(self, seconds):
        self._x11.XSetScreenSaver(self._display, seconds, 600, 1, 1)
        self._x11.XSync(self._display, 0)


class BareXScreen(harness.StationTestCase):
    def test_the_x_screen_saver_is_off_while_the_station_runs_and_back_after(self):
        s = self.session
        saver = XScreenSaver(s.display)
        self.addCleanup(saver.close)
        # A blanking time of the session's own.
        saver.set_timeout(300)
        self.start_station_on_form()
        s.wait_for_log("Screen: the X screen saver (was 300 s)")
        self.assertEqual(saver.timeout(), 0)

        s.stop_station()
        self.assertEqual(saver.timeout(), 300)

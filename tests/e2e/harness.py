"""A real desktop for one end-to-end test: its own X display, window manager, session bus and home.

Each test case gets a Session: an Xvfb display found through -displayfd, openbox on it, a private
dbus-daemon, and HOME plus the per-user XDG folders in a fresh temporary folder. The station and
its tools run from the build tree's bin/ folder inside that session, as an operator and a guest
would use them. Every wait polls a condition until a deadline; nothing sleeps for a fixed time.
"""

import ctypes
import datetime
import json
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import pictures

BIN_DIR = os.environ.get("QUIL_E2E_BIN", "")
ARTIFACT_ROOT = os.environ.get("QUIL_E2E_ARTIFACTS", "")

WINDOW_TITLE = "Quil-RizudEzivi"
SCREEN_WIDTH, SCREEN_HEIGHT = 1920, 1080
STATION_APP = "Quil-RizudEzivi.app"
CAPTURE_APP = "QUIL-X Share.app"

# The station may run under AddressSanitizer on a machine busy with other tests, several times
# slower than a plain build: deadlines are generous, and a wait ends as soon as its condition holds.
START_DEADLINE = 120.0
DEADLINE = 60.0
POLL_INTERVAL = 0.05
STOP_DEADLINE = 30.0

# Variables of the developer's own desktop that must not reach the test's programs.
_FOREIGN_VARIABLES = {
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER",
    "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION", "GTK_MODULES",
    # A test run under a service manager must not make the station supervised or its log the
    # journal's.
    "NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "JOURNAL_STREAM",
}

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_the_test():
    # A child killed with the test runner (a CTest time-out) must not outlive it.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


class WaitTimeout(AssertionError):
    """A condition that did not come true before its deadline: the test fails."""


def wait_until(condition, what, timeout=DEADLINE, interval=POLL_INTERVAL):
    """Returns the first true value of condition(), or fails after timeout seconds.

    what names the awaited state in the failure; a callable is asked only then, so it can say
    what was seen instead.
    """
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= end:
            raise WaitTimeout("timed out after %.0f s waiting for %s"
                              % (timeout, what() if callable(what) else what))
        time.sleep(interval)


def station_day(moment=None):
    """The station day of a moment: the local date 3 hours earlier (a day runs 03:00-03:00)."""
    moment = moment or datetime.datetime.now()
    return (moment - datetime.timedelta(hours=3)).strftime("%Y-%m-%d")


def ere_literal(text):
    """text as a POSIX extended regular expression matching it whole (xdotool search --name)."""
    return "^" + re.sub(r"([.\[\]()*+?{}|^$\\])", r"\\\1", text) + "$"


class Geometry:
    def __init__(self, x, y, width, height):
        self.x, self.y, self.width, self.height = x, y, width, height

    def __eq__(self, other):
        return (self.x, self.y, self.width, self.height) == (
            other.x, other.y, other.width, other.height)

    def __repr__(self):
        return "%dx%d+%d+%d" % (self.width, self.height, self.x, self.y)


class Listener:
    """quil-notify listen, started before the action it is to hear; collects one JSON line each."""

    def __init__(self, session, names, count, timeout):
        self._lines = []
        self._stderr = []
        self._lock = threading.Lock()
        self.process = session.spawn(
            "listener", [session.tool_path("quil-notify"), "listen", *names, "--count", str(count),
                         "--timeout", str(int(timeout))],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for stream, sink in ((self.process.stdout, self._lines),
                             (self.process.stderr, self._stderr)):
            threading.Thread(target=self._pump, args=(stream, sink), daemon=True).start()
        wait_until(lambda: "listening" in self.stderr() or self.process.poll() is not None,
                   "quil-notify listen to be on the bus", START_DEADLINE)
        if "listening" not in self.stderr():
            raise AssertionError("quil-notify listen did not start: %s" % self.stderr())

    def _pump(self, stream, sink):
        for raw in iter(stream.readline, b""):
            with self._lock:
                sink.append(raw.decode("utf-8", "replace"))
        stream.close()

    def stderr(self):
        with self._lock:
            return "".join(self._stderr)

    def messages(self):
        """The notifications heard so far, as {"name": ..., "userInfo": {...}} dictionaries."""
        with self._lock:
            return [json.loads(line) for line in self._lines if line.strip()]

    def wait_for(self, count, what, timeout=DEADLINE):
        return wait_until(lambda: len(self.messages()) >= count and self.messages(), what, timeout)


class Session:
    """One test's desktop. close() ends every process it started, also after a failure."""

    def __init__(self, name, screen_size=None):
        self.name = name
        # The screen's size in pixels: the module's SCREEN_WIDTH x SCREEN_HEIGHT unless a test
        # asks for another.
        self.screen_width, self.screen_height = screen_size or (SCREEN_WIDTH, SCREEN_HEIGHT)
        self.root = tempfile.mkdtemp(prefix="quil-e2e-")
        self.home = os.path.join(self.root, "home")
        self.artifacts = os.path.join(ARTIFACT_ROOT or os.path.join(os.getcwd(), "e2e-artifacts"),
                                      name)
        shutil.rmtree(self.artifacts, ignore_errors=True)
        os.makedirs(self.artifacts)
        self.station_log = os.path.join(self.root, "station.log")
        self._processes = []  # (label, Popen), in start order
        self.station = None
        self.display = None
        self.env = self._environment()

    # -- the desktop ------------------------------------------------------------------------------

    def _environment(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "QT_")) and k not in _FOREIGN_VARIABLES}
        env["HOME"] = self.home
        # The per-user folders are the test's own; the system search lists keep their standard
        # values, so openbox finds its configuration and themes as on a fresh machine.
        for variable, folder in (("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                                 ("XDG_CACHE_HOME", ".cache"), ("XDG_STATE_HOME", ".local/state"),
                                 ("XDG_RUNTIME_DIR", "runtime")):
            path = os.path.join(self.home, folder)
            os.makedirs(path, mode=0o700, exist_ok=True)
            env[variable] = path
        env["XDG_CONFIG_DIRS"] = "/etc/xdg"
        env["XDG_DATA_DIRS"] = "/usr/local/share:/usr/share"
        env["QT_QPA_PLATFORM"] = "xcb"
        env["LC_ALL"] = env.get("LC_ALL") or "C.UTF-8"
        # A sanitizer build of the station meets the X keyboard library, whose one false report
        # is suppressed (see the file); every other finding still ends the station.
        options = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (options + ":" if options else "") + "suppressions=" + os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "asan-suppressions.txt")
        return env

    def spawn(self, label, argv, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        kwargs.setdefault("cwd", self.home)
        process = subprocess.Popen(argv, env=self.env, start_new_session=True,
                                   preexec_fn=_die_with_the_test, **kwargs)
        self._processes.append((label, process))
        return process

    def start_desktop(self):
        self._start_display()
        self._start_window_manager()
        self._start_bus()

    def _start_display(self):
        read_end, write_end = os.pipe()
        try:
            self.spawn("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                "%dx%dx24" % (self.screen_width, self.screen_height), "-nolisten", "tcp",
                                "-dpi", "96", "-noreset"],
                       pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                       stderr=open(os.path.join(self.root, "xvfb.log"), "wb"))
            os.close(write_end)
            write_end = None
            number = b""
            end = time.monotonic() + START_DEADLINE
            while not number.endswith(b"\n"):
                left = end - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise WaitTimeout("Xvfb did not name its display")
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise AssertionError("Xvfb ended before naming its display: %s"
                                         % self._tail(os.path.join(self.root, "xvfb.log")))
                number += chunk
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        self.display = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.display

    def _start_window_manager(self):
        self.spawn("openbox", ["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                   stderr=open(os.path.join(self.root, "openbox.log"), "wb"))
        wait_until(lambda: "window id" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                   check=False).stdout,
                   "openbox to own the window manager selection", START_DEADLINE)

    def _start_bus(self):
        bus = self.spawn("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                         "--print-address=1"],
                         stdout=subprocess.PIPE,
                         stderr=open(os.path.join(self.root, "dbus.log"), "wb"))
        ready = select.select([bus.stdout], [], [], START_DEADLINE)[0]
        address = bus.stdout.readline().decode().strip() if ready else ""
        if not address:
            raise AssertionError("the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    # -- programs ---------------------------------------------------------------------------------

    def tool_path(self, name):
        if not BIN_DIR:
            raise AssertionError("QUIL_E2E_BIN names no build folder (run through run_e2e.py)")
        return os.path.join(BIN_DIR, name)

    def run(self, argv, check=True, timeout=DEADLINE):
        """Runs a short program in the session and returns it finished, with text output."""
        done = subprocess.run(argv, env=self.env, cwd=self.home, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=timeout,
                              preexec_fn=_die_with_the_test)
        if check and done.returncode != 0:
            raise AssertionError("%s ended with %d: %s" % (" ".join(argv), done.returncode,
                                                            done.stderr.strip()))
        return done

    def read_setting(self, key):
        """The value quil-defaults reads for key, or None when the key has no value."""
        done = self.run([self.tool_path("quil-defaults"), "read", key], check=False)
        if done.returncode == 1:
            return None
        if done.returncode != 0:
            raise AssertionError("quil-defaults read %s ended with %d: %s"
                                 % (key, done.returncode, done.stderr.strip()))
        return done.stdout[:-1] if done.stdout.endswith("\n") else done.stdout

    def write_setting(self, key, value, kind=None):
        argv = [self.tool_path("quil-defaults"), "write", key]
        if kind:
            argv.append("-" + kind)
        self.run(argv + [value])

    def delete_setting(self, key):
        self.run([self.tool_path("quil-defaults"), "delete", key])

    def configure_folder(self, name="ForWebUpload"):
        """Makes a for-web-upload folder and stores it as the station's valid folder."""
        folder = os.path.join(self.root, name)
        os.makedirs(folder, exist_ok=True)
        self.write_setting("prefForWebUploadFolder", folder)
        self.write_setting("prefForWebUploadFolderIsValid", "true", "bool")
        return folder

    def post(self, name, user_info):
        self.run([self.tool_path("quil-notify"), "post", name, json.dumps(user_info)])

    def hand_off(self, photo, customer_id="47_02"):
        """Hands a photo over as the capture application does."""
        self.post("quilEmailerNotification", {"senderApp": CAPTURE_APP,
                                              "customerIDNumber": customer_id,
                                              "imageFilePath": photo})

    def listen(self, names=("quilXNotification",), count=1, timeout=300):
        return Listener(self, list(names), count, timeout)

    # -- the station ------------------------------------------------------------------------------

    def start_station(self, *arguments):
        log = open(self.station_log, "ab")
        self.station = self.spawn("station", [self.tool_path("quil-rizudezivi"), *arguments],
                                  stdout=log, stderr=log)
        wait_until(lambda: self.station_on_bus() or self.station.poll() is not None,
                   "the station to take its name on the bus", START_DEADLINE)
        self.assert_station_running()

    def station_on_bus(self):
        done = self.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                         "string:quil.RizudEzivi"], check=False)
        return "boolean true" in done.stdout

    def assert_station_running(self):
        if self.station is None or self.station.poll() is not None:
            raise AssertionError("the station is not running (exit %s); its log ends:\n%s"
                                 % (self.station and self.station.returncode,
                                    self._tail(self.station_log)))

    def log(self):
        with open(self.station_log, "r", encoding="utf-8", errors="replace") as f:
            return f.read()

    def log_mark(self):
        """A place in the station's log; wait_for_log(..., since=mark) looks only after it."""
        return os.path.getsize(self.station_log)

    def wait_for_log(self, text, since=0, what=None, timeout=DEADLINE):
        def found():
            self.assert_station_running()
            with open(self.station_log, "rb") as f:
                f.seek(since)
                return text in f.read().decode("utf-8", "replace")
        wait_until(found, what or "the station log line %r" % text, timeout)

    def log_lines_since(self, since, text):
        with open(self.station_log, "rb") as f:
            f.seek(since)
            return [line for line in f.read().decode("utf-8", "replace").splitlines()
                    if text in line]

    # -- windows ----------------------------------------------------------------------------------

    def windows_named(self, title, only_visible=True):
        return self._search_windows(ere_literal(title), only_visible)

    def _search_windows(self, pattern, only_visible):
        argv = ["xdotool", "search"] + (["--onlyvisible"] if only_visible else []) + [
            "--name", pattern]
        return [int(w) for w in self.run(argv, check=False).stdout.split()]

    def station_windows(self):
        return self.windows_named(WINDOW_TITLE)

    def active_window(self):
        done = self.run(["xdotool", "getactivewindow"], check=False)
        return int(done.stdout) if done.returncode == 0 and done.stdout.strip() else None

    def geometry(self, window):
        done = self.run(["xdotool", "getwindowgeometry", "--shell", str(window)])
        values = dict(line.split("=", 1) for line in done.stdout.split())
        return Geometry(int(values["X"]), int(values["Y"]), int(values["WIDTH"]),
                        int(values["HEIGHT"]))

    def window_property(self, window, name):
        return self.run(["xprop", "-id", str(window), name], check=False).stdout.strip()

    def transient_for(self, window):
        found = re.search(r"window id # (0x[0-9a-fA-F]+)",
                          self.window_property(window, "WM_TRANSIENT_FOR"))
        return int(found.group(1), 16) if found else None

    def describe_windows(self):
        """The visible windows by name, and which is active: what a failed wait saw."""
        active = self.active_window()
        names = []
        for window in self._search_windows(".", only_visible=True):
            name = self.run(["xdotool", "getwindowname", str(window)], check=False).stdout.strip()
            names.append("%r%s" % (name, " (active)" if window == active else ""))
        return "visible windows: %s" % (", ".join(names) or "none")

    def root_property(self, name):
        return self.run(["xprop", "-root", name], check=False).stdout.strip()

    def start_panel(self, height=40):
        """A desktop panel along the top of the screen: a window whose strut the window manager
        keeps out of the work area (the available geometry), as a desktop's panel does. Returns
        once the work area leaves it out."""
        title = "E2E desktop panel"
        self.spawn("panel", ["xmessage", "-title", title, "-geometry",
                             "%dx%d+0+0" % (SCREEN_WIDTH, height), "panel"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        panel = wait_until(lambda: self.windows_named(title), "the panel to be mapped",
                           START_DEADLINE)[0]
        strut = [0, 0, height, 0, 0, 0, 0, 0, 0, SCREEN_WIDTH - 1, 0, 0]
        self.run(["xprop", "-id", str(panel), "-f", "_NET_WM_STRUT_PARTIAL", "32c", "-set",
                  "_NET_WM_STRUT_PARTIAL", ", ".join(map(str, strut))])
        work_area = "= 0, %d, %d, %d" % (height, SCREEN_WIDTH, SCREEN_HEIGHT - height)
        wait_until(lambda: self.root_property("_NET_WORKAREA").startswith(
            "_NET_WORKAREA(CARDINAL) " + work_area),
            lambda: "the work area to leave the panel out (%s)"
            % self.root_property("_NET_WORKAREA"))
        return panel

    def wait_for_station_window(self, what="the station window to be shown and active",
                                timeout=START_DEADLINE):
        """The one visible station window, once the window manager has made it the active one."""
        def shown():
            self.assert_station_running()
            windows = self.station_windows()
            if len(windows) == 1 and self.active_window() == windows[0]:
                return windows[0]
            return None
        return wait_until(shown, lambda: "%s (%s)" % (what, self.describe_windows()), timeout)

    def wait_for_station_hidden(self, timeout=DEADLINE):
        def hidden():
            self.assert_station_running()
            return not self.station_windows()
        wait_until(hidden,
                   lambda: "every station window to be hidden (%s)" % self.describe_windows(),
                   timeout)

    # -- sheets -----------------------------------------------------------------------------------
    # Alerts, prompts and the preferences are drawn inside the station window, not as windows of
    # their own: the station's log says which is on show ("Sheet on show: TITLE", "Sheet closed:
    # TITLE", line feeds in the title written as \n).

    def sheets_on_show(self):
        """The titles of the sheets open in the station window, bottom to top, as its log says."""
        shown = []
        for line in self.log().splitlines():
            for mark, opens in (("Sheet on show: ", True), ("Sheet closed: ", False)):
                at = line.find(mark)
                if at < 0:
                    continue
                title = line[at + len(mark):]
                if opens:
                    shown.append(title)
                elif title in shown:
                    del shown[len(shown) - 1 - shown[::-1].index(title)]
        return shown

    def wait_for_alert(self, message, timeout=DEADLINE):
        """The sheet titled message on top in the station window, with the station window active
        and no window of its own; returns the station window."""
        title = as_logged(message)

        def shown():
            self.assert_station_running()
            sheets = self.sheets_on_show()
            if not sheets or sheets[-1] != title or self.windows_named(message):
                return None
            windows = self.station_windows()
            return windows[0] if len(windows) == 1 and self.active_window() == windows[0] else None
        return wait_until(shown, lambda: "the sheet %r to be on show in the active station window "
                          "(sheets %r, %s)" % (message, self.sheets_on_show(),
                                               self.describe_windows()), timeout)

    def wait_for_alert_gone(self, message, timeout=DEADLINE):
        title = as_logged(message)
        wait_until(lambda: title not in self.sheets_on_show(),
                   lambda: "the sheet %r to close (sheets %r)" % (message, self.sheets_on_show()),
                   timeout)

    # -- dialogs that are windows (the folder chooser) ---------------------------------------------

    def wait_for_dialog_window(self, title, timeout=DEADLINE):
        """The visible window titled title, once it is the active window."""
        def shown():
            self.assert_station_running()
            found = self.windows_named(title)
            return found[0] if len(found) == 1 and self.active_window() == found[0] else None
        return wait_until(shown, lambda: "the window %r to be shown and active (%s)"
                          % (title, self.describe_windows()), timeout)

    def wait_for_dialog_window_gone(self, title, timeout=DEADLINE):
        wait_until(lambda: not self.windows_named(title), "the window %r to close" % title,
                   timeout)

    # -- the guest's hands and eyes ---------------------------------------------------------------

    def type_text(self, text):
        self.run(["xdotool", "type", "--delay", "25", text])

    def key(self, *keys):
        self.run(["xdotool", "key", "--delay", "40", *keys])

    def type_into_setting(self, text, key, expected=None):
        """Types text into the focused field and waits until its settings key holds it."""
        self.type_text(text)
        want = text if expected is None else expected
        wait_until(lambda: self.read_setting(key) == want,
                   lambda: "%s to hold %r after typing (it holds %r)"
                   % (key, want, self.read_setting(key)))

    def screenshot(self):
        done = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.env,
                              capture_output=True, timeout=DEADLINE, preexec_fn=_die_with_the_test)
        if done.returncode != 0:
            raise AssertionError("import failed: %s" % done.stderr.decode(errors="replace"))
        return pictures.Picture.from_ppm(done.stdout)

    def keep(self, picture, name):
        """Saves a picture among the test's artifacts; returns its path."""
        path = os.path.join(self.artifacts, name)
        picture.save_png(path)
        return path

    # -- the end ----------------------------------------------------------------------------------

    def close(self):
        """Keeps the artifacts, ends every process and checks that the station ended cleanly."""
        problems = []
        if self.display:
            try:
                self.keep(self.screenshot(), "screen-at-end.png")
            except Exception as e:  # the screen is evidence only; its loss must not hide the fault
                problems.append("no final screenshot: %s" % e)
        if self.station is not None:
            problems.extend(self._stop_station())
        for label, process in reversed(self._processes):
            if process is not self.station:
                self._end(process)
        for name in ("station.log", "xvfb.log", "openbox.log", "dbus.log"):
            path = os.path.join(self.root, name)
            if os.path.exists(path):
                shutil.copy(path, self.artifacts)
        shutil.rmtree(self.root, ignore_errors=True)
        if problems:
            raise AssertionError("; ".join(problems))

    def stop_station(self):
        """Ends the station now, with SIGTERM and the checks of the session's end."""
        problems = self._stop_station()
        self.station = None
        if problems:
            raise AssertionError("; ".join(problems))

    def _stop_station(self):
        problems = []
        if self.station.poll() is not None:
            problems.append("the station ended during the test with status %d"
                            % self.station.returncode)
        else:
            self.station.terminate()
            try:
                self.station.wait(STOP_DEADLINE)
                if self.station.returncode != 0:
                    problems.append("the station ended with status %d after SIGTERM"
                                    % self.station.returncode)
            except subprocess.TimeoutExpired:
                problems.append("the station did not end within %.0f s of SIGTERM" % STOP_DEADLINE)
                self._end(self.station)
        log = self.log()
        for marker in ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer"):
            if marker in log:
                problems.append("the station's log reports %r" % marker)
        return problems

    @staticmethod
    def _end(process):
        if process.poll() is not None:
            return
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()

    @staticmethod
    def _tail(path, lines=40):
        try:
            with open(path, "r", encoding="utf-8", errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return "(no log)"


# An e-mail address as the station's log writes it: "<address>", so no guest's address is kept.
_ADDRESS = re.compile(r"[\w.!#$&'*+/=?^`{}~-]+@[\w-]+(?:\.[\w-]+)*")


def as_logged(text):
    """text as a line of the station's log holds it: line feeds as \\n, addresses masked."""
    return _ADDRESS.sub("<address>", text.replace("\n", "\\n"))


def artifact_name(test_id):
    """The folder, under the artifacts root, that keeps what a test leaves for inspection."""
    return re.sub(r"[^A-Za-z0-9_.-]", "_", test_id)


class StationTestCase(unittest.TestCase):
    """A test on its own desktop; the session ends after the test, whatever happened."""

    maxDiff = None
    # (width, height) of the test's screen; None is SCREEN_WIDTH x SCREEN_HEIGHT.
    screen_size = None

    def setUp(self):
        self.session = Session(artifact_name(self.id()), self.screen_size)
        self.addCleanup(self.session.close)
        self.session.start_desktop()

    # Settings a flow needs, written before the station starts.
    def configure(self, **settings):
        for key, value in settings.items():
            if isinstance(value, bool):
                self.session.write_setting(key, "true" if value else "false", "bool")
            elif isinstance(value, int):
                self.session.write_setting(key, str(value), "int")
            else:
                self.session.write_setting(key, value)

    def start_station_on_form(self, **settings):
        """Starts the station with a valid for-web-upload folder and settings, and makes a photo
        to hand over (self.folder, self.photo); returns once the station window is active."""
        self.folder = self.session.configure_folder()
        self.configure(**settings)
        self.photo = pictures.make_photo(self.session.root)
        self.session.start_station()
        return self.session.wait_for_station_window()

    def assert_alert(self, message, informative, whole=True):
        """The alert as a sheet inside the station window, with its texts (informative whole, or
        its start); returns the station window."""
        s = self.session
        station = s.wait_for_alert(message)
        self.assertEqual(s.windows_named(message, only_visible=False), [],
                         "the alert is a window of its own, not a sheet in the station window")
        s.wait_for_log("Alert shown: %s | %s%s" % (as_logged(message), as_logged(informative),
                                                   "\n" if whole else ""))
        return station

    def hand_off_and_wait(self, photo, customer_id="47_02"):
        """Hands a photo over and waits until the station has brought its window to the front."""
        s = self.session
        mark = s.log_mark()
        s.hand_off(photo, customer_id)
        s.wait_for_log("bringSelfAppToFront", since=mark,
                       what="the station to come to the front after the hand-off")
        return s.wait_for_station_window("the station window to be active after the hand-off")

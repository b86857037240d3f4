"""The station killed (SIGKILL) at random moments while a guest types and submits, run after run:
no package is ever seen half written under a package name, the settings file always reads back,
and the next start leaves no temporary file behind.

The moments come from a seeded generator; the seed is printed, and QUIL_KILL_SEED=N replays a run
(QUIL_KILL_RUNS=N changes how many kills there are).
"""

import glob
import os
import plistlib
import random
import re
import signal
import subprocess
import threading
import time

import harness

RUNS = int(os.environ.get("QUIL_KILL_RUNS") or 50)
SETTINGS_NAME = "Quil-RizudEzivi.plist"
PACKAGE_NAME = re.compile(r"^K\d+_\d{6}( \d+)?\.jpg$")


class KilledStation(harness.StationTestCase):
    def setUp(self):
        super().setUp()
        s = self.session
        self.folder = s.configure_folder()
        self.configure(prefCustomFuseAction="customapps.zanth", prefMustConfirmEmail=False)
        s.write_setting("prefDelayBeforeActivateinSeconds", "0", "float")
        self.photo = harness.pictures.make_photo(s.root)
        self.settings_folder = os.path.join(s.env["XDG_CONFIG_HOME"], "quil-rizudezivi")
        self.checked = set()
        self.posters = []

    # -- what must hold after every kill ---------------------------------------------------------

    def day_folders(self):
        return sorted(glob.glob(os.path.join(self.folder, "????-??-??")))

    def assert_whole_packages(self, run):
        """Every file under a package name decodes to its end and carries its guest data."""
        for day in self.day_folders():
            for path in sorted(glob.glob(os.path.join(day, "*.jpg"))):
                if path in self.checked:
                    continue
                name = os.path.basename(path)
                self.assertRegex(name, PACKAGE_NAME, "run %d" % run)
                # djpeg ends with 2 on a warning such as a premature end of the data.
                decoded = subprocess.run(["djpeg", "-outfile", os.devnull, path],
                                         capture_output=True, text=True)
                self.assertEqual((decoded.returncode, decoded.stderr), (0, ""),
                                 "run %d: %s does not decode" % (run, path))
                embedded = self.session.run([self.session.tool_path("quil-package"), "read", path],
                                            check=False)
                self.assertEqual(embedded.returncode, 0,
                                 "run %d: %s carries no guest data" % (run, path))
                self.assertRegex(embedded.stdout, r"<string>guest\d+@example\.com</string>",
                                 "run %d: %s" % (run, path))
                self.checked.add(path)

    def assert_settings_read_back(self, run):
        path = os.path.join(self.settings_folder, SETTINGS_NAME)
        with open(path, "rb") as f:
            values = plistlib.load(f)
        self.assertIsInstance(values, dict, "run %d" % run)
        done = self.session.run([self.session.tool_path("quil-defaults"), "read"], check=False)
        self.assertEqual(done.returncode, 0, "run %d: %s" % (run, done.stderr))
        self.assertEqual(plistlib.loads(done.stdout.encode())["prefForWebUploadFolder"], self.folder)
        # quil-defaults moves an unreadable file aside: nothing may have been moved.
        self.assertEqual(self.settings_entries(), [SETTINGS_NAME, SETTINGS_NAME + ".lock"],
                         "run %d" % run)

    def settings_entries(self):
        return sorted(os.listdir(self.settings_folder))

    def temporaries(self):
        """Files of the day folders and the settings folder that are neither packages nor the
        settings file and its lock."""
        left = []
        for day in self.day_folders():
            left += [os.path.join(day, n) for n in os.listdir(day)
                     if not PACKAGE_NAME.match(n)]
        left += [os.path.join(self.settings_folder, n) for n in self.settings_entries()
                 if n not in (SETTINGS_NAME, SETTINGS_NAME + ".lock")]
        return left

    # -- one guest's turn, cut short --------------------------------------------------------------

    def hand_off(self, customer_id):
        # In the background: the poster stays on the bus a second after posting.
        self.posters.append(subprocess.Popen(
            [self.session.tool_path("quil-notify"), "post", "quilEmailerNotification",
             '{"senderApp": "%s", "customerIDNumber": "%s", "imageFilePath": "%s"}'
             % (harness.CAPTURE_APP, customer_id, self.photo)],
            env=self.session.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def turn(self, run, killed, arm):
        """Hands photos over, types an address and submits, until the station is killed; arm(phase)
        is called as each phase begins ("hand-off", "typing", "submit")."""
        s = self.session
        turns = 0
        while not killed.is_set():
            turns += 1
            customer = "K%d%02d_1" % (run, turns)
            before = sum(len(glob.glob(os.path.join(d, "*.jpg"))) for d in self.day_folders())
            arm("hand-off")
            self.hand_off(customer)
            harness.wait_until(lambda: killed.is_set() or s.read_setting("prefCustomerIdKey")
                               == customer.split("_")[0], "the hand-off to arrive")
            harness.wait_until(lambda: killed.is_set() or s.station_windows(),
                               "the station window after the hand-off")
            if killed.is_set():
                return
            arm("typing")
            s.run(["xdotool", "type", "--delay", "1", "guest%d@example.com" % run], check=False)
            arm("submit")
            s.run(["xdotool", "key", "Return"], check=False)
            harness.wait_until(
                lambda: killed.is_set() or sum(len(glob.glob(os.path.join(d, "*.jpg")))
                                               for d in self.day_folders()) > before,
                "the package of the submit")

    def test_sigkill_at_random_moments_leaves_whole_packages_readable_settings_no_temporary(self):
        seed = int(os.environ.get("QUIL_KILL_SEED") or random.SystemRandom().randrange(1 << 32))
        print("kill seed %d (QUIL_KILL_SEED=%d replays it)" % (seed, seed), flush=True)
        rng = random.Random(seed)
        s = self.session
        left_by_kills = 0
        kills = {"hand-off": 0, "typing": 0, "submit": 0}
        started = time.monotonic()
        # What a kill leaves when it hits the moment between a temporary file and its rename.
        day = os.path.join(self.folder, harness.station_day())
        os.makedirs(day, exist_ok=True)
        with open(os.path.join(day, ".K0_120000.jpg.tmp-Ab12Cd"), "wb") as f:
            f.write(b"\xff\xd8\xff\xe1 half a package")
        with open(os.path.join(self.settings_folder, SETTINGS_NAME + ".Xy34Zw"), "wb") as f:
            f.write(b"<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>")
        for run in range(RUNS + 1):
            s.start_station()
            s.wait_for_station_window()
            # The start has cleaned up what the killed run left.
            self.assertEqual(self.temporaries(), [], "after the start that followed run %d"
                             % (run - 1))
            if run == RUNS:
                break  # the last start stays up and is ended normally
            # The moment: a random delay after the start of a random phase of the guest's turn,
            # short enough to fall inside the saves and the package write of that phase.
            phase, delay = rng.choice([("hand-off", rng.uniform(0, 0.3)),
                                       ("typing", rng.uniform(0, 0.1)),
                                       ("submit", rng.uniform(0, 0.12))])
            killed = threading.Event()
            timers = []

            def kill(station=s.station, killed=killed):
                killed.set()
                station.send_signal(signal.SIGKILL)

            def arm(now, phase=phase, delay=delay, timers=timers, kill=kill):
                if now == phase and not timers:
                    timers.append(threading.Timer(delay, kill))
                    timers[0].start()
            try:
                self.turn(run, killed, arm)
            except AssertionError:
                # A wait that failed, or the station gone under the harness's feet: only the
                # kill may explain it.
                if not killed.is_set():
                    raise
            kills[phase] += 1
            timers[0].join()
            s.station.wait(harness.STOP_DEADLINE)
            self.assertEqual(s.station.returncode, -signal.SIGKILL, "run %d" % run)
            left_by_kills += bool(self.temporaries())
            self.assert_whole_packages(run)
            self.assert_settings_read_back(run)
        for poster in self.posters:
            poster.wait(harness.DEADLINE)
        print("%d kills survived in %.0f s (%s): %d packages whole, %d kills left a temporary "
              "file that the next start removed"
              % (RUNS, time.monotonic() - started,
                 ", ".join("%d in %s" % (n, p) for p, n in kills.items()), len(self.checked),
                 left_by_kills), flush=True)

"""The locked kiosk on a real display: with an operator PIN, Ctrl+Q quits only after the PIN."""

import base64
import hashlib
import os
import subprocess

import harness

PROMPT_TITLE = "Operator PIN"
PIN = "80246"


class Kiosk(harness.StationTestCase):
    def set_pin(self, pin, iterations=1000):
        """Stores the PIN's hash as quil-defaults set-pin does, made here with Python's own
        PBKDF2 and a low iteration count, so that each check in the station is quick."""
        salt = os.urandom(16)
        digest = hashlib.pbkdf2_hmac("sha256", pin.encode(), salt, iterations)
        self.session.write_setting("prefOperatorPinHash", "pbkdf2-sha256$%d$%s$%s" % (
            iterations, base64.b64encode(salt).decode(), base64.b64encode(digest).decode()))

    def test_ctrl_q_without_the_pin_leaves_the_station_running_and_with_it_quits(self):
        s = self.session
        self.set_pin(PIN)
        station = self.start_station_on_form()

        # Asked, then dismissed: the station stays, its window in front again.
        s.key("ctrl+q")
        self.assertEqual(s.wait_for_alert(PROMPT_TITLE), station,
                         "the PIN prompt is not a sheet in the station window")
        s.key("Escape")
        s.wait_for_alert_gone(PROMPT_TITLE)
        self.assertEqual(s.wait_for_station_window("the station window to be active after the "
                                                   "prompt was dismissed"), station)

        # A wrong PIN is refused and the prompt stays.
        s.key("ctrl+q")
        s.wait_for_alert(PROMPT_TITLE)
        mark = s.log_mark()
        s.type_text("11111")
        s.key("Return")
        s.wait_for_log("Operator PIN refused (1 of 5)", since=mark)
        s.assert_station_running()
        self.assertEqual(s.sheets_on_show(), [PROMPT_TITLE])

        # The right PIN quits the station, cleanly.
        s.type_text(PIN)
        s.key("Return")
        try:
            code = s.station.wait(harness.STOP_DEADLINE)
        except subprocess.TimeoutExpired:
            self.fail("the station did not quit after the right PIN (%s)" % s.describe_windows())
        self.assertEqual(code, 0)
        log = s.log()
        self.assertIn("Operator PIN accepted", log)
        for marker in ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer"):
            self.assertNotIn(marker, log)
        # Ended as asked: nothing left for the session to stop.
        s.station = None

    def test_a_settings_file_damaged_under_the_station_keeps_the_pin_and_the_folder(self):
        s = self.session
        self.set_pin(PIN)
        station = self.start_station_on_form()
        self.hand_off_and_wait(self.photo)
        pin_hash = s.read_setting("prefOperatorPinHash")
        settings = os.path.join(s.home, ".config", "quil-rizudezivi", "Quil-RizudEzivi.plist")

        # Damaged in place, then a keystroke: the save that follows writes the station's
        # settings back in place of the moved-aside file, not the keystroke alone.
        mark = s.log_mark()
        with open(settings, "w") as damaged:
            damaged.write("not a property list")
        s.type_into_setting("guest@example.org", "prefEmailStringKey")
        self.assertEqual(s.read_setting("prefOperatorPinHash"), pin_hash)
        self.assertEqual(s.read_setting("prefForWebUploadFolder"), self.folder)
        self.assertEqual(s.read_setting("prefForWebUploadFolderIsValid"), "1")
        s.wait_for_log("and wrote the running settings back", since=mark)
        aside = [name for name in os.listdir(os.path.dirname(settings))
                 if name.startswith("Quil-RizudEzivi.plist.corrupt-")]
        self.assertEqual(len(aside), 1, aside)

        # The kiosk is still locked: Ctrl+Q asks for the PIN.
        s.key("ctrl+q")
        self.assertEqual(s.wait_for_alert(PROMPT_TITLE), station)
        s.key("Escape")
        s.wait_for_alert_gone(PROMPT_TITLE)
        s.assert_station_running()

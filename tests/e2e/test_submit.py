"""The submit flows on a real display, as a guest goes through them: typed entry, Return, and what
follows: the package in the day's folder, the answer on the bus, the hide and the cleared form."""

import glob
import os
import subprocess

import harness

ANSWER = "quilXNotification"


def answer(user_info):
    return {"name": ANSWER, "userInfo": dict(user_info, senderApp=harness.STATION_APP)}


class SubmitFlow(harness.StationTestCase):
    def setUp(self):
        super().setUp()
        self.days = {harness.station_day()}

    def packages(self):
        """Every package in the folder, once any station day of the test is taken into account."""
        self.days.add(harness.station_day())
        return sorted(glob.glob(os.path.join(self.folder, "**", "*.jpg"), recursive=True))

    def assert_one_package_for(self, address):
        found = self.packages()
        self.assertEqual(len(found), 1, found)
        day, name = os.path.basename(os.path.dirname(found[0])), os.path.basename(found[0])
        self.assertEqual(os.path.dirname(os.path.dirname(found[0])), self.folder)
        self.assertIn(day, self.days)
        # Named after the customer identifier of the hand-off ("47_02" cleaned to "47").
        self.assertRegex(name, r"^47_\d{6}\.jpg$")
        comment = subprocess.run(["exiftool", "-s3", "-UserComment", found[0]], check=True,
                                 capture_output=True, text=True).stdout
        self.assertIn("<string>%s</string>" % address, comment)
        return found[0]

    def assert_turn_ended(self):
        """Hidden, with the form cleared, and back at the next hand-off."""
        s = self.session
        s.wait_for_station_hidden()
        harness.wait_until(lambda: s.read_setting("prefCustomerIdKey") is None,
                           "the form to be cleared")
        self.assertEqual(s.read_setting("prefEmailStringKey"), "")
        self.assertEqual(s.read_setting("prefConfirmEmailStringKey"), "")
        self.assertIsNone(s.read_setting("prefMobileStringKey"))
        self.assertIsNone(s.read_setting("prefNSImagePathKey"))
        self.hand_off_and_wait(self.photo)

    def start(self, **settings):
        """The station with the photo on show, and a listener for its answer."""
        self.start_station_on_form(**settings)
        listener = self.session.listen(count=1)
        self.hand_off_and_wait(self.photo)
        return listener

    def submit_and_expect_package_for(self, address, listener):
        """Return submits; the answer carries address, and the package before it; the turn ends."""
        self.session.key("Return")
        messages = listener.wait_for(1, "the answer to the capture application")
        # The first answer heard: any alert before this submit sent nothing.
        self.assertEqual(messages, [answer({"email": address})])
        # The package is written before the answer goes out.
        self.assert_one_package_for(address)
        self.assert_turn_ended()

    def dismiss(self, message):
        s = self.session
        s.key("Return")
        s.wait_for_alert_gone(message)
        s.wait_for_station_window("the station window to be active again after the alert")

    def retype(self, text, key="prefEmailStringKey"):
        self.session.key("ctrl+a")
        self.session.type_into_setting(text, key)

    def test_valid_address_makes_a_package_answers_hides_and_clears(self):
        s = self.session
        listener = self.start()  # factory settings: confirmation on, upload action "upload.pt5"
        s.type_into_setting("Guest.One@Example.COM", "prefEmailStringKey")
        s.key("Tab")
        s.type_into_setting("guest.one@example.com", "prefConfirmEmailStringKey")
        self.submit_and_expect_package_for("guest.one@example.com", listener)

    def test_refused_address_alerts_and_keeps_the_entry_until_it_is_corrected(self):
        s = self.session
        listener = self.start(prefMustConfirmEmail=False)
        s.type_into_setting("guest+tag@example.com", "prefEmailStringKey")
        s.key("Return")

        message = "ALERT - INVALID Email Entry."
        # The informative text ends with a sample address of the station's choosing.
        self.assert_alert(message, "Please check your email entry field for ", whole=False)
        self.assertEqual(s.read_setting("prefEmailStringKey"), "guest+tag@example.com")
        self.assertEqual(self.packages(), [])
        self.dismiss(message)
        self.assertEqual(s.read_setting("prefEmailStringKey"), "guest+tag@example.com")

        self.retype("guest@example.com")
        self.submit_and_expect_package_for("guest@example.com", listener)

    def test_blank_entry_continued_anyway_answers_without_a_package(self):
        s = self.session
        listener = self.start(prefMustConfirmEmail=False, prefCustomFuseAction="customapps.zanth")
        message = "ALERT - NO EMAIL ENTERED."
        informative = "Are you sure you want to Continue withOUT collecting Email info?\\n"

        # Return on the alert answers its first button, "Cancel": the guest stays on the form.
        mark = s.log_mark()
        s.key("Return")
        self.assert_alert(message, informative)
        self.dismiss(message)

        # Again, now with the second button, "Continue Anyway".
        s.key("Return")
        self.assert_alert(message, informative)
        self.assertEqual(len(s.log_lines_since(mark, "Alert shown: " + message)), 2)
        s.key("Tab", "space")
        s.wait_for_alert_gone(message)
        messages = listener.wait_for(1, "the answer without e-mail")
        self.assertEqual(messages, [answer({"email": "noEmailRequired"})])
        self.assertEqual(self.packages(), [])
        self.assert_turn_ended()

    def test_folder_setting_gone_at_submit_shows_the_configuration_alert(self):
        s = self.session
        listener = self.start(prefMustConfirmEmail=False)
        s.delete_setting("prefForWebUploadFolder")
        # The station saves the typed address over the settings file, and with it takes over the
        # file as it stands: once the address is in the file, the station knows the folder is gone.
        s.type_into_setting("guest@example.com", "prefEmailStringKey")
        s.key("Return")

        message = "ALERT - CONFIGURATION ERROR."
        informative = "\\n".join([
            "Missing the 'For Upload Folder' Path!!", "Please Run DuriZoruvodu.app First,",
            "then go to Pref Tab", 'and Either click on "Sync From Uploader"',
            "OR Manually Select the Folder..."])
        self.assert_alert(message, informative)
        self.assertEqual(self.packages(), [])
        self.dismiss(message)
        self.assertEqual(s.read_setting("prefEmailStringKey"), "guest@example.com")

        # With the folder set again the same turn completes (typing syncs as above).
        s.write_setting("prefForWebUploadFolder", self.folder)
        self.retype("guest.two@example.com")
        self.submit_and_expect_package_for("guest.two@example.com", listener)

"""Typo rescue on a real display: a mistyped provider domain is asked about before the package is
written, and Return takes the suggestion."""

import glob
import os
import subprocess

import harness


class TypoRescue(harness.StationTestCase):
    def packages(self):
        return sorted(glob.glob(os.path.join(self.folder, "**", "*.jpg"), recursive=True))

    def test_return_on_the_question_sends_the_corrected_address(self):
        s = self.session
        self.start_station_on_form(prefMustConfirmEmail=False,
                                   prefCustomFuseAction="customapps.zanth")
        listener = s.listen(count=1)
        self.hand_off_and_wait(self.photo)
        s.type_into_setting("guest@gmial.com", "prefEmailStringKey")
        s.key("Return")

        message = "Did you mean guest@gmail.com?"
        self.assert_alert(message, "You typed guest@gmial.com.")
        self.assertEqual(self.packages(), [])
        s.key("Return")
        s.wait_for_alert_gone(message)

        messages = listener.wait_for(1, "the answer to the capture application")
        self.assertEqual(messages, [{"name": "quilXNotification",
                                     "userInfo": {"email": "guest@gmail.com",
                                                  "senderApp": harness.STATION_APP}}])
        found = self.packages()
        self.assertEqual(len(found), 1, found)
        comment = subprocess.run(["exiftool", "-s3", "-UserComment", found[0]], check=True,
                                 capture_output=True, text=True).stdout
        self.assertIn("<string>guest@gmail.com</string>", comment)
        self.assertNotIn("gmial", comment)
        s.wait_for_station_hidden()

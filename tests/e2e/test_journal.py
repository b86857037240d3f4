"""No entry is lost on a real display: with the for-web-upload folder's share gone (its mount point
left bare) the station makes no folder there, keeps the entry in the journal with its package
waiting, answers the capture application and stays on the page that says the folder is missing;
once the share is back the next hand-off writes the package into the day's folder, and the journal
says so."""

import glob
import os
import subprocess

import harness
import pictures

FOLDER_ALERT = "ALERT - Missing Required Folder(s)."
FOLDER_INFORMATIVE = "Please Point to Valid ForWeb Folder."


class Journal(harness.StationTestCase):
    def journal(self):
        done = self.session.run([self.session.tool_path("quil-package"), "journal"])
        return done.stdout.splitlines()

    def waiting_name(self):
        """The waiting package's name, as the journal shows it."""
        return "(%s)" % os.path.splitext(os.path.basename(self.waiting))[0]

    def test_a_package_written_while_the_share_is_gone_appears_once_it_is_back(self):
        s = self.session
        # The folder lies on a share mounted at a folder of the local disk: with the share away
        # the mount point is an empty local folder, where the uploader never looks.
        mount_point = os.path.join(s.root, "share")
        folder = os.path.join(mount_point, "ForWebUpload")
        away = os.path.join(s.root, "ForWebUpload.away")
        os.makedirs(folder)
        s.write_setting("prefForWebUploadFolder", folder)
        s.write_setting("prefForWebUploadFolderIsValid", "true", "bool")
        self.configure(prefMustConfirmEmail=False)
        photo = pictures.make_photo(s.root)
        s.start_station()
        s.wait_for_station_window()
        listener = s.listen(count=1)
        self.hand_off_and_wait(photo)

        os.rename(folder, away)
        mark = s.log_mark()
        s.type_into_setting("guest@example.com", "prefEmailStringKey")
        s.key("Return")
        # The capture application has its answer and the form is cleared for the next guest...
        self.assertEqual(listener.wait_for(1, "the answer to the capture application"),
                         [{"name": "quilXNotification",
                           "userInfo": {"email": "guest@example.com",
                                        "senderApp": harness.STATION_APP}}])
        harness.wait_until(lambda: s.read_setting("prefCustomerIdKey") is None,
                           "the form to be cleared")
        # ...but the station stays on screen, on the page that says the folder is missing.
        self.assert_alert(FOLDER_ALERT, FOLDER_INFORMATIVE)
        s.wait_for_log("Inside NorvaleWindowController => selectTab: 1", since=mark)
        self.assertEqual(os.listdir(mount_point), [])
        # The package waits in the station's state folder, with its photo.
        waiting = glob.glob(os.path.join(s.env["XDG_STATE_HOME"], "quil-rizudezivi", "waiting",
                                         "*.plist"))
        self.assertEqual(len(waiting), 1, waiting)
        self.waiting = waiting[0]
        lines = self.journal()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("  waiting  47  guest@example.com  the for-web-upload folder %s is not there"
                      % folder, lines[0])
        self.assertTrue(lines[0].endswith("  " + self.waiting_name()), lines[0])
        s.key("Return")
        s.wait_for_alert_gone(FOLDER_ALERT)

        os.rename(away, folder)
        days = {harness.station_day()}
        mark = s.log_mark()
        self.hand_off_and_wait(photo)
        s.wait_for_log("Inside NorvaleWindowController => selectTab: 0", since=mark)

        def package():
            days.add(harness.station_day())
            found = [p for day in days for p in glob.glob(os.path.join(folder, day, "47_*.jpg"))]
            return found[0] if found else None
        harness.wait_until(package, "the waiting package to be written into the day's folder")
        harness.wait_until(lambda: not os.path.exists(self.waiting),
                           "the written package to wait no longer")
        comment = subprocess.run(["exiftool", "-s3", "-UserComment", package()], check=True,
                                 capture_output=True, text=True).stdout
        self.assertIn("<string>guest@example.com</string>", comment)
        harness.wait_until(
            lambda: self.journal()[-1].endswith("  retried  47  guest@example.com  " + package()
                                                + "  " + self.waiting_name()),
            lambda: "the journal to say the package is written: %r" % self.journal())

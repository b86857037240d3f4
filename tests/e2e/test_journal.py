"""No entry is lost on a real display: with the for-web-upload folder's share gone the guest's turn
ends as always, the entry is in the journal and its package waits; once the share is back the
next hand-off writes the package into the day's folder, and the journal says so."""

import glob
import os
import subprocess

import harness
import pictures


class Journal(harness.StationTestCase):
    def journal(self):
        done = self.session.run([self.session.tool_path("quil-package"), "journal"])
        return done.stdout.splitlines()

    def waiting_name(self):
        """The waiting package's name, as the journal shows it."""
        return "(%s)" % os.path.splitext(os.path.basename(self.waiting))[0]

    def test_a_package_written_while_the_share_is_gone_appears_once_it_is_back(self):
        s = self.session
        # The folder lies on a share reached through a link, like a network share's mount point:
        # with the share away the station cannot make the folder again.
        disk = os.path.join(s.root, "disk")
        os.makedirs(os.path.join(disk, "ForWebUpload"))
        os.symlink(disk, os.path.join(s.root, "share"))
        folder = os.path.join(s.root, "share", "ForWebUpload")
        s.write_setting("prefForWebUploadFolder", folder)
        s.write_setting("prefForWebUploadFolderIsValid", "true", "bool")
        self.configure(prefMustConfirmEmail=False)
        photo = pictures.make_photo(s.root)
        s.start_station()
        s.wait_for_station_window()
        listener = s.listen(count=1)
        self.hand_off_and_wait(photo)

        os.rename(disk, disk + ".away")
        s.type_into_setting("guest@example.com", "prefEmailStringKey")
        s.key("Return")
        # The turn ends as it always does: the answer, the hide, the cleared form.
        self.assertEqual(listener.wait_for(1, "the answer to the capture application"),
                         [{"name": "quilXNotification",
                           "userInfo": {"email": "guest@example.com",
                                        "senderApp": harness.STATION_APP}}])
        s.wait_for_station_hidden()
        harness.wait_until(lambda: s.read_setting("prefCustomerIdKey") is None,
                           "the form to be cleared")
        # The package waits in the station's state folder, with its photo.
        waiting = glob.glob(os.path.join(s.env["XDG_STATE_HOME"], "quil-rizudezivi", "waiting",
                                         "*.plist"))
        self.assertEqual(len(waiting), 1, waiting)
        self.waiting = waiting[0]
        lines = self.journal()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("  waiting  47  guest@example.com  ", lines[0])
        self.assertTrue(lines[0].endswith("  " + self.waiting_name()), lines[0])

        os.rename(disk + ".away", disk)
        days = {harness.station_day()}
        self.hand_off_and_wait(photo)

        def package():
            days.add(harness.station_day())
            found = [p for day in days
                     for p in glob.glob(os.path.join(disk, "ForWebUpload", day, "47_*.jpg"))]
            return found[0] if found else None
        harness.wait_until(package, "the waiting package to be written into the day's folder")
        harness.wait_until(lambda: not os.path.exists(self.waiting),
                           "the written package to wait no longer")
        comment = subprocess.run(["exiftool", "-s3", "-UserComment", package()], check=True,
                                 capture_output=True, text=True).stdout
        self.assertIn("<string>guest@example.com</string>", comment)
        # The journal names the package by the folder's path, the one the station knows.
        written = os.path.join(folder, os.path.relpath(package(), os.path.join(disk,
                                                                               "ForWebUpload")))
        harness.wait_until(
            lambda: self.journal()[-1].endswith("  retried  47  guest@example.com  " + written
                                                + "  " + self.waiting_name()),
            lambda: "the journal to say the package is written: %r" % self.journal())

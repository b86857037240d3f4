"""A tethered camera's folder feeding the station on a real display: a photo that a slow writer
puts into the hot folder comes up on the station with an identifier of its own, and the guest's
package is named after it."""

import glob
import os
import re
import subprocess
import time

import harness


class HotFolder(harness.StationTestCase):
    def test_a_slowly_written_photo_comes_up_and_its_package_carries_its_identifier(self):
        s = self.session
        self.start_station_on_form(prefMustConfirmEmail=False)
        tethered = os.path.join(s.root, "Tethered")
        os.makedirs(tethered)
        intake = s.spawn("quil-hotfolder", [s.tool_path("quil-hotfolder"), "--folder", tethered],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        harness.wait_until(lambda: b"watching" in intake.stderr.readline(),
                           "quil-hotfolder to watch its folder")

        # A camera's download: the photo arrives in chunks, closed after each.
        with open(self.photo, "rb") as f:
            data = f.read()
        shot = os.path.join(tethered, "capt0001.jpg")
        chunk = len(data) // 5 + 1
        for at in range(0, len(data), chunk):
            with open(shot, "ab") as f:
                f.write(data[at:at + chunk])
            time.sleep(0.2)

        s.wait_for_log("Photo intake: [%s] shown" % shot, what="the tethered photo on show")
        s.wait_for_station_window("the station window to be active with the tethered photo")
        customer = harness.wait_until(lambda: s.read_setting("prefCustomerIdKey"),
                                      "the hand-off's identifier in the station's settings")
        self.assertRegex(customer, r"^hf-\d{8}-00001$")
        s.type_into_setting("guest@example.com", "prefEmailStringKey")
        s.key("Return")
        package = harness.wait_until(
            lambda: glob.glob(os.path.join(self.folder, "*", "*.jpg")),
            "the guest's package in the for-web-upload folder")
        self.assertRegex(os.path.basename(package[0]), r"^%s_\d{6}\.jpg$" % re.escape(customer))
        # The photo was handed over once: the log shows one intake of it.
        self.assertEqual(len(s.log_lines_since(0, "Photo intake: [%s] shown" % shot)), 1)

"""The uploader's folder reply on a real display: on a first start the missing-folder alert is up,
and once the start-up sync's reply makes the folder valid, the alert goes and the form is back."""

import os
import subprocess

import harness

FOLDER_ALERT = "ALERT - Missing Required Folder(s)."
FOLDER_INFORMATIVE = "Please Point to Valid ForWeb Folder."
FORM_BACK = "The for-web-upload folder is valid now: the form is back"


class FolderReply(harness.StationTestCase):
    def test_the_start_up_sync_closes_the_folder_alert_and_brings_the_form_back(self):
        s = self.session
        folder = os.path.join(s.root, "UploadersFolder")
        os.makedirs(folder)
        self.configure(prefAutoSyncWithDuriZoruvodu=True, prefMustConfirmEmail=False)
        # The uploader's part: the reply to the station's request, five seconds after its start.
        uploader = s.spawn("uploader", [s.tool_path("quil-notify"), "uploader", "--folder", folder,
                                        "--count", "1", "--timeout", "120"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        harness.wait_until(lambda: b"listening" in uploader.stderr.readline(),
                           "the stand-in uploader to be on the bus")
        s.start_station()
        self.assert_alert(FOLDER_ALERT, FOLDER_INFORMATIVE)
        s.wait_for_log("Inside NorvaleWindowController => selectTab: 1")

        s.wait_for_log(FORM_BACK, what="the folder reply to make the folder valid")
        s.wait_for_alert_gone(FOLDER_ALERT)
        log = s.log()
        self.assertIn("Alert withdrawn: " + FOLDER_ALERT, log)
        self.assertIn("selectTab: 0", log[log.index(FORM_BACK):])
        s.wait_for_station_window("the station window to be active with the form back")
        self.assertEqual(s.sheets_on_show(), [])
        self.assertEqual(s.read_setting("prefForWebUploadFolder"), folder)

        # The form has the keyboard again: what the guest types is in its field.
        s.type_into_setting("guest@example.com", "prefEmailStringKey")
        s.keep(s.screenshot(), "form-back-after-the-folder-reply.png")

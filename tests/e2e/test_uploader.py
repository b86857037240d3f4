"""The station with its uploader companion on a machine that has no folder set: the station
launches quil-durizoruvodu beside itself, asks it for its folder and stores the answer without
an alert of its own, and the guest's package goes from there to the local upload server."""

import glob
import os
import re
import signal
import subprocess
import sys

import harness
import pictures

UPLOADER_BUS_NAME = "quil.DuriZoruvodu"
MISSING_FOLDER_ALERT = "ALERT - Missing Required Folder(s)."
SERVER_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                             "upload-test-server.py")


class Uploader(harness.StationTestCase):
    def companion_pid(self):
        done = self.session.run(["dbus-send", "--session", "--print-reply",
                                 "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                 "string:" + UPLOADER_BUS_NAME], check=False)
        found = re.search(r"uint32 (\d+)", done.stdout)
        return int(found.group(1)) if found else None

    def stop_companion(self):
        # The station started it in a session of its own: it is no process of the harness.
        pid = self.companion_pid()
        if pid is None:
            return
        os.kill(pid, signal.SIGTERM)

        def gone():
            try:
                with open("/proc/%d/stat" % pid) as f:
                    return f.read().rsplit(")", 1)[1].split()[0] == "Z"
            except OSError:
                return True
        harness.wait_until(gone, "the uploader to stop on SIGTERM", harness.STOP_DEADLINE)

    def start_server(self):
        store = os.path.join(self.session.root, "received")
        server = self.session.spawn("upload server", [sys.executable, SERVER_SCRIPT, "--store",
                                                      store], stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL)
        port = int(server.stdout.readline().decode().strip())
        return store, port

    def test_first_run_launches_the_uploader_takes_its_folder_and_the_package_is_sent(self):
        s = self.session
        store, port = self.start_server()
        # What scripts/run.sh writes on a machine without settings, and the account of the
        # local server; no folder.
        self.configure(prefAutoLaunchChildProcess1=True, prefAutoSyncWithDuriZoruvodu=True,
                       prefMustConfirmEmail=False, prefUploadServerHost="127.0.0.1:%d" % port,
                       prefUploadUserName="stationu", prefUploadPassword="58k204",
                       prefUploadEvent="galaevent", prefUploadClientId="104233")
        self.addCleanup(self.stop_companion)
        s.start_station()

        folder = os.path.join(s.env["XDG_DATA_HOME"], "quil-durizoruvodu", "ForWebUpload")
        harness.wait_until(lambda: self.companion_pid() is not None,
                           "the station to launch the uploader")
        harness.wait_until(lambda: s.read_setting("prefForWebUploadFolder") == folder,
                           lambda: "the station to store the uploader's folder (it has %r)"
                           % s.read_setting("prefForWebUploadFolder"))
        self.assertEqual(s.read_setting("prefForWebUploadFolderIsValid"), "1")
        self.assertTrue(os.path.isdir(folder))
        # The reply was taken as it is, without an alert: neither a confirmation nor an error.
        self.assertNotIn("GOT Response", s.log())
        self.assertNotIn("does NOT Exist", s.log())
        self.assertEqual([t for t in s.sheets_on_show() if t != MISSING_FOLDER_ALERT], [])
        # The start-up sheet about the missing folder no longer holds; it is put away if it
        # still stands, and the guest is on the form.
        if MISSING_FOLDER_ALERT in s.sheets_on_show():
            s.key("Return")
            s.wait_for_alert_gone(MISSING_FOLDER_ALERT)

        self.photo = pictures.make_photo(s.root)
        self.hand_off_and_wait(self.photo)
        s.type_into_setting("guest@example.com", "prefEmailStringKey")
        s.key("Return")
        s.wait_for_station_hidden()

        sent = os.path.join(folder, "Sent", "*", "47_*.jpg")
        harness.wait_until(lambda: glob.glob(sent), "the uploader to send the package")
        received = glob.glob(os.path.join(store, "*_47_*.jpg"))
        self.assertEqual(len(received), 1, received)
        with open(received[0], "rb") as f, open(glob.glob(sent)[0], "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertEqual(glob.glob(os.path.join(folder, "2*", "*.jpg")), [])

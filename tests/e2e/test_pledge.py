"""The pledge form on a real display: an operator switches the running station to it, a guest
types a pledge with a list of addresses and presses Return; the package and the answer to the
capture application carry what the guest typed, and the turn ends."""

import glob
import os
import plistlib
import subprocess

import harness

ANSWER = "quilXNotification"


class PledgeForm(harness.StationTestCase):
    def package_guest_data(self):
        found = sorted(glob.glob(os.path.join(self.folder, "**", "*.jpg"), recursive=True))
        self.assertEqual(len(found), 1, found)
        # Named after the customer identifier of the hand-off ("47_02" cleaned to "47").
        self.assertRegex(os.path.basename(found[0]), r"^47_\d{6}\.jpg$")
        comment = subprocess.run(["exiftool", "-b", "-UserComment", found[0]], check=True,
                                 capture_output=True).stdout
        return plistlib.loads(comment)["KV_norvaleInfo"]

    def test_pledge_typed_and_submitted_gives_the_sorted_list_and_the_pledge_texts(self):
        s = self.session
        # Factory settings otherwise: confirmation on, upload action "upload.pt5", the factory
        # format texts; the two pledge texts go to editable-text slots 1 and 2.
        self.start_station_on_form(prefSelectedEditableTextValue="1",
                                   prefSelectedEditableTextValue2="2")
        mark = s.log_mark()
        s.write_setting("prefStationFormKind", "pledge")
        s.wait_for_log("Station form shown: pledge", since=mark,
                       what="the running station to switch to the pledge form")

        listener = s.listen(count=1)
        self.hand_off_and_wait(self.photo)
        # The guest starts at the owner's name and goes on field by field with Tab.
        s.type_into_setting("Rex", "prefOwnersNameStringKey")
        s.key("Tab")
        s.type_into_setting("home", "prefOwnershipTypeStringKey")
        s.key("Tab")
        s.type_into_setting("3 years", "prefOwnershipLengthStringKey")
        s.key("Tab", "Tab")  # past the optional mobile number
        s.type_into_setting("I will plant a tree", "prefOwnersPledgeStringKey")
        s.key("Tab")
        s.type_into_setting("Zed@Example.com, amy@example.COM", "prefEmailStringKey")
        s.key("Tab")
        s.type_into_setting("amy@example.com,zed@example.com", "prefConfirmEmailStringKey")
        s.key("Return")

        joined = "amy@example.com,zed@example.com"
        messages = listener.wait_for(1, "the answer to the capture application")
        self.assertEqual(messages, [{"name": ANSWER, "userInfo": {
            "email": joined,
            "edtxt01": "Owner: Rex\rOwnership: home\rOwned for: 3 years",
            "edtxt02": "My pledge:\rI will plant a tree",
            "senderApp": harness.STATION_APP}}])
        # The package is written before the answer goes out: one text, the joined list.
        guest = self.package_guest_data()
        self.assertEqual(guest["emails"], [joined])
        self.assertEqual(guest["prefCustomerIdKey"], "47")

        s.wait_for_station_hidden()
        harness.wait_until(lambda: s.read_setting("prefCustomerIdKey") is None,
                           "the form to be cleared")
        for key in ("prefOwnersNameStringKey", "prefOwnershipTypeStringKey",
                    "prefOwnershipLengthStringKey", "prefOwnersPledgeStringKey",
                    "prefEmailStringKey", "prefConfirmEmailStringKey"):
            self.assertEqual(s.read_setting(key), "", key)
        # The next guest finds the pledge form again, empty, with the keyboard at the name.
        self.hand_off_and_wait(self.photo)
        s.type_into_setting("Ada", "prefOwnersNameStringKey")

    def test_pledge_doubled_by_copy_and_paste_stops_at_its_limit_and_the_station_answers(self):
        s = self.session
        self.start_station_on_form()
        mark = s.log_mark()
        s.write_setting("prefStationFormKind", "pledge")
        s.wait_for_log("Station form shown: pledge", since=mark,
                       what="the running station to switch to the pledge form")
        self.hand_off_and_wait(self.photo)
        # From the owner's name on to the pledge, past the kind, the length and the mobile number.
        s.key("Tab", "Tab", "Tab", "Tab")
        sentence = "I will plant a tree."
        s.type_into_setting(sentence, "prefOwnersPledgeStringKey")
        # Select all, copy, to the end, paste: twelve times would make 81,920 characters.
        for _ in range(12):
            s.key("ctrl+a", "ctrl+c", "ctrl+End", "ctrl+v")
        pledge = (sentence * 200)[:4000]
        harness.wait_until(lambda: s.read_setting("prefOwnersPledgeStringKey") == pledge,
                           lambda: "the pledge to stop at 4000 characters (it holds %d)"
                           % len(s.read_setting("prefOwnersPledgeStringKey") or ""))
        # The full pledge still takes a correction at once, and the session's SIGTERM at the end
        # finds a station that quits cleanly.
        s.key("BackSpace")
        s.type_into_setting("!", "prefOwnersPledgeStringKey", expected=pledge[:-1] + "!")
        s.assert_station_running()

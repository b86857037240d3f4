"""The on-screen keyboard on a real display: a guest taps an address and a mobile number on it,
Return sends them, and the package holds what the keys typed."""

import glob
import os
import re
import subprocess

import harness

KEYS_LINE = "On-screen keyboard keys: "


class Keyboard(harness.StationTestCase):
    def key_places(self, layout, since):
        """The centre of every key of layout on the screen, from the station's latest report."""
        s = self.session
        s.wait_for_log(KEYS_LINE + layout, since=since,
                       what="the on-screen keyboard to show its %s layout" % layout)
        places = {}

        def on_screen():
            # The window fits itself to the screen once the keyboard came: the keys settle on it.
            line = s.log_lines_since(since, KEYS_LINE + layout)[-1]
            places.clear()
            for name, x, y, width, height in re.findall(r" (\S+)=(-?\d+),(-?\d+),(\d+),(\d+)",
                                                        line):
                places[name] = (int(x) + int(width) // 2, int(y) + int(height) // 2)
            return all(0 <= x < harness.SCREEN_WIDTH and 0 <= y < harness.SCREEN_HEIGHT
                       for x, y in places.values())
        harness.wait_until(on_screen, "the %s keys to settle on the screen" % layout)
        return places

    def tap(self, places, names):
        """Clicks each named key with the mouse, as a finger on the touch screen would."""
        argv = ["xdotool"]
        for name in names:
            x, y = places[name]
            self.assertTrue(0 <= x < harness.SCREEN_WIDTH and 0 <= y < harness.SCREEN_HEIGHT,
                            "key %s off the screen at %d,%d" % (name, x, y))
            argv += ["mousemove", str(x), str(y), "click", "1"]
        self.session.run(argv)

    def test_tapped_address_and_mobile_number_are_sent_in_the_package(self):
        s = self.session
        self.start_station_on_form(prefMustConfirmEmail=False,
                                   prefCustomFuseAction="customapps.zanth")
        listener = s.listen(count=1)
        self.hand_off_and_wait(self.photo)
        # Xvfb has no touch screen: "auto" keeps the keyboard hidden until the operator switches
        # it on in the running station.
        self.assertNotIn("On-screen keyboard", s.log())
        mark = s.log_mark()
        s.write_setting("prefOnScreenKeyboard", "on")
        s.wait_for_log("On-screen keyboard shown", since=mark)

        # The report is written again whenever a key moves: the latest one holds.
        email = self.key_places("email", mark)
        self.tap(email, ["g", "u", "e", "s", "t", "7", "@gmail.com"])
        harness.wait_until(lambda: s.read_setting("prefEmailStringKey") == "guest7@gmail.com",
                           lambda: "the tapped address in the settings (it holds %r)"
                           % s.read_setting("prefEmailStringKey"))

        mark = s.log_mark()
        self.tap(email, ["next"])
        digits = self.key_places("digits", mark)
        self.assertNotIn("@", digits)
        self.tap(digits, list("5551234567"))
        harness.wait_until(lambda: s.read_setting("prefMobileStringKey") == "5551234567",
                           lambda: "the tapped number in the settings (it holds %r)"
                           % s.read_setting("prefMobileStringKey"))
        # The keys took no focus: the station window stayed the active one.
        s.wait_for_station_window("the station window to stay active while keys are tapped")

        s.key("Return")
        messages = listener.wait_for(1, "the answer to the capture application")
        self.assertEqual(messages[0]["userInfo"].get("email"), "guest7@gmail.com")
        packages = glob.glob(os.path.join(self.folder, "**", "*.jpg"), recursive=True)
        self.assertEqual(len(packages), 1, packages)
        comment = subprocess.run(["exiftool", "-s3", "-UserComment", packages[0]], check=True,
                                 capture_output=True, text=True).stdout
        self.assertIn("<string>guest7@gmail.com</string>", comment)
        self.assertIn("<string>5551234567</string>", comment)

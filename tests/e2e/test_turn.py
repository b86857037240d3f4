"""The guest's turn around the form on a real display: the confirmation that the photo is on its
way, the form cleared for the next guest when one walks away, and an ending that asks before it
throws a typed address away."""

import glob
import os
import re

import harness

LAYOUT_LINE = "Station layout: "
# The confirmation's card, the form's card and a sheet's card are white; the window is dark.
WHITE = (255, 255, 255)


class GuestTurn(harness.StationTestCase):
    def start(self, **settings):
        self.start_station_on_form(prefMustConfirmEmail=False,
                                   prefCustomFuseAction="customapps.zanth", **settings)
        self.hand_off_and_wait(self.photo)

    def packages(self):
        return glob.glob(os.path.join(self.folder, "**", "*.jpg"), recursive=True)

    def click_control(self, name):
        """Clicks the middle of a control of the form, where the station's last layout report
        puts it, as a finger would tap it."""
        s = self.session
        s.wait_for_log(LAYOUT_LINE, what="the station to report its layout")
        line = s.log_lines_since(0, LAYOUT_LINE)[-1]
        found = re.search(r" %s=(-?\d+),(-?\d+),(\d+),(\d+)" % re.escape(name), line)
        self.assertIsNotNone(found, "%s is not on show: %s" % (name, line))
        x, y, width, height = (int(v) for v in found.groups())
        s.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1"])

    def test_a_sent_entry_shows_its_address_before_the_station_hides(self):
        s = self.session
        self.start()  # "prefThankYouSeconds" as the factory sets it: 3 seconds
        listener = s.listen(count=1)
        s.type_into_setting("Alex.Morgan@Example.com", "prefEmailStringKey")
        mark = s.log_mark()
        s.key("Return")
        # The log writes every address as "<address>"; the station's own tests read the text.
        s.wait_for_log("Sent confirmation on show: Thank you! | On its way to <address>\n",
                       since=mark)
        # The station is still in front, the form already cleared for the next guest behind the
        # confirmation, the answer out and the package written.
        self.assertEqual(len(s.station_windows()), 1, s.describe_windows())
        picture = s.screenshot()
        self.assertEqual(s.read_setting("prefEmailStringKey"), "")
        self.assertEqual(listener.wait_for(1, "the answer")[0]["userInfo"]["email"],
                         "alex.morgan@example.com")
        self.assertEqual(len(self.packages()), 1)
        s.keep(picture, "confirmation.png")
        # The white card over the dark window, top to bottom through its middle.
        middle = [picture.pixel(harness.SCREEN_WIDTH // 2, y)
                  for y in range(0, harness.SCREEN_HEIGHT, 4)]
        self.assertNotEqual(middle[0], WHITE)
        self.assertGreater(middle.count(WHITE), len(middle) // 10)
        s.wait_for_station_hidden()
        s.wait_for_log("Sent confirmation closed", since=mark)

    def test_a_guest_who_walks_away_leaves_an_empty_form_for_the_next(self):
        s = self.session
        self.start(prefIdleResetSeconds=1)
        s.type_into_setting("alex.mor", "prefEmailStringKey")
        # Nobody touches the station: it asks, counts ten seconds down and clears the form.
        self.assert_alert("Still there?", "The form will be cleared for the next guest in 10 "
                          "seconds.")
        s.keep(s.screenshot(), "still-there.png")
        s.wait_for_alert_gone("Still there?", timeout=30)
        harness.wait_until(lambda: s.read_setting("prefEmailStringKey") == "",
                           "the form to be cleared")
        # The photo stays for the next guest, who types into the empty field at once.
        self.assertEqual(s.read_setting("prefNSImagePathKey"), self.photo)
        self.assertEqual(s.read_setting("prefCustomerIdKey"), "47")
        s.wait_for_station_window("the station window to stay in front with the empty form")
        s.type_into_setting("sam@example.com", "prefEmailStringKey")

    def test_dont_print_with_a_typed_address_keeps_it_until_confirmed(self):
        s = self.session
        self.start(prefDoPrintQuilPackage=True)
        listener = s.listen(count=1)
        s.type_into_setting("alex.morgan@example.com", "prefEmailStringKey")
        message = "Throw away your entry?"

        # Return answers "Keep my entry": the address and the turn stay.
        self.click_control("ibDontPrintButton")
        self.assert_alert(message, "Nothing is printed, what you typed is cleared, and your "
                          "photo is not sent to you.")
        s.key("Return")
        s.wait_for_alert_gone(message)
        s.wait_for_station_window("the station window to stay after keeping the entry")
        self.assertEqual(s.read_setting("prefEmailStringKey"), "alex.morgan@example.com")

        # Asked again and confirmed: nothing is sent, no package, the station hides, cleared.
        self.click_control("ibDontPrintButton")
        s.wait_for_alert(message)
        s.key("Tab", "space")
        s.wait_for_station_hidden()
        self.assertEqual(s.read_setting("prefEmailStringKey"), "")
        self.assertEqual(self.packages(), [])
        self.assertEqual(listener.messages(), [])

"""Sheets on a real display: alerts are cards drawn inside the station window, never windows of
their own that a window manager could decorate, minimise or close, and they come one at a time."""

import harness

EMAIL_ALERT = "ALERT - INVALID Email Entry."
EMAIL_INFORMATIVE = "Please check your email entry field for "
MOBILE_ALERT = "ALERT - INVALID Mobile Phone Number Entry."
MOBILE_INFORMATIVE = "Please check your mobile number field for 111-111-1111"


class Sheets(harness.StationTestCase):
    def start_with_photo(self):
        self.start_station_on_form(prefMustConfirmEmail=False)
        return self.hand_off_and_wait(self.photo)

    def test_an_alert_is_no_window_of_its_own(self):
        s = self.session
        station = self.start_with_photo()
        s.type_into_setting("guest+tag@example.com", "prefEmailStringKey")
        s.key("Return")
        self.assertEqual(self.assert_alert(EMAIL_ALERT, EMAIL_INFORMATIVE, whole=False), station)
        # The station window is the only window on the display: there is no alert window for
        # the window manager to give a title bar, and nothing to minimise but the kiosk itself.
        self.assertEqual(s._search_windows(".", only_visible=True), [station],
                         s.describe_windows())
        self.assertEqual(s.windows_named("ALERT", only_visible=False), [])
        # The alert has the keyboard at once: Return answers it.
        s.key("Return")
        s.wait_for_alert_gone(EMAIL_ALERT)
        self.assertEqual(s.sheets_on_show(), [])
        self.assertEqual(s.wait_for_station_window(), station)

    def test_two_refusals_at_one_submit_come_email_first_and_return_closes_each(self):
        s = self.session
        station = self.start_with_photo()
        s.type_into_setting("x@@y", "prefEmailStringKey")
        s.key("Tab")
        s.type_into_setting("12", "prefMobileStringKey")
        s.key("Return")

        self.assert_alert(EMAIL_ALERT, EMAIL_INFORMATIVE, whole=False)
        s.wait_for_log("Alert shown: " + MOBILE_ALERT)
        # The mobile number's alert waits behind the e-mail's.
        self.assertEqual(s.sheets_on_show(), [EMAIL_ALERT])
        s.key("Return")
        self.assertEqual(self.assert_alert(MOBILE_ALERT, MOBILE_INFORMATIVE), station)
        self.assertEqual(s.sheets_on_show(), [MOBILE_ALERT])
        s.key("Return")
        s.wait_for_alert_gone(MOBILE_ALERT)
        self.assertEqual(s.sheets_on_show(), [])
        self.assertEqual(s.wait_for_station_window(), station)

        # The keyboard is the form's again, in the mobile number field the last alert was about.
        s.key("ctrl+a")
        s.type_into_setting("5551234567", "prefMobileStringKey")
        self.assertEqual(s.read_setting("prefEmailStringKey"), "x@@y")

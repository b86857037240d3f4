"""The station window on a real display: the kiosk window, hiding and coming back."""

import harness


class StationWindow(harness.StationTestCase):
    def test_is_a_mapped_active_kiosk_window_covering_the_screen(self):
        s = self.session
        window = self.start_station_on_form()

        self.assertEqual(s.geometry(window),
                         harness.Geometry(0, 0, harness.SCREEN_WIDTH, harness.SCREEN_HEIGHT))
        # Frameless: the window manager puts no border or title bar around it.
        self.assertRegex(s.window_property(window, "_NET_FRAME_EXTENTS"), r"= 0, 0, 0, 0$")
        self.assertIn("_NET_WM_STATE_ABOVE", s.window_property(window, "_NET_WM_STATE"))
        self.assertIn("_NET_WM_STATE_FULLSCREEN", s.window_property(window, "_NET_WM_STATE"))
        # It starts with the form cleared.
        self.assertEqual(s.read_setting("prefEmailStringKey"), "")
        self.assertEqual(s.read_setting("prefConfirmEmailStringKey"), "")
        self.assertIsNone(s.read_setting("prefMobileStringKey"))

    def test_hides_after_a_turn_and_comes_back_active_at_the_next_hand_off(self):
        s = self.session
        # A blank entry ends the turn at once with the factory upload action.
        self.start_station_on_form(prefMustConfirmEmail=False)

        for turn in range(2):
            with self.subTest(turn=turn):
                self.hand_off_and_wait(self.photo)
                s.key("Return")
                s.wait_for_station_hidden()

        # Back at the next hand-off, active and with the keyboard in the e-mail field.
        window = self.hand_off_and_wait(self.photo)
        self.assert_kiosk_in_front(window)
        s.type_into_setting("back@example.com", "prefEmailStringKey")

    def assert_kiosk_in_front(self, window):
        """The station window on show in front of everything: mapped, neither iconic nor hidden,
        active, full screen and covering the whole screen."""
        s = self.session
        self.assertIn("Normal", s.window_property(window, "WM_STATE"))
        states = s.window_property(window, "_NET_WM_STATE")
        self.assertNotIn("_NET_WM_STATE_HIDDEN", states)
        self.assertIn("_NET_WM_STATE_FULLSCREEN", states)
        self.assertIn("IsViewable", s.run(["xwininfo", "-id", str(window)]).stdout)
        self.assertEqual(s.active_window(), window)
        self.assertEqual(s.geometry(window),
                         harness.Geometry(0, 0, harness.SCREEN_WIDTH, harness.SCREEN_HEIGHT))

    def test_covers_a_desktop_panel_and_the_whole_screen(self):
        s = self.session
        s.start_panel(height=40)
        window = self.start_station_on_form()
        self.assert_kiosk_in_front(window)
        # Still so when it comes back for the next guest.
        self.hand_off_and_wait(self.photo)
        s.key("Return")
        s.wait_for_station_hidden()
        self.assertEqual(self.hand_off_and_wait(self.photo), window)
        self.assert_kiosk_in_front(window)

    def test_a_minimised_kiosk_is_back_in_front_at_the_next_hand_off(self):
        s = self.session
        window = self.start_station_on_form(prefMustConfirmEmail=False)
        for turn in range(2):
            with self.subTest(turn=turn):
                s.run(["xdotool", "windowminimize", str(window)])
                harness.wait_until(lambda: "Iconic" in s.window_property(window, "WM_STATE"),
                                   lambda: "the station window to be iconic (%s)"
                                   % s.window_property(window, "WM_STATE"))
                self.assertEqual(self.hand_off_and_wait(self.photo), window)
                self.assert_kiosk_in_front(window)
                # The keyboard is the guest's again.
                s.type_into_setting("back%d@example.com" % turn, "prefEmailStringKey")
                s.key("ctrl+a", "BackSpace")
                harness.wait_until(lambda: s.read_setting("prefEmailStringKey") == "",
                                   "the e-mail field to be empty again")

    def test_a_minimise_on_an_alert_is_undone_by_the_next_hand_off(self):
        s = self.session
        window = self.start_station_on_form(prefMustConfirmEmail=False)
        self.hand_off_and_wait(self.photo)
        s.type_into_setting("guest+tag@example.com", "prefEmailStringKey")
        s.key("Return")
        message = "ALERT - INVALID Email Entry."
        alert = self.assert_alert(message, "Please check your email entry field for ", whole=False)

        # The alert is a sheet inside the kiosk window (assert_alert answers that window): the
        # window manager's minimise iconifies the kiosk with the sheet in it.
        s.run(["xdotool", "windowminimize", str(alert)])
        harness.wait_until(lambda: "Iconic" in s.window_property(alert, "WM_STATE"),
                           lambda: "the alert to be iconic (%s)"
                           % s.window_property(alert, "WM_STATE"))

        # The next hand-off brings it back: the kiosk on show with the alert, still unanswered,
        # holding the keyboard.
        mark = s.log_mark()
        s.hand_off(self.photo)
        s.wait_for_log("bringSelfAppToFront", since=mark)
        self.assertEqual(s.wait_for_alert(message), alert)
        self.assertIn("Normal", s.window_property(window, "WM_STATE"))
        states = s.window_property(window, "_NET_WM_STATE")
        self.assertNotIn("_NET_WM_STATE_HIDDEN", states)
        self.assertIn("_NET_WM_STATE_FULLSCREEN", states)
        self.assertNotIn("_NET_WM_STATE_HIDDEN", s.window_property(alert, "_NET_WM_STATE"))
        # Return answers it, and the guest is back in the form.
        s.key("Return")
        s.wait_for_alert_gone(message)
        self.assertEqual(s.wait_for_station_window("the station window to be active after the "
                                                   "alert"), window)

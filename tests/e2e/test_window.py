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
        self.assertEqual(s.geometry(window),
                         harness.Geometry(0, 0, harness.SCREEN_WIDTH, harness.SCREEN_HEIGHT))
        s.type_into_setting("back@example.com", "prefEmailStringKey")

"""The preferences sheet on a real display: opened from the keyboard, its controls edit the settings."""

import harness

PREFERENCES_TITLE = "Preferences"


class Preferences(harness.StationTestCase):
    def open_preferences(self, station):
        s = self.session
        s.key("ctrl+comma")
        sheet = s.wait_for_alert(PREFERENCES_TITLE)
        self.assertEqual(sheet, station, "the preferences are not a sheet in the station window")
        return sheet

    def test_ctrl_comma_opens_the_sheet_and_a_check_box_toggled_there_is_in_the_settings(self):
        s = self.session
        station = self.start_station_on_form(prefShowOptInCheckbox=False)
        self.open_preferences(station)

        # Its mnemonic toggles "Offer the opt-in check box", as an operator's Alt+O would.
        s.key("alt+o")
        harness.wait_until(lambda: s.read_setting("prefShowOptInCheckbox") == "1",
                           lambda: "prefShowOptInCheckbox to be on after Alt+O (it is %r)"
                           % s.read_setting("prefShowOptInCheckbox"))
        s.key("alt+o")
        harness.wait_until(lambda: s.read_setting("prefShowOptInCheckbox") == "0",
                           "prefShowOptInCheckbox to be off after a second Alt+O")

        # Return presses Close: the sheet ends with code 1 and the station is in front again.
        mark = s.log_mark()
        s.key("Return")
        s.wait_for_alert_gone(PREFERENCES_TITLE)
        s.wait_for_log("Inside MyAppDelegate => didEndSheet:returnCode:contextInfo: 1", since=mark)
        self.assertEqual(s.wait_for_station_window("the station window to be active after the "
                                                   "preferences closed"), station)

    def test_the_sheet_opens_again_with_what_was_set_and_masks_the_password(self):
        s = self.session
        station = self.start_station_on_form(prefUploadPassword="e2e-secret-pw")
        self.open_preferences(station)
        s.key("alt+t")  # "The guest types the e-mail address twice", on by default
        harness.wait_until(lambda: s.read_setting("prefMustConfirmEmail") == "0",
                           "prefMustConfirmEmail to be off after Alt+T")
        s.key("Escape")
        s.wait_for_alert_gone(PREFERENCES_TITLE)
        s.wait_for_station_window("the station window to be active after Escape")

        # The window comes back showing the stored choice, so the same key turns it on again.
        self.open_preferences(station)
        s.key("alt+t")
        harness.wait_until(lambda: s.read_setting("prefMustConfirmEmail") == "1",
                           "prefMustConfirmEmail to be on again after a second Alt+T")
        self.assertEqual(s.log().count("Inside MyAppDelegate => ibOpenPreferences:"), 2)
        # The password is never in the station's log, nor in a look at every setting.
        self.assertNotIn("e2e-secret-pw", s.log())
        every = s.run([s.tool_path("quil-defaults"), "read"]).stdout
        self.assertNotIn("e2e-secret-pw", every)
        self.assertIn("********", every)

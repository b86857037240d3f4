"""The e-mail form on a real display: typed text reaches the settings; a missing folder is shown,
and the form behind its page takes no keys."""

import glob
import os
import shutil

import harness

FOLDER_ALERT = "ALERT - Missing Required Folder(s)."
FOLDER_INFORMATIVE = "Please Point to Valid ForWeb Folder."


class Form(harness.StationTestCase):
    def test_typed_text_is_in_the_settings_field_after_field_in_reading_order(self):
        s = self.session
        self.start_station_on_form(prefShowOptInCheckbox=True)
        # The customer identifier of the hand-off enables the mobile field.
        self.hand_off_and_wait(self.photo)

        s.type_into_setting("Guest.One@Example.com", "prefEmailStringKey")
        s.key("Tab")
        s.type_into_setting("guest.one@example.com", "prefConfirmEmailStringKey")
        s.key("Tab")
        s.type_into_setting("(555) 123-4567", "prefMobileStringKey")
        s.key("Tab", "space")
        harness.wait_until(lambda: s.read_setting("prefOptInValue") == "1",
                           "the opt-in check box to be checked in the settings")
        s.key("space")
        harness.wait_until(lambda: s.read_setting("prefOptInValue") == "0",
                           "the opt-in check box to be unchecked in the settings")
        # Typing went nowhere else.
        self.assertEqual(s.read_setting("prefEmailStringKey"), "Guest.One@Example.com")
        self.assertEqual(s.read_setting("prefConfirmEmailStringKey"), "guest.one@example.com")

    def assert_folder_alert(self, since):
        s = self.session
        self.assert_alert(FOLDER_ALERT, FOLDER_INFORMATIVE)
        s.wait_for_log("Inside NorvaleWindowController => selectTab: 1", since=since)
        s.key("Return")
        s.wait_for_alert_gone(FOLDER_ALERT)
        s.wait_for_station_window("the station window to be active again after the alert")
        # Tab 1 stays: nothing selected the form again.
        self.assertEqual(s.log_lines_since(since, "selectTab: 0"), [])

    def test_no_folder_at_start_shows_the_folder_tab_and_alert(self):
        s = self.session
        s.start_station()
        self.assert_folder_alert(since=0)

    def test_folder_gone_at_a_hand_off_shows_the_folder_tab_and_alert(self):
        s = self.session
        self.start_station_on_form()
        s.wait_for_log("Inside NorvaleWindowController => selectTab: 0")
        self.assertNotIn(FOLDER_ALERT, s.sheets_on_show())

        shutil.rmtree(self.folder)
        mark = s.log_mark()
        s.hand_off(self.photo)
        self.assert_folder_alert(since=mark)
        # The hand-off itself is taken all the same.
        self.assertEqual(s.read_setting("prefNSImagePathKey"), self.photo)

    def test_the_form_behind_the_folder_page_takes_no_keys(self):
        s = self.session
        self.start_station_on_form(prefMustConfirmEmail=False,
                                   prefCustomFuseAction="customapps.zanth")
        shutil.rmtree(self.folder)
        mark = s.log_mark()
        s.hand_off(self.photo)
        self.assert_folder_alert(since=mark)
        s.wait_for_log("bringSelfAppToFront", since=mark)

        # A guest types an address and presses Return at the page.
        mark = s.log_mark()
        s.type_text("guest@example.com")
        s.key("Return")
        # Tab reaches the page's buttons, and "Choose the folder..." opens the chooser: once it
        # is up, every key before it has been handled.
        chooser = "Please Select the For Web Upload Folder"
        s.key("Tab", "space")
        station = s.station_windows()
        # The chooser is a window of its own, held above the kiosk window it belongs to.
        self.assertEqual(s.transient_for(s.wait_for_dialog_window(chooser)), station[0])
        s.key("Escape")
        s.wait_for_dialog_window_gone(chooser)
        self.assertEqual(s.wait_for_station_window("the station window to be active again after "
                                                   "the chooser"), station[0])
        self.assertEqual(s.read_setting("prefEmailStringKey"), "")
        self.assertEqual(s.log_lines_since(mark, "handleSubmitButton"), [])
        self.assertEqual(glob.glob(os.path.join(self.folder, "**", "*.jpg"), recursive=True), [])
        self.assertFalse(os.path.exists(self.folder))

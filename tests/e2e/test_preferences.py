"""The preferences sheet on a real display: opened from the keyboard, its controls edit the settings."""

import re

import harness

PREFERENCES_TITLE = "Preferences"
PAGE_LINE = "Preferences page shown: "
PAGE_REPORT = re.compile(PAGE_LINE + r"(\w+) page (\d+)x(\d+), view (\d+)x(\d+), in sight "
                         r"(\d+)x(\d+), scroll bar (shown|hidden) \(range (\d+)\), window "
                         r"(\d+)x(\d+)")
PAGES = ("stationPage", "folderPage", "pledgePage", "companionPage", "accountPage", "kioskPage")
# The smallest screen height on which every page, at a finger's control sizes, shows whole.
WHOLE_FROM_HEIGHT = 1000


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


class PreferencesOnScreens(harness.StationTestCase):
    """Every page of the preferences sheet, with a finger's control sizes, on each kind of
    screen: whole where the screen has room, else scrolling with its scroll bar in sight."""

    def setUp(self):
        # The screen is the one the test's name gives.
        width, height = re.search(r"(\d+)x(\d+)$", self._testMethodName).groups()
        self.screen_size = (int(width), int(height))
        super().setUp()

    def page_problems(self, report):
        name, page_w, page_h, view_w, view_h, sight_w, sight_h, bar, scroll_range, window_w, \
            window_h = report.groups()
        page_w, page_h, view_w, view_h, sight_w, sight_h, scroll_range, window_w, window_h = (
            int(n) for n in (page_w, page_h, view_w, view_h, sight_w, sight_h, scroll_range,
                             window_w, window_h))
        width, height = self.screen_size
        problems = []
        if window_w > width or window_h > height:
            problems.append("the sheet is larger than the screen")
        if (sight_w, sight_h) != (view_w, view_h):
            problems.append("the page's view is cut to %dx%d" % (sight_w, sight_h))
        if page_w > view_w:
            problems.append("the page is cut at the side")
        if page_h > view_h:
            if bar != "shown" or scroll_range != page_h - view_h:
                problems.append("the page is cut below with no scroll bar to reach the rest")
            if height >= WHOLE_FROM_HEIGHT:
                problems.append("the page scrolls on a screen with room for it")
            elif window_h < height - 64:
                problems.append("the page scrolls in a sheet that does not take the screen's "
                                "height")
        elif bar == "shown":
            problems.append("a page shown whole has a scroll bar")
        return ["%s: %s" % (name, problem) for problem in problems]

    def check_every_page(self):
        s = self.session
        self.start_station_on_form(prefOnScreenKeyboard="on",
                                   prefCustomFuseAction="customapps.zanth")
        self.hand_off_and_wait(self.photo)
        mark = s.log_mark()
        s.key("ctrl+comma")
        s.wait_for_alert(PREFERENCES_TITLE)
        # From the Close button, which has the keyboard, Tab goes round to the pages' tabs, and
        # the arrow keys there turn the pages.
        s.key("Tab")
        problems = []
        for index, name in enumerate(PAGES):
            if index:
                mark = s.log_mark()
                s.key("Right")
            s.wait_for_log(PAGE_LINE + name + " ", since=mark,
                           what="the page %s to be shown" % name)
            line = s.log_lines_since(mark, PAGE_LINE + name + " ")[-1]
            report = PAGE_REPORT.search(line)
            self.assertIsNotNone(report, line)
            found = self.page_problems(report)
            if found:
                s.keep(s.screenshot(), "%s.png" % name)
            problems.extend(found)
        self.assertEqual(problems, [])

    # The smallest kiosk screen, the common laptop, full HD, full HD standing up, and 4K.
    def test_1024x768(self):
        self.check_every_page()

    def test_1366x768(self):
        self.check_every_page()

    def test_1920x1080(self):
        self.check_every_page()

    def test_portrait_1080x1920(self):
        self.check_every_page()

    def test_3840x2160(self):
        self.check_every_page()

"""The mark a refused entry leaves on the real window: after the alert the field it concerns has
its hint under it, the form still fits the screen with it, and the guest's typing there takes
the mark off."""

import harness
from test_layout import LAYOUT_LINE, Rect, layout_problems


class FieldMarks(harness.StationTestCase):
    def latest_layout(self):
        lines = self.session.log_lines_since(0, LAYOUT_LINE)
        return lines[-1] if lines else ""

    def wait_for_layout(self, window_id, hint_shown):
        """The latest layout report, once it has (or has not) the hint and nothing is wrong."""
        s = self.session
        screen = Rect(0, 0, s.screen_width, s.screen_height)
        found = {}

        def settled():
            line = self.latest_layout()
            geometry = s.geometry(window_id)
            window = Rect(geometry.x, geometry.y, geometry.width, geometry.height)
            found["line"] = line
            found["problems"] = layout_problems(line, None, screen, window, False)
            return bool(line) and (" emailHint=" in line) == hint_shown and not found["problems"]

        try:
            harness.wait_until(settled, "the form to fit with the hint %s"
                               % ("shown" if hint_shown else "gone"))
        except harness.WaitTimeout:
            s.keep(s.screenshot(), "marked-%s.png" % hint_shown)
            self.fail("%s\n%s" % ("\n".join(found.get("problems", [])), found.get("line")))

    def test_a_refused_address_marks_its_field_until_the_guest_types_there(self):
        s = self.session
        self.start_station_on_form(prefMustConfirmEmail=False, prefOnScreenKeyboard="off")
        window_id = self.hand_off_and_wait(self.photo)
        s.type_into_setting("alex.mor", "prefEmailStringKey")
        s.key("Return")

        message = "ALERT - INVALID Email Entry."
        self.assert_alert(message, "Please check your email entry field for ", whole=False)
        s.wait_for_log(harness.as_logged("Field marked: ibEmailTextField: Check this address: "
                                         "it looks like name@example.com"))
        s.key("Return")
        s.wait_for_alert_gone(message)
        s.wait_for_station_window("the station window to be active again after the alert")
        self.wait_for_layout(window_id, hint_shown=True)

        # The field kept the keyboard: typing there mends the entry and takes the mark off.
        mark = s.log_mark()
        s.type_into_setting("gan@example.com", "prefEmailStringKey",
                            expected="alex.morgan@example.com")
        s.wait_for_log("Field mark taken off: ibEmailTextField", since=mark)
        self.wait_for_layout(window_id, hint_shown=False)

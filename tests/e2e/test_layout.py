"""The station window's layout on the screens kiosks use: for both forms, with and without the
on-screen keyboard, the window fits its screen and every control the guest sees lies on it,
clear of the others, at a size a finger can hit. Each screen size is one station start; the form
and the keyboard are switched in the running station, as an operator would."""

import math
import re

import harness

LAYOUT_LINE = "Station layout: "
KEYS_LINE = "On-screen keyboard keys: "
PLACE = re.compile(r" (\S+)=(-?\d+),(-?\d+),(\d+),(\d+)")
# Xvfb runs at 96 dpi: 9 mm and 30 cm in its pixels.
THUMB = math.ceil(9 / 25.4 * 96)
KEYBOARD_WIDEST = round(300 / 25.4 * 96)
# The controls a finger taps, by the start of their names.
TARGETS = ("ib", "oskKey_")


class Rect:
    def __init__(self, x, y, width, height):
        self.x, self.y, self.width, self.height = x, y, width, height
        self.right, self.bottom = x + width, y + height

    def inside(self, other):
        return (self.x >= other.x and self.y >= other.y and self.right <= other.right
                and self.bottom <= other.bottom)

    def overlaps(self, other):
        return (self.x < other.right and other.x < self.right and self.y < other.bottom
                and other.y < self.bottom)

    def __repr__(self):
        return "%d,%d %dx%d" % (self.x, self.y, self.width, self.height)


def places(line):
    return {name: Rect(*map(int, numbers)) for name, *numbers in PLACE.findall(line)}


def layout_problems(line, keys_line, screen, window, portrait):
    """What is wrong with the layout that line reports, as a list of texts."""
    problems = []
    if not window.inside(screen):
        problems.append("the window %r exceeds the screen %r" % (window, screen))
    for flag, wanted in (("scrolls", "no"), ("clipped", "none")):
        found = re.search(r"%s (\S+)," % flag, line).group(1)
        if found != wanted:
            problems.append("%s %s" % (flag, found))
    header, _, _ = line.partition(": ")
    controls = places(line[len(header):])
    for name, rect in controls.items():
        if not rect.inside(screen):
            problems.append("%s %r is off the screen" % (name, rect))
        if name.startswith(TARGETS) and min(rect.width, rect.height) < THUMB:
            problems.append("%s %r is smaller than 9 mm" % (name, rect))
    names = sorted(controls)
    for i, first in enumerate(names):
        for second in names[i + 1:]:
            if controls[first].overlaps(controls[second]):
                problems.append("%s %r overlaps %s %r" % (first, controls[first], second,
                                                        controls[second]))
    photo = controls.get("ibNSImageView")
    form = [rect for name, rect in controls.items()
            if name not in ("ibNSImageView", "onScreenKeyboard")]
    form_top = min(rect.y for rect in form)
    form_bottom = max(rect.bottom for rect in form)
    form_left = min(rect.x for rect in form)
    if photo is None:
        problems.append("no photo view")
    elif portrait and photo.bottom > form_top:
        problems.append("the photo %r does not stand above the form" % photo)
    elif not portrait and photo.right > form_left:
        problems.append("the photo %r is not beside the form" % photo)
    # Not a postage stamp: the form takes a fair share of the screen's height.
    if form_bottom - form_top < screen.height * (0.3 if portrait else 0.45):
        problems.append("the form spans only %d px of %d" % (form_bottom - form_top,
                                                             screen.height))
    keyboard = controls.get("onScreenKeyboard")
    if keyboard is not None:
        if keyboard.width > KEYBOARD_WIDEST:
            problems.append("the keyboard %r is wider than 30 cm" % keyboard)
        # Directly under the fields, not under the photo beside them.
        if not form_bottom <= keyboard.y <= form_bottom + THUMB or keyboard.x < form_left - THUMB:
            problems.append("the keyboard %r is not directly under the form (bottom %d)"
                            % (keyboard, form_bottom))
        keys = places(keys_line.partition("): ")[2]) if keys_line else {}
        if "send" not in keys:
            problems.append("no Send key on the keyboard")
        for name, rect in keys.items():
            if not rect.inside(keyboard) or min(rect.width, rect.height) < THUMB:
                problems.append("key %s %r is outside the keyboard or under 9 mm" % (name, rect))
    return problems


class Layout(harness.StationTestCase):
    def setUp(self):
        # The screen is the one the test's name gives.
        width, height = re.search(r"(\d+)x(\d+)$", self._testMethodName).groups()
        self.screen_size = (int(width), int(height))
        super().setUp()

    def check_every_form(self):
        s = self.session
        width, height = self.screen_size
        screen = Rect(0, 0, width, height)
        portrait = height > width
        self.start_station_on_form(prefOnScreenKeyboard="off")
        window_id = self.hand_off_and_wait(self.photo)
        for form in ("email", "pledge"):
            for keyboard in ("off", "on"):
                with self.subTest(form=form, keyboard=keyboard):
                    s.write_setting("prefStationFormKind", form)
                    s.write_setting("prefOnScreenKeyboard", keyboard)
                    wanted = "%s%s form, keyboard %s" % (LAYOUT_LINE, form,
                                                         "shown" if keyboard == "on" else "hidden")
                    found = {}

                    def settled():
                        # The report is written again whenever the layout changes: the latest
                        # one holds, once it is for this form and keyboard.
                        lines = s.log_lines_since(0, LAYOUT_LINE)
                        if not lines or wanted not in lines[-1]:
                            return False
                        keys = s.log_lines_since(0, KEYS_LINE)
                        geometry = s.geometry(window_id)
                        window = Rect(geometry.x, geometry.y, geometry.width, geometry.height)
                        found["line"] = lines[-1]
                        found["problems"] = layout_problems(
                            lines[-1], keys[-1] if keyboard == "on" and keys else None, screen,
                            window, portrait)
                        return not found["problems"]

                    try:
                        harness.wait_until(settled, "the %s form to fit the screen" % form)
                    except harness.WaitTimeout:
                        s.keep(s.screenshot(), "%s-keyboard-%s.png" % (form, keyboard))
                        self.fail("%s\n%s" % ("\n".join(found.get("problems", ["no report"])),
                                              found.get("line")))


    # One test per screen: the smallest kiosk screen, the common laptop, full HD, full HD
    # standing up, and 4K.
    def test_1024x768(self):
        self.check_every_form()

    def test_1366x768(self):
        self.check_every_form()

    def test_1920x1080(self):
        self.check_every_form()

    def test_portrait_1080x1920(self):
        self.check_every_form()

    def test_3840x2160(self):
        self.check_every_form()

"""Photo intake on a real display: a handed-off photo is shown upright, whatever its EXIF tag."""

import os

import harness
import pictures


class PhotoIntake(harness.StationTestCase):
    def wait_for_photo(self, palette):
        """The colour regions of the photo in palette, once two screenshots in a row agree."""
        s = self.session
        seen = {"previous": None, "picture": None}

        def settled():
            picture = s.screenshot()
            regions = pictures.find_colours(picture, palette)
            key = [r.key() for r in regions]
            steady = all(r.count for r in regions) and key == seen["previous"]
            seen["previous"], seen["picture"] = key, picture
            return regions if steady else None

        try:
            return harness.wait_until(settled, "the photo's colours to show", harness.DEADLINE,
                                      interval=0.2), seen["picture"]
        except harness.WaitTimeout:
            if seen["picture"] is not None:
                s.keep(seen["picture"], "photo-never-shown-palette-%d.png"
                       % pictures.PALETTES.index(palette))
            raise

    def test_shows_every_orientation_upright(self):
        s = self.session
        s.configure_folder()
        # Consecutive photos differ in colour, so a photo still on show never passes for the next.
        cases = [(tag, pictures.PALETTES[i % 2]) for i, tag in enumerate(range(1, 9))]
        photos = pictures.make_photos(s.root, cases)
        s.start_station()
        s.wait_for_station_window()

        for (tag, palette), photo in zip(cases, photos):
            with self.subTest(orientation=tag):
                s.hand_off(photo)
                regions, picture = self.wait_for_photo(palette)
                seen = pictures.appearance(regions)
                if seen != "upright":
                    kept = s.keep(picture, "orientation-%d.png" % tag)
                    self.fail("the photo tagged %d is shown %s (%s); screenshot %s"
                              % (tag, seen or "distorted", pictures.describe(regions), kept))
                x0, y0, x1, y1 = pictures.bounding_box(regions)
                # Shown large enough for a guest to recognise themselves.
                self.assertGreaterEqual(y1 - y0 + 1, 300, pictures.describe(regions))
                self.assertEqual(s.read_setting("prefNSImagePathKey"), photo)

    def test_an_unreadable_photo_shows_nothing_and_the_form_still_works(self):
        s = self.session
        self.start_station_on_form()
        self.hand_off_and_wait(self.photo)
        self.wait_for_photo(pictures.PALETTES[0])

        unreadable = self.photo.replace(".jpg", "-not-a-photo.jpg")
        with open(unreadable, "wb") as f:
            f.write(b"\xff\xd8\xff\xe0 this is no JPEG " * 64)
        self.hand_off_and_wait(unreadable)
        harness.wait_until(
            lambda: not any(r.count for r in pictures.find_colours(s.screenshot(),
                                                                    pictures.PALETTES[0])),
            "the previous photo to leave the screen", interval=0.2)
        self.assertEqual(s.read_setting("prefNSImagePathKey"), unreadable)
        s.type_into_setting("guest@example.com", "prefEmailStringKey")

    def test_fifos_and_devices_in_place_of_photos_never_hold_the_station_up(self):
        """A hand-off naming a FIFO nobody writes or a device is refused unread: the photo after
        two FIFOs still shows, a FIFO submitted still ends the guest's turn with its reason in the
        log, and the station still ends on SIGTERM (checked as every session ends)."""
        s = self.session
        self.start_station_on_form(prefMustConfirmEmail=False)
        fifos = [os.path.join(s.root, "fifo-%d.jpg" % n) for n in (1, 2)]
        for fifo in fifos:
            os.mkfifo(fifo)
        for path, kind in [(fifos[0], "a FIFO"), (fifos[1], "a FIFO"),
                           ("/dev/zero", "a character device")]:
            mark = s.log_mark()
            self.hand_off_and_wait(path)
            s.wait_for_log("PhotoLoader: [%s] not shown: not a regular file (%s)" % (path, kind),
                           since=mark)
        self.hand_off_and_wait(self.photo)
        self.wait_for_photo(pictures.PALETTES[0])

        listener = s.listen(count=1)
        mark = s.log_mark()
        self.hand_off_and_wait(fifos[0])
        s.type_into_setting("guest@example.com", "prefEmailStringKey")
        s.key("Return")
        listener.wait_for(1, "the answer to the capture application")
        s.wait_for_log("%s: not a regular file (a FIFO)" % fifos[0], since=mark)
        s.wait_for_station_hidden()

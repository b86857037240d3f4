"""Photo intake on a real display: a handed-off photo is shown upright, whatever its EXIF tag."""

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

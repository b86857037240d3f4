"""Screenshots and the three-colour photos of the orientation tests.

A test photo, seen upright, has its top half split into a left and a right colour and its bottom
half in a third colour, 3:2 wide: none of the eight EXIF orientations leaves that picture as it
is, so only a station that turns the photo as its tag says shows it upright. The photo is stored
with its pixels turned the other way and tagged, and each fixture is checked with ImageMagick's
own -auto-orient before a test uses it.
"""

import os
import re
import struct
import subprocess
import zlib

UPRIGHT_WIDTH, UPRIGHT_HEIGHT = 600, 400

# Two palettes (top left, top right, bottom) that a test alternates between hand-offs, so the
# previous photo can never pass for the next one. Saturated colours that a form seldom uses.
PALETTES = (
    ((255, 255, 0), (255, 0, 255), (0, 255, 255)),
    ((255, 128, 0), (128, 0, 255), (0, 255, 128)),
)
COLOUR_NAMES = ("top-left", "top-right", "bottom")

# What ImageMagick does to the upright picture to store it under each orientation tag: the
# inverse of what the tag asks a viewer to do.
STORED_AS = {
    1: [],
    2: ["-flop"],
    3: ["-rotate", "180"],
    4: ["-flip"],
    5: ["-transpose"],
    6: ["-rotate", "270"],
    7: ["-transverse"],
    8: ["-rotate", "90"],
}

# How the upright picture may appear on screen: a point (u, v) of the upright unit square is seen
# at the returned point.
APPEARANCES = (
    ("upright", lambda u, v: (u, v)),
    ("mirrored left to right", lambda u, v: (1 - u, v)),
    ("turned by 180 degrees", lambda u, v: (1 - u, 1 - v)),
    ("mirrored top to bottom", lambda u, v: (u, 1 - v)),
    ("mirrored along its falling diagonal", lambda u, v: (v, u)),
    ("turned by 90 degrees clockwise", lambda u, v: (1 - v, u)),
    ("mirrored along its rising diagonal", lambda u, v: (1 - v, 1 - u)),
    ("turned by 90 degrees counter-clockwise", lambda u, v: (v, 1 - u)),
)
_UPRIGHT_BOXES = ((0, 0, 0.5, 0.5), (0.5, 0, 1, 0.5), (0, 0.5, 1, 1))
_EDGE_TOLERANCE = 0.06
_ASPECT_TOLERANCE = 0.06


class Picture:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    @classmethod
    def from_ppm(cls, data):
        found = re.match(rb"P6(?:\s+|#[^\n]*\n)+(\d+)\s+(\d+)\s+(\d+)\s", data)
        if not found or int(found.group(3)) != 255:
            raise ValueError("not an 8-bit binary PPM")
        width, height = int(found.group(1)), int(found.group(2))
        rgb = data[found.end():found.end() + width * height * 3]
        if len(rgb) != width * height * 3:
            raise ValueError("the PPM is cut short")
        return cls(width, height, rgb)

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return tuple(self.rgb[at:at + 3])

    def save_png(self, path):
        stride = self.width * 3
        raw = b"".join(b"\x00" + self.rgb[y * stride:(y + 1) * stride] for y in range(self.height))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body
                    + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n"
                    + chunk(b"IHDR",
                            struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


class Region:
    """Where one colour was seen: how many sampled pixels, and their bounding box (inclusive)."""

    def __init__(self):
        self.count = 0
        self.x0 = self.y0 = 1 << 30
        self.x1 = self.y1 = -1

    def add_run(self, x, y, length):
        self.count += length
        self.x0, self.x1 = min(self.x0, x), max(self.x1, x + length - 1)
        self.y0, self.y1 = min(self.y0, y), max(self.y1, y)

    def key(self):
        return (self.count, self.x0, self.y0, self.x1, self.y1)

    def __repr__(self):
        if not self.count:
            return "nowhere"
        return "(%d,%d)-(%d,%d)" % (self.x0, self.y0, self.x1, self.y1)


# Each colour channel of the palettes is one of three levels; a screenshot's bytes are mapped to
# the level they are within _TOLERANCE of, so a colour is a three-letter word that the regular
# expression engine finds fast.
_LEVELS = {0: b"L", 128: b"M", 255: b"H"}
_TOLERANCE = 60
_TO_LEVEL = bytes(
    next((letter[0] for level, letter in _LEVELS.items() if abs(value - level) <= _TOLERANCE), 0x2E)
    for value in range(256))


def find_colours(picture, colours):
    """A Region per colour: the pixels whose channels are all within _TOLERANCE of it."""
    levels = picture.rgb.translate(_TO_LEVEL)
    stride = picture.width * 3
    regions = []
    for colour in colours:
        word = b"".join(_LEVELS[channel] for channel in colour)
        region = Region()
        # A literal start lets the engine skip ahead: many times faster than (?:word)+.
        for m in re.finditer(word + b"(?:" + word + b")*", levels):
            start, end = m.span()
            # A run that starts inside a pixel is a chance match across two pixels.
            if start % 3:
                continue
            while start < end:  # a run may go on into the next row
                y = start // stride
                stop = min(end, (y + 1) * stride)
                region.add_run((start - y * stride) // 3, y, (stop - start) // 3)
                start = stop
        regions.append(region)
    return regions


def appearance(regions, upright_aspect=UPRIGHT_WIDTH / UPRIGHT_HEIGHT):
    """How the three-colour photo is seen ("upright", "turned by 180 degrees", ...), or None."""
    if any(r.count == 0 for r in regions):
        return None
    x0, y0 = min(r.x0 for r in regions), min(r.y0 for r in regions)
    x1, y1 = max(r.x1 for r in regions), max(r.y1 for r in regions)
    width, height = x1 - x0 + 1, y1 - y0 + 1
    seen = [((r.x0 - x0) / width, (r.y0 - y0) / height, (r.x1 + 1 - x0) / width,
             (r.y1 + 1 - y0) / height) for r in regions]
    for name, turn in APPEARANCES:
        transposed = turn(1, 0)[0] == turn(0, 0)[0]  # the upright width runs down the screen
        aspect = 1 / upright_aspect if transposed else upright_aspect
        if abs(width / height - aspect) > _ASPECT_TOLERANCE * aspect:
            continue
        if all(_same_box(_turned_box(turn, box), got) for box, got in zip(_UPRIGHT_BOXES, seen)):
            return name
    return None


def _turned_box(turn, box):
    (ua, va), (ub, vb) = turn(box[0], box[1]), turn(box[2], box[3])
    return (min(ua, ub), min(va, vb), max(ua, ub), max(va, vb))


def _same_box(want, got):
    return all(abs(w - g) <= _EDGE_TOLERANCE for w, g in zip(want, got))


def describe(regions):
    return ", ".join("%s colour %r" % (name, region) for name, region in zip(COLOUR_NAMES, regions))


def bounding_box(regions):
    return (min(r.x0 for r in regions), min(r.y0 for r in regions),
            max(r.x1 for r in regions), max(r.y1 for r in regions))


def read_picture(path, *options):
    """A file read through ImageMagick, after options such as -auto-orient."""
    done = subprocess.run(["convert", path, *options, "-depth", "8", "ppm:-"], capture_output=True,
                          check=True)
    return Picture.from_ppm(done.stdout)


def make_photos(folder, tags_and_palettes):
    """JPEGs whose pixels are stored turned for their orientation tag and tagged so that they show
    upright, one per (tag, palette); returns their paths."""
    paths = []
    tag_arguments = []
    for tag, palette in tags_and_palettes:
        path = os.path.join(folder,
                            "orientation-%d-palette-%d.jpg" % (tag, PALETTES.index(palette)))
        half_w, half_h = UPRIGHT_WIDTH // 2, UPRIGHT_HEIGHT // 2
        hexes = ["#%02x%02x%02x" % c for c in palette]
        subprocess.run(
            ["convert", "-size", "%dx%d" % (UPRIGHT_WIDTH, UPRIGHT_HEIGHT), "xc:" + hexes[2],
             "-fill", hexes[0], "-draw", "rectangle 0,0 %d,%d" % (half_w - 1, half_h - 1),
             "-fill", hexes[1], "-draw",
             "rectangle %d,0 %d,%d" % (half_w, UPRIGHT_WIDTH - 1, half_h - 1),
             *STORED_AS[tag], "-sampling-factor", "1x1", "-quality", "95", path],
            check=True, capture_output=True)
        if tag_arguments:
            tag_arguments.append("-execute")
        tag_arguments += ["-Orientation=%d" % tag, path]
        paths.append(path)
    # One exiftool run tags them all: its start-up is most of its time.
    subprocess.run(["exiftool", *tag_arguments, "-common_args", "-q", "-overwrite_original", "-n"],
                   check=True, capture_output=True)

    # The fixtures themselves must be right: upright for a viewer that applies the tag, and (but
    # for tag 1) not upright for one that ignores it.
    for path, (tag, palette) in zip(paths, tags_and_palettes):
        oriented = find_colours(read_picture(path, "-auto-orient"), palette)
        if appearance(oriented) != "upright" or bounding_box(oriented) != (
                0, 0, UPRIGHT_WIDTH - 1, UPRIGHT_HEIGHT - 1):
            raise AssertionError("fixture %s is not upright when oriented: %s"
                                 % (path, describe(oriented)))
        stored = find_colours(read_picture(path), palette)
        if (appearance(stored) == "upright") != (tag == 1):
            raise AssertionError("fixture %s is stored %s" % (path, appearance(stored)))
    return paths


def make_photo(folder, tag=1, palette=PALETTES[0]):
    return make_photos(folder, [(tag, palette)])[0]

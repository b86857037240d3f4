#!/usr/bin/env python3
"""The AppStream metainfo validates (appstreamcli, no network), names the desktop entry it
describes, shows the screenshots that are in the tree, and claims the same picture types as the
desktop entry, which claims only what the station reads (JPEG and PNG, which Qt reads without
extra plugins; the test of the package writer checks them against Qt itself)."""
import configparser
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

resources = sys.argv[1]
source = os.path.dirname(resources)
metainfo = os.path.join(resources, "org.example.quil.rizudezivi.metainfo.xml")
desktop = os.path.join(resources, "quil-rizudezivi.desktop")
failures = []

run = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", "--explain", metainfo],
                     capture_output=True, text=True)
if run.returncode != 0 or "Validation was successful." not in run.stdout:
    failures.append(f"appstreamcli validate: {run.returncode}\n{run.stdout}{run.stderr}")

root = ET.parse(metainfo).getroot()
entry = configparser.ConfigParser(interpolation=None)
entry.optionxform = str
entry.read(desktop)
claimed = [t for t in entry["Desktop Entry"]["MimeType"].split(";") if t]
if set(claimed) - {"image/jpeg", "image/png"}:
    failures.append(f"the desktop entry claims types the station does not read: {claimed}")
media = [m.text for m in root.iter("mediatype")]
if sorted(media) != sorted(claimed):
    failures.append(f"metainfo media types {media} are not the desktop entry's {claimed}")
launchable = root.find("launchable")
if launchable is None or launchable.text != os.path.basename(desktop):
    failures.append("the metainfo does not launch the desktop entry")
if root.find("id").text + ".metainfo.xml" != os.path.basename(metainfo):
    failures.append("the metainfo file is not named after its id")

# Each screenshot is one of the tree's, at its size.
shots = root.findall("screenshots/screenshot/image")
if not shots:
    failures.append("no screenshot")
for image in shots:
    name = os.path.basename(image.text)
    path = os.path.join(source, "docs", name)
    if not os.path.exists(path):
        failures.append(f"screenshot {name} is not in docs/")
        continue
    with open(path, "rb") as f:
        header = f.read(24)
    width, height = int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")
    if (str(width), str(height)) != (image.get("width"), image.get("height")):
        failures.append(f"screenshot {name} is {width}x{height}, the metainfo says "
                        f"{image.get('width')}x{image.get('height')}")

for failure in failures:
    print(f"FAIL {failure}")
print("ok" if not failures else "")
sys.exit(1 if failures else 0)

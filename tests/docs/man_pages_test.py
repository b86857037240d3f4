#!/usr/bin/env python3
"""Every program in bin/ has a manual page in docs/man, and every page renders with man -l
without a warning, with the sections a manual page has, the program's name, the version and
the options every program takes, both from the source and as built (compressed, under
share/man/man1)."""
import glob
import os
import re
import subprocess
import sys

source, build, version = sys.argv[1], sys.argv[2], sys.argv[3]
programs = sorted(p for p in os.listdir(os.path.join(build, "bin"))
                  if p.startswith("quil-") and os.access(os.path.join(build, "bin", p), os.X_OK))
pages = sorted(glob.glob(os.path.join(source, "docs", "man", "*.1")))
built = sorted(glob.glob(os.path.join(build, "share", "man", "man1", "*.1.gz")))

failures = []
page_names = {os.path.basename(p)[:-2] for p in pages}
for program in programs:
    if program.startswith("quil-test"):
        continue  # helpers of the tests, never installed
    if program not in page_names:
        failures.append(f"{program}: no page docs/man/{program}.1")
if {os.path.basename(p)[:-5] for p in built} != page_names:
    failures.append(f"built pages {built} are not the pages of docs/man")

env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
for page in pages + built:
    name = os.path.basename(page).split(".")[0]
    run = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page],
                         env=env, capture_output=True, text=True)
    text = subprocess.run(["man", "-l", page], env=env,
                          capture_output=True, text=True).stdout
    problems = []
    if run.returncode != 0:
        problems.append(f"man exit status {run.returncode}")
    if run.stderr:
        problems.append("warnings:\n" + run.stderr)
    for needed in ("NAME", "SYNOPSIS", "DESCRIPTION", f" {version}", "--help", "--version"):
        if needed not in text:
            problems.append(f"no {needed!r} in the rendered page")
    if not re.search(rf"^\s+{re.escape(name)}\s+-\s", text, re.M):
        problems.append(f"the NAME section does not begin with {name} -")
    if problems:
        failures.append(f"{page}: " + "; ".join(problems))
    else:
        print(f"ok   {page}")

for failure in failures:
    print(f"FAIL {failure}")
sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""--help, --version and help as a verb, for every program of the package: each answers on
standard output with exit status 0, says nothing on standard error, and the station answers
without a display, a session bus or a window."""
import os
import subprocess
import sys
import tempfile

build, version = sys.argv[1], sys.argv[2]
bin_dir = os.path.join(build, "bin")
relaunch = os.path.join(build, "libexec", "quil-rizudezivi", "relaunch")

# program, arguments, what the first line of standard output begins with
CASES = []
for name, verbs in [("quil-rizudezivi", False), ("quil-defaults", True), ("quil-notify", True),
                    ("quil-package", True), ("quil-upload", False), ("quil-durizoruvodu", True),
                    ("quil-hotfolder", False)]:
    path = os.path.join(bin_dir, name)
    CASES += [(name, path, ["--help"], "usage"), (name, path, ["-h"], "usage"),
              (name, path, ["--version"], f"{name} {version}")]
    if verbs:
        CASES.append((name, path, ["help"], "usage"))
# A tool without verbs takes "help" alone as a request for its usage too.
CASES.append(("quil-upload", os.path.join(bin_dir, "quil-upload"), ["help"], "usage"))
CASES += [("relaunch", relaunch, ["--help"], "usage"),
          ("relaunch", relaunch, ["--version"], f"relaunch {version}")]

failures = []
with tempfile.TemporaryDirectory() as home:
    # No display, no bus, no platform: a station that tried to open its window or reach the
    # bus would fail or complain on standard error.
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS")}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_STATE_HOME=os.path.join(home, "state"), XDG_RUNTIME_DIR=home)
    for name, path, args, expected in CASES:
        shown = " ".join([name] + args)
        try:
            run = subprocess.run([path] + args, env=env, capture_output=True, text=True,
                                 timeout=60, cwd=home)
        except subprocess.TimeoutExpired:
            failures.append(f"{shown}: did not end")
            continue
        first = run.stdout.splitlines()[0] if run.stdout else ""
        problems = []
        if run.returncode != 0:
            problems.append(f"exit status {run.returncode}")
        if not first.lower().startswith(expected.lower()):
            problems.append(f"first line {first!r}, expected {expected!r}...")
        if run.stderr:
            problems.append(f"standard error {run.stderr!r}")
        if expected == "usage" and name not in run.stdout:
            problems.append("the usage does not name the program")
        if problems:
            failures.append(f"{shown}: " + "; ".join(problems))
        else:
            print(f"ok   {shown}")

for failure in failures:
    print(f"FAIL {failure}")
sys.exit(1 if failures else 0)

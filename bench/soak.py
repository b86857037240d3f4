#!/usr/bin/env python3
"""Guest turns in a real window, one after another, while the station's memory and descriptors
are sampled: a leak shows as a figure that keeps growing with the turns.

    soak.py --bin DIR [--turns N] [--every K]

DIR holds the station and its tools (a build's bin/). Each turn hands the photo over on the bus,
types an address into the station window with xdotool, presses Return and waits for the answer
and the confirmation that the photo is on its way, as a guest and the capture application do;
the next hand-off ends the confirmation, as the next guest in a queue does. After the first turn,
every K turns (default 20) and after the last, the station's resident memory (VmRSS), its open
descriptors and its threads are printed; at the end, the first and last samples after the
warm-up, their growth per 100 turns, the peak (VmHWM) and the packages written.
"""

import argparse
import glob
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))


def sample(pid):
    status = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            status[key] = value.strip()
    return {
        "rss_kib": int(status["VmRSS"].split()[0]),
        "hwm_kib": int(status["VmHWM"].split()[0]),
        "threads": int(status["Threads"]),
        "fds": len(os.listdir("/proc/%d/fd" % pid)),
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--turns", type=int, default=320)
    parser.add_argument("--every", type=int, default=20)
    args = parser.parse_args()

    os.environ["QUIL_E2E_BIN"] = os.path.abspath(args.bin)
    os.environ.setdefault("QUIL_E2E_ARTIFACTS",
                          os.path.join(HERE, "..", "build", "bench", "soak-artifacts"))
    import harness
    harness.BIN_DIR = os.environ["QUIL_E2E_BIN"]
    harness.ARTIFACT_ROOT = os.environ["QUIL_E2E_ARTIFACTS"]

    session = harness.Session("soak")
    samples = []
    started = time.monotonic()
    try:
        session.start_desktop()
        folder = session.configure_folder()
        for key, value, kind in (("prefMustConfirmEmail", "false", "bool"),
                                 ("prefDelayBeforeActivateinSeconds", "0", "float")):
            session.write_setting(key, value, kind)
        photo = harness.pictures.make_photo(session.root)
        session.start_station()
        session.wait_for_station_window()
        pid = session.station.pid
        print("turn    rss MiB   fds  threads")
        for turn in range(1, args.turns + 1):
            listener = session.listen(count=1)
            mark = session.log_mark()
            session.hand_off(photo, "%d_01" % turn)
            session.wait_for_log("bringSelfAppToFront", since=mark,
                                 what="turn %d: the station to come to the front" % turn)
            session.wait_for_station_window("turn %d: the station window" % turn)
            session.type_into_setting("guest%d@example.com" % turn, "prefEmailStringKey")
            session.key("Return")
            listener.wait_for(1, "turn %d: the answer" % turn)
            session.wait_for_log("Sent confirmation on show", since=mark,
                                 what="turn %d: the confirmation" % turn)
            if turn % args.every == 0 or turn in (1, args.turns):
                s = sample(pid)
                samples.append((turn, s))
                print("%4d  %9.1f  %4d  %7d" % (turn, s["rss_kib"] / 1024, s["fds"], s["threads"]),
                      flush=True)
        packages = glob.glob(os.path.join(folder, "**", "*.jpg"), recursive=True)
    finally:
        session.close()

    # The first samples include the warm-up (fonts, the decoder's pools, the bus): growth is
    # judged from the second sample on.
    base_turn, base = samples[1] if len(samples) > 2 else samples[0]
    last_turn, last = samples[-1]
    span = max(1, last_turn - base_turn) / 100.0
    print()
    print("turns %d in %.0f s, packages %d" % (args.turns, time.monotonic() - started,
                                              len(packages)))
    print("rss   turn %d: %.1f MiB, turn %d: %.1f MiB, growth %.2f MiB per 100 turns, peak %.1f MiB"
          % (base_turn, base["rss_kib"] / 1024, last_turn, last["rss_kib"] / 1024,
             (last["rss_kib"] - base["rss_kib"]) / 1024 / span, last["hwm_kib"] / 1024))
    print("fds   turn %d: %d, turn %d: %d" % (base_turn, base["fds"], last_turn, last["fds"]))
    print("threads turn %d: %d, turn %d: %d" % (base_turn, base["threads"], last_turn,
                                                last["threads"]))
    return 0 if len(packages) == args.turns else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The smoke round of one benchmark, as the test command runs it, so that a benchmark that
breaks fails there and does not wait for someone to measure with it.

    smoke.py --bin DIR [--artifacts DIR] BENCH

runs bench/BENCH-bench.sh (bench/soak.sh for "soak") once at its smallest setting on the programs
of DIR (a build's bin/: QUIL_BENCH_BIN) with the two small photos of the smoke round
(QUIL_BENCH_SMOKE=1, see bench/photos.sh), and passes when it exits 0 and has printed its tables
whole: the header, a row for every photo (or every figure) in order, every figure a number. What
the figures say is never judged: the build may be the sanitizer build on a busy machine.
"""

import argparse
import math
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PHOTOS = ("scene-1mp", "photo-1mp")
NUMBER = r"-?\d+(?:\.\d+)?"


def number(token):
    return re.fullmatch(NUMBER, token) is not None and math.isfinite(float(token))


# What a figure of a row may be.
KINDS = {
    "n": number,
    # compare prints "inf" for two equal pictures.
    "psnr": lambda t: number(t) or t == "inf",
    "scale": lambda t: re.fullmatch(r"[1-8]/8", t) is not None,
    "yes": lambda t: t == "yes",
    "ms": lambda t: t == "ms",
    "KiB": lambda t: t == "KiB",
}


class Table:
    """A header line (None: no header) and, right under it, one row per label: the label, then
    one figure of each kind."""

    def __init__(self, header, labels, kinds):
        self.header = header
        self.labels = labels
        self.kinds = kinds

    def faults(self, lines):
        start = 0
        if self.header is not None:
            wanted = self.header.split()
            heads = [i for i, line in enumerate(lines) if line.split() == wanted]
            if not heads:
                return ["no table headed %r" % self.header]
            start = heads[0] + 1
        else:
            found = [i for i, line in enumerate(lines)
                     if line.strip().startswith(self.labels[0] + " ")]
            if not found:
                return ["no line starting %r" % self.labels[0]]
            start = found[0]
        faults = []
        for offset, label in enumerate(self.labels):
            where = start + offset
            line = lines[where].strip() if where < len(lines) else ""
            if not line.startswith(label + " "):
                faults.append("row %r missing (line: %r)" % (label, line))
                continue
            kinds = self.kinds[label] if isinstance(self.kinds, dict) else self.kinds
            figures = line[len(label):].split()
            if len(figures) != len(kinds) or not all(
                    KINDS[kind](figure) for kind, figure in zip(kinds, figures)):
                faults.append("row %r: %s is not %s" % (label, figures, " ".join(kinds)))
        return faults


class Line:
    """A line matching a pattern, in which {n} stands for a number and a space for any run of
    blanks."""

    def __init__(self, pattern):
        self.pattern = pattern
        words = " ".join(pattern.split())
        self.regex = re.compile(re.escape(words).replace(re.escape("{n}"), NUMBER))

    def faults(self, lines):
        if any(self.regex.fullmatch(" ".join(line.split())) for line in lines):
            return []
        return ["no line like %r" % self.pattern]


FLOOD_COUNT = 100
SOAK_TURNS = 2

BENCHES = {
    "package": (["1"], [
        Table("photo ours ms vips ms ratio ours peak KiB vips peak KiB PSNR vipsPSNR q90 ceil",
              PHOTOS, ["n"] * 5 + ["psnr"] * 3),
    ]),
    "submit": (["1"], [
        Table("photo tool ms full ms prep ms submit ms full/tool submit/tool identical", PHOTOS,
              ["n"] * 6 + ["yes"]),
        Table("photo tool ms without ms prepared ms w/o/tool prep/tool", PHOTOS, ["n"] * 5),
    ]),
    "intake": (["1"], [
        Table("photo scale djpeg ms painted ms ratio stall ms", PHOTOS, ["scale"] + ["n"] * 4),
    ]),
    "flood": ([str(FLOOD_COUNT)], [
        Table(None, ("hand-offs", "posting them took", "reply handled after",
                     "station RSS before", "station peak RSS (VmHWM)", "station RSS after"),
              {"hand-offs": ["n"], "posting them took": ["n", "ms"],
               "reply handled after": ["n", "ms"], "station RSS before": ["n", "KiB"],
               "station peak RSS (VmHWM)": ["n", "KiB"], "station RSS after": ["n", "KiB"]}),
        Line("hand-offs %d" % FLOOD_COUNT),
    ]),
    "soak": ([str(SOAK_TURNS)], [
        Table("turn rss MiB fds threads", [str(t) for t in range(1, SOAK_TURNS + 1)],
              ["n"] * 3),
        Line("turns %d in {n} s, packages %d" % (SOAK_TURNS, SOAK_TURNS)),
        Line("rss   turn 1: {n} MiB, turn %d: {n} MiB, growth {n} MiB per 100 turns, peak {n} MiB"
             % SOAK_TURNS),
        Line("fds   turn 1: {n}, turn %d: {n}" % SOAK_TURNS),
        Line("threads turn 1: {n}, turn %d: {n}" % SOAK_TURNS),
    ]),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--artifacts")
    parser.add_argument("bench", choices=sorted(BENCHES))
    args = parser.parse_args()

    arguments, checks = BENCHES[args.bench]
    script = os.path.join(HERE, "soak.sh" if args.bench == "soak" else args.bench + "-bench.sh")
    env = dict(os.environ, QUIL_BENCH_BIN=os.path.abspath(args.bin), QUIL_BENCH_SMOKE="1")
    if args.artifacts:
        env["QUIL_E2E_ARTIFACTS"] = os.path.abspath(args.artifacts)
    try:
        run = subprocess.run(["bash", script] + arguments, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, timeout=240)
    except subprocess.TimeoutExpired as expired:
        sys.stdout.write(expired.stdout or "")
        sys.stderr.write(expired.stderr or "")
        print("smoke: %s did not finish within %d s" % (script, expired.timeout))
        return 1
    sys.stdout.write(run.stdout)
    sys.stderr.write(run.stderr)
    lines = run.stdout.splitlines()
    faults = [fault for check in checks for fault in check.faults(lines)]
    if run.returncode != 0:
        faults.insert(0, "exit status %d" % run.returncode)
    for fault in faults:
        print("smoke: %s: %s" % (args.bench, fault))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

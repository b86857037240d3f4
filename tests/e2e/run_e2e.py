#!/usr/bin/env python3
"""Runs real-window tests of the station, one session each.

    run_e2e.py --list                       the test names, one a line (for CTest)
    run_e2e.py --bin DIR [--artifacts DIR] NAME...

DIR holds the station and its tools (the build tree's bin/). A failed test keeps its final
screenshot, the screenshots it judged and the station's log under the artifacts folder and prints
their paths; a passed test leaves nothing behind.
"""

import argparse
import glob
import os
import shutil
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def all_tests(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from all_tests(item)
        else:
            yield item


def discover():
    return unittest.defaultTestLoader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--bin")
    parser.add_argument("--artifacts", default=os.path.join(os.getcwd(), "e2e-artifacts"))
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    sys.path.insert(0, HERE)

    if args.list:
        for test in all_tests(discover()):
            print(test.id())
        return 0
    if not args.bin or not args.names:
        parser.error("--bin and at least one test name are needed")

    os.environ["QUIL_E2E_BIN"] = os.path.abspath(args.bin)
    os.environ["QUIL_E2E_ARTIFACTS"] = os.path.abspath(args.artifacts)
    import harness  # reads the two variables above
    harness.BIN_DIR = os.environ["QUIL_E2E_BIN"]
    harness.ARTIFACT_ROOT = os.environ["QUIL_E2E_ARTIFACTS"]

    status = 0
    for name in args.names:
        suite = unittest.defaultTestLoader.loadTestsFromName(name)
        ids = [test.id() for test in all_tests(suite)]  # running the suite empties it
        result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
        for test_id in ids:
            kept = os.path.join(harness.ARTIFACT_ROOT, harness.artifact_name(test_id))
            if result.wasSuccessful():
                shutil.rmtree(kept, ignore_errors=True)
            elif os.path.isdir(kept):
                print("Kept for inspection:")
                for path in sorted(glob.glob(os.path.join(kept, "*"))):
                    print("  " + path)
        if not result.wasSuccessful():
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Runs one end-to-end test and fails it on any sanitizer report of any
process it started.

The test's processes (server, emulators, clients) inherit ASAN_OPTIONS with
log_path pointing into a fresh folder, so that every AddressSanitizer or
LeakSanitizer report lands in a file there, also from a process whose output
the test throws away. The test fails when it fails itself, or when the folder
holds a report afterwards; the reports are printed.

Usage: sanitizer_reports.py --reports DIR -- COMMAND [ARGS...]
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reports", required=True, help="folder for the reports (emptied first)")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")

    shutil.rmtree(args.reports, ignore_errors=True)
    os.makedirs(args.reports)
    env = dict(os.environ)
    options = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = ":".join(
        [o for o in options.split(":") if o and not o.startswith("log_path=")]
        + ["log_path=" + os.path.join(os.path.abspath(args.reports), "report"), "log_exe_name=1"])

    status = subprocess.call(command, env=env)
    reports = sorted(glob.glob(os.path.join(args.reports, "report*")))
    for path in reports:
        with open(path, errors="replace") as f:
            sys.stderr.write("==== %s\n%s\n" % (path, f.read()))
    if reports:
        sys.stderr.write("FAIL: %d sanitizer report(s) from the test's processes\n" % len(reports))
        return 1
    return status


if __name__ == "__main__":
    sys.exit(main())

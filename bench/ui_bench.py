#!/usr/bin/python3
"""Start-up, memory, idle CPU and shutdown of the whole program with its
interface, against the stand-in backend, signed in.

    bench/ui_bench.py [--build BUILD_DIR] [--runs 10] [--idle 60]

Measures, each with a fresh settings directory and a session signed in at the
backend beforehand:
  - start to "QML loaded OK" in the program's log: median (and spread) of
    --runs starts, offscreen and on a private Xvfb display;
  - RSS and threads after 12 s idle, signed in, under Xvfb;
  - CPU used in --idle seconds of idle after that, as % of one core;
  - time from SIGTERM to exit.
Needs Xvfb; prints one line per figure.
"""

import argparse
import functools
import os
import signal
import statistics
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
top = os.path.dirname(here)
sys.path.insert(0, os.path.join(top, "tests", "ui"))
from uikit import UiSession  # noqa: E402

print = functools.partial(print, flush=True)  # noqa: A001 (figures as they come)

PHONE = "+919812345678"
OTP = "424242"


def log_has(session, text):
    try:
        with open(os.path.join(session.program_dir, "quorbadialer-debug.log"), encoding="utf-8",
                  errors="replace") as f:
            return text in f.read()
    except OSError:
        return False


def clear_log(session):
    try:
        os.remove(os.path.join(session.program_dir, "quorbadialer-debug.log"))
    except OSError:
        pass


def start_once(session):
    """Seconds from spawn to the "QML loaded OK" line; leaves the program running."""
    clear_log(session)
    t0 = time.monotonic()
    p = session.start_program()
    while not log_has(session, "QML loaded OK"):
        if p.poll() is not None:
            raise SystemExit(f"the program exited with {p.returncode}:\n{session.log_text()[-3000:]}")
        if time.monotonic() - t0 > 30:
            raise SystemExit("no \"QML loaded OK\" within 30 s")
        time.sleep(0.002)
    return time.monotonic() - t0


def stop(p):
    t0 = time.monotonic()
    p.send_signal(signal.SIGTERM)
    p.wait(timeout=30)
    return time.monotonic() - t0


def proc_status(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            out[k] = v.strip()
    return out


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def starts(session, runs, label):
    times = []
    for _ in range(runs):
        times.append(start_once(session))
        stop(session.program)
    print(f"start to QML loaded OK ({label}): median {statistics.median(times):.3f} s, "
          f"min {min(times):.3f} s, max {max(times):.3f} s over {runs} starts")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(top, "build"))
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--idle", type=int, default=60)
    ap.add_argument("--offscreen-only", action="store_true", help="only the offscreen start times")
    a = ap.parse_args()
    binary = os.path.join(a.build, "bin", "QuorbaDialer")
    sandbox = ["--otp", OTP, "--cap-d", "2"]

    for platform in ("offscreen",) if a.offscreen_only else ("offscreen", "xcb"):
        with UiSession(binary, top, os.path.join(a.build, "bench-ui"), sandbox_args=sandbox,
                       platform=platform, accessibility=False, seed_phone=PHONE) as s:
            stop(s.program)  # the first start warms the caches
            starts(s, a.runs, "offscreen" if platform == "offscreen" else "Xvfb")
            if platform != "xcb":
                continue
            start_once(s)
            p = s.program
            time.sleep(12)
            st = proc_status(p.pid)
            print(f"after 12 s idle, signed in, under Xvfb: RSS {int(st['VmRSS'].split()[0]) / 1024:.0f} MB, "
                  f"{st['Threads']} threads")
            c0, t0 = cpu_seconds(p.pid), time.monotonic()
            time.sleep(a.idle)
            used, wall = cpu_seconds(p.pid) - c0, time.monotonic() - t0
            print(f"CPU in {wall:.0f} s idle: {used:.2f} s ({100 * used / wall:.2f} % of one core)")
            # A poor or missing connection makes the connection indicator
            # pulse, which redraws the window all the time: say so.
            levels = [line.split("quality ->", 1)[1].strip() for line in s.log_text().splitlines()
                      if "[Network] quality ->" in line]
            if levels:
                print("connection quality during the run: " + "; ".join(levels))
            print(f"SIGTERM to exit: {stop(p):.3f} s")
            if not log_has(s, "[App] shutting down"):
                print("note: the program did not log its shutdown line")


if __name__ == "__main__":
    main()

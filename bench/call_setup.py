#!/usr/bin/python3
"""Where the time of a call's set-up goes, over WebRTC and over the media
WebSocket: the whole program under Xvfb, signed in against the stand-in
backend, with a private PulseAudio, placing calls one after another.

    bench/call_setup.py [--build BUILD] [--cpus 0-3] [--calls 5] [--path software]
                        [--ice-address auto|ADDR] [--trace FILE]

Each call is the first of a fresh run of the program (as an agent's first
call of the day). Every line that the program and the stand-in write is
stamped when it appears (both logs are read every 2 ms); the program's
"[webrtc] timing:" lines also carry their own milliseconds since the
transport started. For each call the time from the Return that placed it to
each step is printed, then the median of every step per kind of media:

  placed → created       the call created at the backend (both kinds)
  created → offering     the WebRTC pipeline built, gathering started
  → gathering done       the offer complete (or offered at the bound)
  → answer received      the offer's round trip (the stand-in's answer)
  → ice connected        connectivity checks
  → dtls connected       the stand-in's DTLS handshake done
  → media connected      the stand-in's peer connected: the customer rings
  → customer answered    the ring (--ring-seconds)
  → call ANSWERED        the first audio reached the program

The WebSocket's media connection is the stand-in's "media socket" line.
The program's ICE agent skips loopback: run it under tests/e2e/netns-run,
which gives a private namespace with one address that both peers gather on
(the stand-in's STUN responder listens there too); --ice-address auto lets
the stand-in's peer gather on the machine's own addresses instead. Run on
demand.
"""

import argparse
import functools
import os
import re
import signal
import statistics
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
top = os.path.dirname(here)
sys.path.insert(0, here)
import ui_cost  # noqa: E402
from ui_cost import CostSession, window_id, xdo, start_pulse  # noqa: E402

print = functools.partial(print, flush=True)  # noqa: A001

# (step name, source, pattern): the first line after the Return matching the
# pattern marks the step.
STEPS = [
    ("created", "program", r"outbound call created"),
    ("ice list", "program", r"\[webrtc\] timing: ice servers (?:from cache|fetched)"),
    ("offering", "program", r"\[webrtc\] offering to"),
    ("gathering done", "program", r"\[webrtc\] timing: gathering (?:complete|not complete)"),
    ("offer posted", "program", r"\[webrtc\] timing: posting offer"),
    ("offer at stand-in", "sandbox", r"webrtc offer for \S+ received"),
    ("answer sent", "sandbox", r"webrtc answer for"),
    ("answer received", "program", r"\[webrtc\] timing: answer received"),
    ("ice checking", "program", r"\[webrtc\] timing: ice checking"),
    ("ice connected", "program", r"\[webrtc\] timing: ice (?:connected|completed)"),
    ("stand-in ice done", "sandbox", r"webrtc \S+: ice (?:completed|connected)"),
    ("dtls connected", "sandbox", r"webrtc \S+: dtls connected"),
    ("media connected", "sandbox", r"webrtc \S+: connected|media socket for"),
    ("program connected", "program", r"\[webrtc\] timing: CONNECTED|\[Call\] opening media socket"),
    ("customer answered", "sandbox", r"customer answered"),
    ("call ANSWERED", "program", r"call ANSWERED"),
]


class Tail:
    """Stamps every new line of a growing file with the time it was seen."""

    def __init__(self, path):
        self.path = path
        self.pos = 0
        self.lines = []
        self.partial = ""

    def poll(self, now):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as f:
                f.seek(self.pos)
                chunk = f.read()
                self.pos = f.tell()
        except OSError:
            return
        if not chunk:
            return
        text = self.partial + chunk
        parts = text.split("\n")
        self.partial = parts.pop()
        for line in parts:
            self.lines.append((now, line))


class Watcher(threading.Thread):
    def __init__(self, paths):
        super().__init__(daemon=True)
        self.tails = {k: Tail(p) for k, p in paths.items()}
        self.stop = threading.Event()
        self.lock = threading.Lock()

    def run(self):
        while not self.stop.is_set():
            now = time.monotonic()
            with self.lock:
                for t in self.tails.values():
                    t.poll(now)
            time.sleep(0.002)

    def mark(self):
        with self.lock:
            return {k: len(t.lines) for k, t in self.tails.items()}

    def since(self, source, mark):
        with self.lock:
            return list(self.tails[source].lines[mark[source]:])

    def wait(self, source, pattern, mark, timeout):
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for t, line in self.since(source, mark):
                if rx.search(line):
                    return t
            time.sleep(0.005)
        return None


def one_call(s, w, win):
    mark = w.mark()
    xdo(s, "windowfocus", "--sync", win)
    xdo(s, "key", "--window", win, "ctrl+a", "BackSpace")
    xdo(s, "type", "--window", win, ui_cost.DIALLED)
    t0 = None
    for _ in range(20):
        t0 = time.monotonic()
        xdo(s, "key", "--window", win, "Return")
        if w.wait("program", r"outbound call created", mark, 1.5):
            break
    else:
        raise SystemExit("the call was not placed")
    if w.wait("program", r"call ANSWERED", mark, 30) is None:
        raise SystemExit("the call was not answered:\n" + "\n".join(l for _, l in w.since("program", mark)[-40:]))
    steps = {}
    for name, source, pattern in STEPS:
        rx = re.compile(pattern)
        for t, line in w.since(source, mark):
            if rx.search(line):
                steps[name] = t - t0
                break
    timing = [l for _, l in w.since("program", mark) if "[webrtc] timing:" in l or "gathering not complete" in l]
    trace = sorted([(t - t0, "program", l) for t, l in w.since("program", mark)]
                   + [(t - t0, "stand-in", l) for t, l in w.since("sandbox", mark)])
    return steps, timing, trace


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(top, "build"))
    ap.add_argument("--cpus", default="0-3")
    ap.add_argument("--calls", type=int, default=5)
    ap.add_argument("--path", default="software", choices=["auto", "software", "opengl"])
    ap.add_argument("--ice-address", default="")
    ap.add_argument("--trace", default="", help="append every line of both logs, stamped, to this file")
    ap.add_argument("--ring-seconds", type=float, default=ui_cost.RING_SECONDS)
    a = ap.parse_args()
    binary = os.path.join(a.build, "bin", "QuorbaDialer")
    work = tempfile.mkdtemp(prefix="quorba-call-setup-")
    pulse, server = start_pulse(work)
    env = {"PULSE_SERVER": server} if server else {}
    if a.path == "software":
        env["QT_QUICK_BACKEND"] = "software"
    elif a.path == "opengl":
        env["QT_QUICK_BACKEND"] = "rhi"
    sandbox = ["--otp", ui_cost.OTP, "--cap-d", "2", "--ring-seconds", str(a.ring_seconds)]
    sandbox += ["--ice-address", a.ice_address] if a.ice_address else ui_cost.ice_args()
    CostSession.cpus = a.cpus
    CostSession.extra_env = env
    results = {"webrtc": [], "ws": []}
    print(f"load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}; program pinned to {a.cpus}")
    try:
        with CostSession(binary, top, os.path.join(tempfile.gettempdir(), "quorba-call-setup"),
                         sandbox_args=sandbox, platform="xcb", accessibility=False,
                         seed_phone=ui_cost.PHONE) as s:
            sandbox_log = os.path.join(s.work, "sandbox", "quorba-sandbox.log")
            for kind, extra in (("webrtc", {}), ("ws", {"QUORBAVINTH_WEBRTC": "0"})):
                s.program.send_signal(signal.SIGTERM)
                s.program.wait(timeout=30)
                CostSession.extra_env = dict(env, **extra)
                ui_cost.clear_log(s)
                s.start_program()
                w = Watcher({"program": os.path.join(s.program_dir, ui_cost.LOG), "sandbox": sandbox_log})
                w.start()
                win = window_id(s)
                time.sleep(3)
                for i in range(a.calls):
                    steps, timing, trace = one_call(s, w, win)
                    if a.trace:
                        with open(a.trace, "a", encoding="utf-8") as f:
                            f.write(f"== {kind} call {i + 1}\n")
                            f.writelines(f"{t:8.3f} {src:8} {line}\n" for t, src, line in trace)
                    results[kind].append(steps)
                    print(f"-- {kind} call {i + 1}: " + ", ".join(f"{k} {v:.3f}" for k, v in steps.items()))
                    for line in timing:
                        print("     " + line.split("] ", 1)[-1] if "] " in line else line)
                    # Each call in a fresh run of the program, as an agent's first call.
                    s.program.send_signal(signal.SIGTERM)
                    s.program.wait(timeout=30)
                    ui_cost.clear_log(s)
                    w.stop.set()
                    w.join()
                    s.start_program()
                    w = Watcher({"program": os.path.join(s.program_dir, ui_cost.LOG), "sandbox": sandbox_log})
                    w.start()
                    win = window_id(s)
                    time.sleep(3)
                w.stop.set()
    finally:
        if pulse:
            pulse.terminate()
            pulse.wait(timeout=10)

    print(f"\nmedians, seconds after the Return (load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}):")
    print("| step | WebRTC | media WebSocket |")
    print("|---|---|---|")
    for name, _, _ in STEPS:
        cells = []
        for kind in ("webrtc", "ws"):
            v = [r[name] for r in results[kind] if name in r]
            cells.append(f"{statistics.median(v):.3f}" if v else "–")
        print(f"| {name} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()

"""What a call changes in the program's background work, seen from outside:
the real program under Xvfb against the stand-in backend, driven through the
accessibility tree, with the private PulseAudio of scripts/test.

- The network-quality probe (a bare TCP handshake with the media bridge's
  port, which the stand-in backend counts) runs every 15 s between calls and
  every 5 s while a call is in progress; the wrap-up after the call is back
  at the slow rate.
- A keypad tone's output stream stays open after the tone (until the next
  tone); placing a call silences the keypad, which closes it at once, before
  the customer has answered.
- The customer is heard: the call's speaker stream, moved onto a null sink of
  this test's own, plays the stand-in customer's words (read back from that
  sink's monitor), not only silence.

Runs inside a private network namespace (tests/e2e/netns-run), where WebRTC
has a non-loopback address to use:

    netns-run dbus-run-session -- /usr/bin/python3 tst_ui_incall.py BINARY SOURCE_DIR OUT_DIR
"""

import array
import json
import math
import os
import subprocess
import sys
import time
import urllib.request

import uikit
from uikit import UiError, live_session, wait_for

AGENT_PHONE = "+919811144455"
TYPED = "9800012345"
IDLE_MS, IN_CALL_MS = 15000, 5000
# A gap between two probes shorter than this is the in-call rate, a longer
# one the idle rate.
SPLIT_S = (IDLE_MS + IN_CALL_MS) / 2000
RING_SECONDS = 8
WRAPUP_SECONDS = 10


def probe_times(ui):
    """The times (monotonic clock, seconds) of the program's probes so far."""
    return ui.backend_state()["bridge_bare_connects"]["at"]


def gaps(times):
    return [round(b - a, 1) for a, b in zip(times, times[1:])]


def sink_inputs_of(pid):
    """The PulseAudio output streams the process has open (their indexes)."""
    r = subprocess.run(["pactl", "-f", "json", "list", "sink-inputs"], capture_output=True, text=True, timeout=20)
    if r.returncode != 0:
        raise UiError("pactl cannot list the output streams: " + r.stderr.strip())
    return {s["index"] for s in json.loads(r.stdout or "[]")
            if str(s.get("properties", {}).get("application.process.id")) == str(pid)}


def pactl(*args):
    r = subprocess.run(["pactl"] + list(args), capture_output=True, text=True, timeout=20)
    if r.returncode != 0:
        raise UiError(f"pactl {' '.join(args)}: " + r.stderr.strip())
    return r.stdout.strip()


def loud_pieces(path, rate=16000, level=1000.0):
    """How many 10 ms pieces of the 16-bit mono recording are above the level."""
    with open(path, "rb") as f:
        pcm = array.array("h", f.read())
    n = rate // 100
    return sum(1 for at in range(0, len(pcm) - n + 1, n)
               if math.sqrt(sum(v * v for v in pcm[at:at + n]) / n) > level)


def customer_heard(ui, pid, out_dir):
    """Moves the program's one output stream (the call's speaker) onto a null
    sink of this test's own and waits until its monitor has played half a
    second of the customer's words. The recording asks for a long latency, so
    the sink's latency stays the one the program's stream asks for."""
    speaker = wait_for("the call's speaker stream", lambda: (lambda s: s if len(s) == 1 else None)(sink_inputs_of(pid)),
                       timeout=20)
    sink = f"incall_heard_{os.getpid()}"
    module = pactl("load-module", "module-null-sink", f"sink_name={sink}")
    path = os.path.join(out_dir, "incall-speaker.raw")
    recorder = None
    try:
        pactl("move-sink-input", str(next(iter(speaker))), sink)
        with open(path, "wb") as out:
            recorder = subprocess.Popen(["parec", f"--device={sink}.monitor", "--format=s16le", "--rate=16000",
                                         "--channels=1", "--latency-msec=1000"], stdout=out)
        try:
            wait_for("half a second of the customer's words from the call's speaker",
                     lambda: loud_pieces(path) >= 50, timeout=20)
        except UiError as e:
            raise UiError(f"{e}; heard {loud_pieces(path)} loud pieces of 10 ms in "
                          f"{os.path.getsize(path) / 32000:.1f} s") from None
        return loud_pieces(path)
    finally:
        if recorder:
            recorder.kill()
            recorder.wait()
        pactl("unload-module", module)


def call_row(ui, call_id):
    with urllib.request.urlopen(f"{ui.base}/sandbox/calls/{call_id}", timeout=10) as r:
        return json.loads(r.read())


def run(ui):
    pid = ui.program.pid
    field = ui.wait_node("Number", "text", timeout=40)
    call_button = ui.wait_node("Call", "push button")
    ui.wait_node("From Number", "combo box", timeout=30)

    # A typed number sounds each key; the last tone's stream stays open.
    before = sink_inputs_of(pid)
    ui.click(field)
    ui.type_text(TYPED)
    wait_for("the typed number in the field", lambda: ui.text_of(field) == TYPED)
    tones = wait_for("one keypad tone stream left open after typing",
                     lambda: (lambda s: s if len(s) == 1 else None)(sink_inputs_of(pid) - before), timeout=20)
    tone = next(iter(tones))
    ui.screenshot("incall-01-typed")

    # Between calls the probe runs at the slow rate. (The readiness check
    # hears a host of its own here, so the bridge's port counts the
    # network-quality probe alone.)
    def second_idle_probe():
        t = probe_times(ui)
        later = [x for x in t if t and x > t[0] + 2]
        return [t[0], later[0]] if later else None
    idle = wait_for("a second probe between calls", second_idle_probe, timeout=IDLE_MS / 1000 * 2 + 10)
    if min(gaps(idle)) < SPLIT_S:
        raise UiError(f"probes between calls {gaps(idle)} s apart, expected {IDLE_MS // 1000} s")
    if tone not in sink_inputs_of(pid):
        raise UiError("the keypad tone's stream closed by itself between calls")

    # The call: the keypad goes quiet as soon as it is placed, while the
    # customer's phone still rings.
    wait_for("the Call button enabled",
             lambda: call_button.getState().contains(ui.pyatspi.STATE_ENABLED), timeout=30)
    ui.click(call_button)
    session = wait_for("the call's media session at the bridge", lambda: live_session(ui), timeout=30)
    call_id = session["call_id"]

    def tone_closed():
        closed = tone not in sink_inputs_of(pid)
        if call_row(ui, call_id).get("call_status") not in ("initiated", "ringing"):
            raise UiError("the keypad tone's stream " + ("closed only when" if closed else "stayed open after")
                          + " the customer answered")
        return closed
    wait_for("the keypad tone's stream to close when the call was placed", tone_closed, timeout=RING_SECONDS + 30)

    wait_for("the call answered in the program", lambda: "[Call] call ANSWERED" in ui.log_text(), timeout=40)
    answered = time.monotonic()
    ui.screenshot("incall-02-in-call")
    heard = customer_heard(ui, pid, ui.out_dir)

    # In the call the probe runs at the fast rate.
    def three_in_call():
        t = [x for x in probe_times(ui) if x >= answered - 1]
        return t if len(t) >= 3 else None
    try:
        in_call = wait_for("three probes in the call", three_in_call, timeout=IN_CALL_MS / 1000 * 2 + 12)
    except UiError as e:
        raise UiError(f"{e}; probes so far {gaps(probe_times(ui))} s apart") from None
    if max(gaps(in_call)) >= SPLIT_S:
        raise UiError(f"probes in the call {gaps(in_call)} s apart, expected {IN_CALL_MS // 1000} s")

    # The agent ends the call; the wrap-up that follows probes at the slow
    # rate again: the next probe comes a whole idle interval after the last.
    ui.click(ui.wait_node("End", timeout=20))
    ended = time.monotonic()
    wait_for("the end of the call at the bridge", lambda: not live_session(ui), timeout=20)

    def next_after_call():
        t = probe_times(ui)
        later = [x for x in t if x > ended]
        return t[:t.index(later[0]) + 1] if later else None
    after = wait_for("the first probe after the call", next_after_call, timeout=IDLE_MS / 1000 + 15)
    if after[-1] - after[-2] < SPLIT_S:
        raise UiError(f"the first probe after the call came {after[-1] - after[-2]:.1f} s after the one "
                      f"before, expected {IDLE_MS // 1000} s (the call's end was {after[-1] - ended:.1f} s before)")
    ui.screenshot("incall-03-after")

    uikit.check_no_qml_warnings(ui)
    print(f"probes between calls {gaps(idle)} s apart, in the call {gaps(in_call)} s, "
          f"after it {after[-1] - after[-2]:.1f} s; the tone's stream closed when the call was placed; "
          f"the customer heard in {heard} pieces of 10 ms")


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    ice = uikit.call_audio_address()
    if not ice:
        return 1

    args = ["--otp", "123456", "--ring-seconds", str(RING_SECONDS), "--ice-address", ice]
    # A wrap-up long enough for two in-call intervals. The readiness check's
    # internet probe, every 15 s too, goes to a closed port of its own
    # rather than to the stand-in's, where it would count as a probe.
    return uikit.run_test("incall", run, binary, source_dir, out_dir, sandbox_args=args, seed_phone=AGENT_PHONE,
                          seed_settings={"wrapup_seconds": WRAPUP_SECONDS},
                          program_env={"QUORBAVINTH_API_HOST": "127.0.0.1:1"})


if __name__ == "__main__":
    sys.exit(main())

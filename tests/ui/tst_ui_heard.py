"""What the agent hears of the far end, through the real program against the
stand-in backend, on a desk of the test's own (DeskAudio: a plain null sink
at 48000 Hz as the speaker, a sine-fed remapped source as the microphone).

The stand-in's far end sends a steady 1 kHz tone of TONE_SECONDS at the
bridge's pace (--tone). The speaker's monitor is recorded, cut into 10 ms
pieces, and each piece is marked heard when it is loud and at 1 kHz. Each
call must be heard for at least 95 % of the tone's pieces, with no gap over
40 ms, the first sound at most 200 ms after the tone's first frame left the
stand-in, and the program must drop no received block meanwhile. Each kind
of call is heard twice: once with a recorder that leaves the speaker's
latency to the program's stream, once with a second client holding the
speaker at 10 ms (a recorder and a player at 10 ms). A call during which
the stand-in itself fell more than a second behind its pace is heard once
more.

    tst_ui_heard.py BINARY SOURCE_DIR OUT_DIR loopback   # the audio loopback test (media WebSocket)
    tst_ui_heard.py BINARY SOURCE_DIR OUT_DIR websocket  # an inbound and an outbound call, WebRTC off
    tst_ui_heard.py BINARY SOURCE_DIR OUT_DIR webrtc     # an outbound call over WebRTC
    tst_ui_heard.py BINARY SOURCE_DIR OUT_DIR late       # the far end silent for a second first
    tst_ui_heard.py BINARY SOURCE_DIR OUT_DIR fresh      # the same, the first call after a start

In `late` the far end sends nothing at all for a second after the media
socket opened (its wireAck), while the speaker plays its primer of silence,
then LATE_TONE_SECONDS of the tone: an inbound and an outbound call over the
media WebSocket (WebRTC and the echo canceller off), LATE_CALLS of each,
heard with a recorder at 10 ms. The customer's first word is the one most
easily lost there: the tone's first sound must come within LATE_FIRST_MS of
its first frame and all but LATE_MISSED_PIECES of its pieces be heard.

In `fresh` the same far end is heard on the first call after a fresh start of
the program, made at once, as a quick agent does: as soon as the dialer page
shows and the device is reported ready, while the start's microphone check
may still hold the microphone. Each start (FRESH_STARTS of them for each kind
of call) has an audio server of its own (PrivateAudioServer: a null sink and
a 440 Hz sine source as its defaults), whose default devices the program uses
(its settings name none), and the null sink's monitor is recorded at 10 ms.
The rules are those of `late`.

Runs inside a private network namespace (tests/e2e/netns-run), with the
private PulseAudio of scripts/test.
"""

import os
import sys

import uikit
from uikit import DeskAudio, PrivateAudioServer, UiError, dropped_blocks, live_session, post, step, wait_for

AGENT_PHONE = "+919811155566"
TONE_SECONDS = 6.0
MIN_SHARE = 0.95
# Under the sanitizers the program runs several times slower, and the start
# of a call can hold its interface thread, through which the media socket's
# blocks come, for half a second: these two stretch with every other deadline
# of the program's there, and the blocks the program drops as a backlog after
# such a stall (its rule above 220 ms queued) are reported, not judged. The
# share heard is judged alike everywhere.
MAX_GAP_MS = 40 * uikit.DEADLINE_SCALE
MAX_FIRST_MS = 200 * uikit.DEADLINE_SCALE
JUDGE_DROPPED = uikit.DEADLINE_SCALE == 1
# The two ways the speaker is listened to: (name, recorder's latency, a second
# client at 10 ms). A recorder's latency holds the sink to it as well; one far
# longer than the program's stream lets a null sink, idle before the call,
# render that far ahead, and a stream that comes later is not played before
# that lead has run out (the null sink rewinds no further than its new, short
# latency), whatever the program does.
LISTENERS = [("recorder at 40 ms", 40, False), ("second client at 10 ms", 10, True)]
# A stand-in that itself fell this far behind its pace (a machine that gave
# it no CPU for that long) says nothing of what the program plays: its frames
# then come in a burst, or not before the program ends the call for media
# silence. Such a call is heard once more; a second one like it fails.
FAR_END_FROZEN_MS = 1000
# The far end silent for a second after the socket opened (late).
LATE_SILENT_SECONDS = 1.0
LATE_TONE_SECONDS = 3.0
LATE_CALLS = 3
LATE_FIRST_MS = 150 * uikit.DEADLINE_SCALE
LATE_MISSED_PIECES = 3
# Fresh starts of the program for each kind of call, each for one call (fresh).
FRESH_STARTS = 5


def tone_sent(session, seconds=TONE_SECONDS):
    """Whether the bridge has sent the whole tone on this session."""
    frame_samples = 160 if session.get("rate", 8000) == 8000 else 320
    return session.get("tone_frames", 0) >= round(seconds * session.get("rate", 8000) / frame_samples)


class Listener:
    """What listens to the speaker during one call: a recorder at
    latency_ms, and with `hold` a second client playing at 10 ms."""

    def __init__(self, desk, latency_ms, hold):
        self.desk = desk
        self.holder = desk.hold_sink(10) if hold else None
        self.rec = desk.record(latency_ms)

    def stop(self):
        self.rec.stop()
        if self.holder:
            self.holder.kill()
            self.holder.wait(timeout=10)
        self.desk.procs = [p for p in self.desk.procs if p not in (self.rec, self.holder)]


def hear(ui, rec, what, seconds=TONE_SECONDS):
    """Waits until the far end has sent its whole tone and it has had time
    to play; returns what the recording heard of it."""
    wait_for(f"the tone's first frame ({what})",
             lambda: (live_session(ui) or {}).get("tone_first_at"), timeout=60)
    session = wait_for(f"the whole tone sent ({what})",
                       lambda: (lambda s: s if tone_sent(s, seconds) else None)(live_session(ui) or {}),
                       timeout=seconds + 60)
    sent_at = session["tone_sent_at"]
    # Long enough after the tone's last frame for it to have played.
    wait_for("the tone's end to have played", lambda: (rec.recorded_until() or 0) >= sent_at[-1] + 1.5,
             timeout=30)
    return rec.tone_heard(sent_at, 1000 * (160 if session.get("rate", 8000) == 8000 else 320)
                          // session.get("rate", 8000))


def judge(what, heard, log, min_heard=None, max_first_ms=MAX_FIRST_MS):
    """Prints what was heard of the tone and what the program dropped; raises
    UiError when the far end was not heard whole: fewer pieces than
    min_heard (by default MIN_SHARE of them), a gap, or a first sound later
    than max_first_ms."""
    per_five, totals = dropped_blocks(log)
    if min_heard is None:
        min_heard = heard["expected"] * MIN_SHARE
    line = (f"{what}: heard {heard['heard']} of {heard['expected']} pieces ({heard['share']:.0%}), "
            f"longest gap {heard['longest_gap_ms']} ms (the stand-in fell behind its pace by up to "
            f"{heard['far_end_stall_ms']} ms), first sound {heard['first_ms']} ms after the first frame; "
            f"+dropped {per_five}, playback dropped {totals}")
    print(line, flush=True)
    if (heard["heard"] < min_heard or heard["longest_gap_ms"] is None or heard["longest_gap_ms"] > MAX_GAP_MS
            or heard["first_ms"] is None or heard["first_ms"] > max_first_ms
            or (JUDGE_DROPPED and (any(per_five) or any(totals)))):
        raise UiError("the far end was not heard whole: " + line + "; gaps (at ms of the tone, ms, "
                      f"the stand-in's own delay there): {heard.get('gaps')}")


def far_end_froze(what, heard):
    """Whether the stand-in fell so far behind its pace during the call that
    the call must be heard again; says so."""
    if heard["far_end_stall_ms"] <= FAR_END_FROZEN_MS:
        return False
    print(f"{what}: the stand-in fell behind its pace by {heard['far_end_stall_ms']} ms "
          f"(heard {heard['heard']} of {heard['expected']} pieces meanwhile); hearing the call once more", flush=True)
    return True


def end_call(ui):
    """Ends the call from the window and finishes its wrap-up."""
    ui.click(ui.wait_node("End", "push button", timeout=20))
    wait_for("the end of the call at the bridge", lambda: not live_session(ui), timeout=20)
    ui.click(ui.wait_node("Done", "push button", timeout=20))
    ui.wait_node("Call", "push button", timeout=30)


def dial(ui):
    field = ui.wait_node("Number", "text", timeout=30)
    ui.replace_text(field, "9800012345")
    call = ui.wait_node("Call", "push button")
    wait_for("the Call button enabled", lambda: call.getState().contains(ui.pyatspi.STATE_ENABLED), timeout=30)
    ui.click(call)


def push_inbound(ui):
    post(ui.base + "/sandbox/inbound", {"from": "+919822213579", "name": "Asha Verma"})


def run_calls(ui, desk, calls):
    ui.wait_node("From Number", "combo box", timeout=40)
    wait_for("the device reported ready", lambda: ui.backend_state().get("readiness"), timeout=30)
    failures = []
    for what, begin in calls:
        for listener, latency_ms, hold in LISTENERS:
            name = f"{what}, {listener}"
            for attempt in (1, 2):
                step(name)
                ears = Listener(desk, latency_ms, hold)
                try:
                    log_mark = len(ui.log_text())
                    begin(ui)
                    heard = hear(ui, ears.rec, name)
                finally:
                    ears.stop()
                end_call(ui)
                if attempt == 1 and far_end_froze(name, heard):
                    continue
                try:
                    # With the call's end-of-call summary.
                    judge(name, heard, ui.log_text()[log_mark:])
                except UiError as e:
                    failures.append(str(e))
                break
    uikit.check_no_qml_warnings(ui)
    if failures:
        raise UiError("\n".join(failures))


def loopback(binary, source_dir, out_dir, sandbox_args):
    """The loopback test starts with the program, once per listener, which is
    in place before the program starts."""
    failed = 0
    with DeskAudio("heard") as desk:
        for listener, latency_ms, hold in LISTENERS:
            name = f"loopback test, {listener}"
            step(name)
            env = {"QUORBAVINTH_AUDIO_TEST": f"heard-{os.getpid()}", "QUORBAVINTH_WEBRTC": "0"}
            for attempt in (1, 2):
                ears = []
                froze = []

                def check(ui):
                    heard = hear(ui, ears[0].rec, name)
                    if attempt == 1 and far_end_froze(name, heard):
                        froze.append(True)
                        return
                    judge(name, heard, ui.log_text())

                try:
                    rc = uikit.run_test(
                        "heard-loopback", check, binary, source_dir, out_dir, sandbox_args=sandbox_args,
                        seed_phone=AGENT_PHONE, seed_settings=desk.settings(), program_env=env, accessibility=False,
                        before_program=lambda ui: ears.append(Listener(desk, latency_ms, hold)))
                finally:
                    for e in ears:
                        e.stop()
                if not froze:
                    failed |= rc
                    break
    return failed


def late_sandbox_args(sandbox_args):
    """The stand-in's options for a far end silent for LATE_SILENT_SECONDS
    after its wireAck, then sending LATE_TONE_SECONDS of the tone."""
    sandbox_args = sandbox_args + ["--tone-after", str(LATE_SILENT_SECONDS)]
    sandbox_args[sandbox_args.index("--tone") + 1] = str(LATE_TONE_SECONDS)
    # The outbound customer answers before the tone is due.
    sandbox_args[sandbox_args.index("--ring-seconds") + 1] = str(LATE_SILENT_SECONDS / 2)
    return sandbox_args


LATE_KINDS = [("inbound call over the media WebSocket", push_inbound),
              ("outbound call over the media WebSocket", dial)]
LATE_SETTINGS = {"wrapup_seconds": 120, "presence_mode": "available"}
LATE_ENV = {"QUORBAVINTH_WEBRTC": "0", "QUORBAVINTH_AEC": "0"}


def dialer_ready(ui):
    """Waits for the dialer page and the device reported ready."""
    ui.wait_node("From Number", "combo box", timeout=40)
    wait_for("the device reported ready", lambda: ui.backend_state().get("readiness"), timeout=30)


def late_call(ui, desk, name, begin, attempt):
    """One call whose far end is silent for LATE_SILENT_SECONDS after its
    wireAck: begun by begin(ui), heard with a recorder at 10 ms on desk's
    speaker (a DeskAudio's, or a PrivateAudioServer's default sink), ended.
    Its tone must start within LATE_FIRST_MS of its first frame and all but
    LATE_MISSED_PIECES of its pieces be heard. Returns None
    when the stand-in froze during a first attempt (the call is to be heard
    once more), else why the far end was not heard whole, empty when it was."""
    step(name)
    ears = Listener(desk, 10, False)
    try:
        log_mark = len(ui.log_text())
        begin(ui)
        heard = hear(ui, ears.rec, name, LATE_TONE_SECONDS)
    finally:
        ears.stop()
    end_call(ui)
    if attempt == 1 and far_end_froze(name, heard):
        return None
    try:
        judge(name, heard, ui.log_text()[log_mark:], min_heard=heard["expected"] - LATE_MISSED_PIECES,
              max_first_ms=LATE_FIRST_MS)
    except UiError as e:
        return str(e)
    return ""


def late_calls(ui, per_kind, name_of, one):
    """Makes per_kind calls of each of LATE_KINDS, each by one(name, begin,
    attempt) (see late_call), named name_of(kind, n); a call is made once
    more when one() says so (None). Raises UiError with every call whose far
    end was not heard whole."""
    failures = []
    for what, begin in LATE_KINDS:
        for n in range(1, per_kind + 1):
            for attempt in (1, 2):
                failure = one(name_of(what, n), begin, attempt)
                if failure:
                    failures.append(failure)
                if failure is not None:
                    break
    uikit.check_no_qml_warnings(ui)
    if failures:
        raise UiError("\n".join(failures))


def late(binary, source_dir, out_dir, sandbox_args):
    """An inbound and an outbound call over the media WebSocket whose far end
    says nothing for a second after its wireAck, then sends the tone: its
    start is heard, on time."""
    def body(ui, desk):
        dialer_ready(ui)
        late_calls(ui, LATE_CALLS, lambda what, n: f"{what} {n} of {LATE_CALLS}, the tone {LATE_SILENT_SECONDS:g} s "
                   "after wireAck", lambda name, begin, attempt: late_call(ui, desk, name, begin, attempt))

    with DeskAudio("late") as desk:
        return uikit.run_test("heard-late", lambda ui: body(ui, desk), binary, source_dir, out_dir,
                              sandbox_args=late_sandbox_args(sandbox_args), seed_phone=AGENT_PHONE,
                              seed_settings=dict(desk.settings(), **LATE_SETTINGS), program_env=LATE_ENV)


def fresh(binary, source_dir, out_dir, sandbox_args):
    """The first call after a fresh start of the program, at once, on an
    audio server of the test's own whose default devices the program uses
    (its settings name none): the far end's start is heard on time, as in
    `late`. Each start has a server of its own, as a desk just logged in to:
    the program is ended (SIGTERM), then its server, and both start anew."""
    servers = [PrivateAudioServer().__enter__()]  # the server of the program's current start

    def start_anew(ui):
        def new_server():
            servers.pop().__exit__(None, None, None)
            servers.append(PrivateAudioServer().__enter__())
            ui.more_env["PULSE_SERVER"] = servers[0].server
        ui.restart_program(between=new_server)

    def body(ui):
        starts = []

        def one(name, begin, attempt):
            log_mark = len(ui.log_text())
            if starts:
                start_anew(ui)
            starts.append(name)
            settings = open(uikit.settings_path(ui), encoding="utf-8").read()
            named = [k for k in ("output_device_id", "input_device_id") if uikit.ini_value(settings, k)]
            if named:
                raise UiError(f"the settings name a device ({', '.join(named)}): the defaults are not used")
            dialer_ready(ui)
            checked = "[MicCheck] self-test done" in ui.log_text()[log_mark:]
            print(f"{name}: begun with the microphone check {'done' if checked else 'still running'}", flush=True)
            failure = late_call(ui, servers[0], name, begin, attempt)
            # The program's own account of the start's microphone check and
            # of the call's devices.
            print("  " + "\n  ".join(l for l in ui.log_text()[log_mark:].splitlines()
                                     if "[MicCheck]" in l or "[Call] mic" in l or "[Call] speaker" in l), flush=True)
            return failure

        late_calls(ui, FRESH_STARTS, lambda what, n: f"{what}, the first after start {n} of {FRESH_STARTS}, the tone "
                   f"{LATE_SILENT_SECONDS:g} s after wireAck", one)

    try:
        return uikit.run_test("heard-fresh", body, binary, source_dir, out_dir,
                              sandbox_args=late_sandbox_args(sandbox_args), seed_phone=AGENT_PHONE,
                              seed_settings=LATE_SETTINGS, program_env=dict(LATE_ENV, PULSE_SERVER=servers[0].server))
    finally:
        servers.pop().__exit__(None, None, None)


def main():
    binary, source_dir, out_dir, mode = sys.argv[1:5]
    ice = uikit.call_audio_address()
    if not ice:
        return 1
    sandbox_args = ["--otp", "123456", "--ring-seconds", "1", "--tone", str(TONE_SECONDS), "--ice-address", ice]
    if mode == "loopback":
        return loopback(binary, source_dir, out_dir, sandbox_args)
    if mode == "late":
        return late(binary, source_dir, out_dir, sandbox_args)
    if mode == "fresh":
        return fresh(binary, source_dir, out_dir, sandbox_args)
    with DeskAudio("heard") as desk:
        settings = dict(desk.settings(), wrapup_seconds=120, presence_mode="available")
        if mode == "websocket":
            calls = [("inbound call over the media WebSocket", push_inbound),
                     ("outbound call over the media WebSocket", dial)]
            env = {"QUORBAVINTH_WEBRTC": "0"}
        else:
            calls = [("outbound call over WebRTC", dial)]
            env = {}
        return uikit.run_test(f"heard-{mode}", lambda ui: run_calls(ui, desk, calls), binary, source_dir, out_dir,
                              sandbox_args=sandbox_args, seed_phone=AGENT_PHONE, seed_settings=settings,
                              program_env=env)


if __name__ == "__main__":
    sys.exit(main())

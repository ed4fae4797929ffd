"""A call does not wait on the audio server: the real program against the
stand-in backend, media over the WebSocket, on an audio server of the test's
own (so that it can be frozen without touching any other test), with a desk
on it (DeskAudio: a null sink as the speaker, a sine-fed source as the
microphone) and the stand-in's far end sending a steady tone for the whole
call (--tone).

The audio server is frozen (SIGSTOP) for STALL_SECONDS: before an inbound
call comes in (presence "available": it is answered at once, and the
program's first call into the server, opening the microphone, gets no
answer), and in the middle of an outbound call over the WebSocket (the
speaker stops taking audio) or before one is placed over WebRTC (each key
typed plays its tone). Each time the call stays up at the bridge, which hears no hang-up,
and the log says that the server does not answer; once the server is thawed
(SIGCONT) the customer is heard again within HEARD_AGAIN_S, and the bridge
hears the hang-up only when the agent ends the call. Then the program quits
(SIGTERM) while the server is frozen during an inbound call: it ends with
status 0 within the quit's bound, and the call it finished is in the call log
and its wrap-up (the default disposition) at the backend; over WebRTC the
program quits while a key typed on the frozen server has left the interface
sounds thread waiting on it, with status 0 within the same bound.

    tst_ui_stalled.py BINARY SOURCE_DIR OUT_DIR websocket  # the media WebSocket, and the quit
    tst_ui_stalled.py BINARY SOURCE_DIR OUT_DIR webrtc     # the two calls over WebRTC, and the quit after a key

Runs inside a private network namespace (tests/e2e/netns-run) and a D-Bus
session of its own.
"""

import os
import signal
import sys
import time

import uikit
from tst_ui_heard import dial, end_call, push_inbound
from uikit import DeskAudio, PrivateAudioServer, UiError, get, live_session, step, wait_for

AGENT_PHONE = "+919811177788"
STALL_SECONDS = 10
HEARD_AGAIN_S = 1.0
# A quit gives the call's last requests and the "not ready" push up to 1.5 s
# to be answered; the teardown takes a fraction of a second more, and never
# waits on an audio server that does not answer.
QUIT_BOUND_S = (1.5 + 1.0) * uikit.DEADLINE_SCALE


def call_row(ui, call_id):
    return get(f"{ui.base}/sandbox/calls/{call_id}")


def heard_after(rec, moment):
    """How long after `moment` (monotonic) the first 10 ms piece of the tone
    was heard; None when none has been yet."""
    for i, heard in enumerate(rec.tone_pieces()):
        if heard:
            at = rec.moment(i * rec.PIECE)
            if at is not None and at >= moment:
                return at - moment
    return None


def hold_frozen(ui, server, call_id, frozen_at, mark):
    """Keeps the server frozen until STALL_SECONDS after frozen_at, checking
    meanwhile that the call stays up, at the bridge (which hears no hang-up)
    and in the program (which ends nothing: its log since `mark` says no
    call ended, and the window still offers End)."""
    while time.monotonic() - frozen_at < STALL_SECONDS:
        session = live_session(ui)
        if not session or session.get("call_id") != call_id:
            raise UiError(f"the call ended at the bridge {time.monotonic() - frozen_at:.1f} s into the frozen "
                          f"server: {call_row(ui, call_id)}")
        if "hangup" in session.get("controls", []):
            raise UiError("the bridge heard a hang-up while the server was frozen")
        ended = [l for l in ui.log_text()[mark:].splitlines() if "ending call" in l or "[AEC] call ended" in l]
        if ended:
            raise UiError(f"the program ended the call {time.monotonic() - frozen_at:.1f} s into the frozen server: "
                          f"{ended[0]}")
        time.sleep(0.25)
    if not ui.find("End", "push button"):
        raise UiError("the window no longer offers End after the server was frozen")


def stalled_call(ui, server, desk, what, begin, frozen_before):
    step(what)
    rec = desk.record(40)
    mark = len(ui.log_text())
    try:
        if frozen_before:
            server.stop()
            frozen_at = time.monotonic()
        begin(ui)
        session = wait_for("the call's media at the bridge", lambda: live_session(ui), timeout=30)
        call_id = session["call_id"]
        if not frozen_before:
            started = time.monotonic()
            wait_for("the customer heard", lambda: heard_after(rec, started) is not None, timeout=30)
            time.sleep(1.0)
            server.stop()
            frozen_at = time.monotonic()
        hold_frozen(ui, server, call_id, frozen_at, mark)
        said = ui.log_text()[mark:]
        if "the audio server has not answered" not in said and "the speaker has taken no audio" not in said:
            raise UiError("the log does not say that the audio server does not answer")
        server.resume()
        thawed_at = time.monotonic()
        wait_for("the customer heard again", lambda: heard_after(rec, thawed_at) is not None, timeout=15)
        again = heard_after(rec, thawed_at)
        print(f"{what}: the call stayed up through {STALL_SECONDS} s of a frozen audio server; the customer heard "
              f"again {again * 1000:.0f} ms after it was thawed", flush=True)
        if again > HEARD_AGAIN_S:
            raise UiError(f"the customer was heard again only {again:.2f} s after the server was thawed")
        session = live_session(ui)
        if not session or session.get("call_id") != call_id:
            raise UiError("the call ended after the server was thawed")
    finally:
        server.resume()
        rec.stop()
        desk.procs = [p for p in desk.procs if p is not rec]
    end_call(ui)
    row = call_row(ui, call_id)
    if row.get("hang_up_source") != "agent" or "hangup" not in (row.get("media") or {}).get("controls", []):
        raise UiError(f"the call did not end by the agent's hang-up at the bridge: {row}")


def terminate_while_frozen(ui, when):
    """SIGTERM to the program while the server is frozen: it ends with
    status 0 within the quit's bound."""
    started = time.monotonic()
    ui.program.send_signal(signal.SIGTERM)
    try:
        status = ui.program.wait(timeout=30 * uikit.DEADLINE_SCALE)
    except Exception:
        raise UiError(f"the program did not end after SIGTERM {when}")
    took = time.monotonic() - started
    print(f"quit {when}: status {status} after {took * 1000:.0f} ms", flush=True)
    if status != 0:
        raise UiError(f"the program ended with status {status}: {ui.stderr_text()[-3000:]}")
    if took > QUIT_BOUND_S:
        raise UiError(f"the quit took {took:.2f} s (bound {QUIT_BOUND_S:.1f} s)")


def quit_while_frozen(ui, server):
    step("quit while the audio server is frozen during an inbound call")
    mark = len(ui.log_text())
    server.stop()
    try:
        push_inbound(ui)
        session = wait_for("the call's media at the bridge", lambda: live_session(ui), timeout=30)
        call_id = session["call_id"]
        wait_for("the log saying the server does not answer",
                 lambda: "the audio server has not answered" in ui.log_text()[mark:], timeout=15)
        terminate_while_frozen(ui, "while the audio server was frozen")
    finally:
        server.resume()
    user_id = uikit.ini_value(open(uikit.settings_path(ui), encoding="utf-8").read(), "id")
    if not any(e.get("id") == call_id for e in uikit.call_log(ui, user_id)):
        raise UiError("the call finished at quit is not in the call log")
    saved = {r["key"]: r["value"] for r in call_row(ui, call_id).get("call_data", [])}
    if not saved.get("disposition"):
        raise UiError(f"the call's wrap-up did not reach the backend: {saved}")


# The system call number of a futex wait, which a thread blocked in the audio
# server client's wait makes (an idle event loop polls instead).
FUTEX = {"x86_64": 202, "aarch64": 98}.get(os.uname().machine)


def sounds_thread_waits(ui):
    """Whether the program's interface sounds thread (keypad tones, the
    ringtone) is inside a wait rather than its event loop's poll."""
    task_dir = f"/proc/{ui.program.pid}/task"
    for tid in os.listdir(task_dir):
        try:
            with open(f"{task_dir}/{tid}/comm", encoding="utf-8") as f:
                # The thread's name, cut to the kernel's 15 characters.
                if f.read().strip() != "interface sounds"[:15]:
                    continue
            with open(f"{task_dir}/{tid}/syscall", encoding="utf-8") as f:
                return f.read().split()[0] == str(FUTEX)
        except OSError:
            continue
    return False


def quit_after_a_key_while_frozen(ui, server):
    """A key typed while the server is frozen leaves the interface sounds
    thread waiting on it (opening the key's tone); a quit then ends with
    status 0 within the quit's bound, without waiting for that thread."""
    step("quit while a key's tone waits on the frozen audio server")
    if FUTEX is None:
        raise UiError(f"no futex system call number known for {os.uname().machine}")
    field = ui.wait_node("Number", "text", timeout=30)
    server.stop()
    try:
        ui.replace_text(field, "98")
        wait_for("the interface sounds thread waiting on the audio server", lambda: sounds_thread_waits(ui),
                 timeout=15)
        terminate_while_frozen(ui, "while a key's tone waited on the frozen audio server")
    finally:
        server.resume()


def run(ui, server, desk, media, websocket):
    ui.wait_node("From Number", "combo box", timeout=40)
    wait_for("the device reported ready", lambda: ui.backend_state().get("readiness"), timeout=30)
    stalled_call(ui, server, desk, f"an inbound call over {media} that comes while the audio server is frozen",
                 push_inbound, True)
    if websocket:
        stalled_call(ui, server, desk, f"an outbound call over {media} during which the audio server freezes", dial,
                     False)
        quit_while_frozen(ui, server)
    else:
        # The number typed (each key's tone played) and the call placed
        # while the server is frozen.
        stalled_call(ui, server, desk, f"an outbound call over {media} placed while the audio server is frozen", dial,
                     True)
        quit_after_a_key_while_frozen(ui, server)


def main():
    binary, source_dir, out_dir, mode = sys.argv[1:5]
    ice = uikit.namespace_ice_address()
    if not ice:
        return 1
    sandbox_args = ["--otp", "123456", "--ring-seconds", "1", "--tone", "600", "--ice-address", ice]
    websocket = mode == "websocket"
    with PrivateAudioServer() as server:
        # The desk, its recorder and the program all use this server.
        os.environ["PULSE_SERVER"] = server.server
        with DeskAudio("stalled") as desk:
            settings = dict(desk.settings(), wrapup_seconds=120, presence_mode="available")
            media = "the media WebSocket" if websocket else "WebRTC"
            return uikit.run_test(f"stalled-{mode}", lambda ui: run(ui, server, desk, media, websocket), binary,
                                  source_dir, out_dir, sandbox_args=sandbox_args, seed_phone=AGENT_PHONE,
                                  seed_settings=settings,
                                  program_env={"QUORBAVINTH_WEBRTC": "0"} if websocket else {})


if __name__ == "__main__":
    sys.exit(main())

"""An agent places a call through the window: the real program under Xvfb
against the stand-in backend, driven through the accessibility tree. The
signed-in agent types a number, picks a caller line and presses Call; the
stand-in customer answers and audio flows both ways over WebRTC; the call
ends and then shows in the recent calls of the dialer page. Screenshots of
every step go to the output directory.

Runs inside a private network namespace (tests/e2e/netns-run), where WebRTC
has a non-loopback address to use:

    netns-run dbus-run-session -- /usr/bin/python3 tst_ui_dial.py BINARY SOURCE_DIR OUT_DIR
"""

import json
import os
import re
import sys
import urllib.request

import uikit
from uikit import UiError, live_session, post, wait_for

AGENT_PHONE = "+919811122233"
TYPED = "09800054321"
DIALLED = "+919800054321"


def has_qml(ui, name):
    return any(name in files for _, _, files in os.walk(os.path.join(ui.source_dir, "qml")))


def run(ui):
    # The dialer page of the signed-in agent, its caller lines loaded.
    field = ui.wait_node("Number", "text", timeout=40)
    ui.wait_node("Call", "push button")
    combo = ui.wait_node("From Number", "combo box", timeout=30)
    ui.screenshot("dial-01-dialer")

    # The number, typed into the field.
    ui.replace_text(field, TYPED)

    # A caller line other than the first, picked from the drop-down; the
    # window header shows it.
    ui.click(combo)
    lines = wait_for("the caller lines in the drop-down", lambda: [
        n for n in ui.find(role="list item") if re.fullmatch(r"\+[\d ]+", n.name or "")])
    if len(lines) < 2:
        raise UiError(f"expected the account's caller lines, found {[n.name for n in lines]}")
    chosen = lines[1].name
    ui.screenshot("dial-02-caller-lines")
    ui.click(lines[1])
    wait_for("the chosen line in the header", lambda: ui.find(chosen, "label"))
    ui.screenshot("dial-03-ready")

    # Call: the page normalises the number and the call is placed.
    ui.click(ui.wait_node("Call", "push button"))
    session = wait_for("the call's media session at the bridge", lambda: live_session(ui), timeout=30)
    call_id = session["call_id"]
    call = json.loads(urllib.request.urlopen(f"{ui.base}/sandbox/calls/{call_id}", timeout=10).read())
    if call.get("phone_to") != DIALLED:
        raise UiError(f"dialled {call.get('phone_to')!r}, expected {DIALLED!r}")
    if session.get("transport") != "webrtc":
        raise UiError(f"the media runs over {session.get('transport')!r}, not WebRTC")

    # The customer answers and speaks; the microphone's audio reaches the bridge.
    def both_ways():
        s = ui.backend_state()
        st = next((x for x in s.get("sessions", []) if x.get("call_id") == call_id), None)
        return st if st and st.get("tx_speech_frames", 0) > 25 and st.get("rx_speech_frames", 0) > 25 else None
    stats = wait_for("audio both ways over WebRTC", both_ways, timeout=40)
    wait_for("the call answered in the program", lambda: "[Call] call ANSWERED" in ui.log_text(), timeout=20)
    ui.screenshot("dial-04-in-call")

    # The agent hangs up with the in-call page's End control. A build
    # without the in-call page has no such control: the customer hangs up.
    if has_qml(ui, "InCallView.qml"):
        ui.click(ui.wait_node("End", timeout=20))
        ended_by = "agent"
    else:
        ui.notes.append("no in-call page in this build: the customer hung up instead of the agent")
        post(f"{ui.base}/sandbox/calls/{call_id}/hangup")
        ended_by = "customer"
    wait_for("the end of the call at the bridge", lambda: not live_session(ui), timeout=20)

    # After the (short) wrap-up the dialer page returns; the call is listed
    # in the recent calls (the history service's merge of the local call log).
    ui.wait_node("Number", "text", timeout=60)
    if "history" in uikit.unpublished_objects(ui.source_dir):
        ui.notes.append("the program does not publish the history service yet: the recent calls stay empty")
    else:
        wait_for("the call in the recent calls",
                 lambda: ui.find(pattern=re.escape(DIALLED), role="push button"), timeout=30)
    ui.screenshot("dial-05-recent")

    uikit.check_no_qml_warnings(ui)
    print(f"call {call_id}: bridge sent {stats['tx_frames']} frames, received {stats['rx_frames']}; "
          f"ended by the {ended_by}")
    for note in ui.notes:
        print(f"note: {note}")


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    ice = uikit.namespace_ice_address()
    if not ice:
        return 1

    args = ["--otp", "123456", "--ring-seconds", "1", "--ice-address", ice]
    # A short wrap-up, so the dialer page comes back soon after the call.
    return uikit.run_test("dial", run, binary, source_dir, out_dir, sandbox_args=args, seed_phone=AGENT_PHONE,
                          seed_settings={"wrapup_seconds": 2})


if __name__ == "__main__":
    sys.exit(main())

"""An agent takes an inbound call through the window: the real program under
Xvfb against the stand-in backend, driven through the accessibility tree.

The signed-in agent starts in "do not disturb" (the routing service is told
the device is not ready) and switches the presence to "Away"; the backend then
pushes a call, which rings on the incoming-call overlay instead of being
answered by itself. The agent accepts it, the call connects over WebRTC, the
agent holds and resumes the customer (both requests cross the WebRTC data
channel and the bridge confirms each), the customer speaks and then hangs up.
In the wrap-up the agent tags a disposition and a sub-disposition, adds a
data field, types its value and presses Done. The backend then holds the
call's report, the disposition and the typed value, and the program's own
call log lists the call with the customer's words. Screenshots of every step
go to the output directory.

Runs inside a private network namespace (tests/e2e/netns-run), where WebRTC
has a non-loopback address to use:

    netns-run dbus-run-session -- /usr/bin/python3 tst_ui_inbound.py BINARY SOURCE_DIR OUT_DIR
"""

import json
import os
import re
import sys
import urllib.request

import uikit
from uikit import UiError, call_log, get, post, settings_path, wait_for

AGENT_PHONE = "+919811144455"
CALLER = "+919822213579"
CALLER_NAME = "Asha Verma"
# What the stand-in customer of an inbound call says first.
FIRST_LINE = "Hi, I am calling about my loan application."
DISPOSITION = ("interested", "Interested")
SUB_DISPOSITION = ("hot", "Hot lead")
FIELD_KEY = "callback_time"
FIELD_VALUE = "tomorrow 3pm"


def places_qml(ui, type_name):
    """Whether a QML file of the module other than the type's own creates it."""
    for root, _, files in os.walk(os.path.join(ui.source_dir, "qml")):
        for f in files:
            if f.endswith(".qml") and f != type_name + ".qml":
                with open(os.path.join(root, f), encoding="utf-8") as fh:
                    if re.search(r"^\s*" + type_name + r"\s*\{", fh.read(), re.M):
                        return True
    return False


def device_id(ui):
    text = open(settings_path(ui), encoding="utf-8").read()
    return re.search(r"^device_id=(.+)$", text, re.M).group(1).strip()


def readiness(ui, user_id, device):
    """The routing service's last readiness of this device, or None."""
    for r in ui.backend_state().get("readiness", []):
        if r.get("client_id") == user_id and r.get("device_id") == device:
            return r.get("ready")
    return None


def click_in_panel(ui, node):
    """Clicks node inside the data panel's scrolling body, scrolled into
    view first: the body lies between the panel's title row and its box for
    adding a field."""
    title = ui.wait_node("DATA COLLECTION", "label")
    add_box = ui.wait_node("New field name", "text")
    _, ty, _, th = ui.extents(title)
    ax, ay, aw, _ = ui.extents(add_box)
    ui.scroll_into_view(node, ty + th + 4, ay - 4, (ax + aw // 2, ay - 24))
    ui.click(node)


def run(ui):
    user_id = re.search(r"^id=(.+)$", open(settings_path(ui), encoding="utf-8").read(), re.M).group(1).strip()
    device = device_id(ui)

    # The dialer page of the signed-in agent, in "do not disturb": the
    # routing service knows the device is not ready for calls.
    ui.wait_node("Number", "text", timeout=40)
    pill = ui.wait_node("Presence: Do not disturb", "push button", timeout=30)
    wait_for("the device reported not ready", lambda: readiness(ui, user_id, device) is False, timeout=30)
    refused = urllib.request.Request(f"{ui.base}/sandbox/inbound", json.dumps({"from": CALLER}).encode(),
                                     {"Content-Type": "application/json"})
    try:
        urllib.request.urlopen(refused, timeout=10)
        raise UiError("the backend routed a call to a device in do not disturb")
    except urllib.error.HTTPError as e:
        if e.code != 409:
            raise
    ui.screenshot("inbound-01-dnd")

    # The agent chooses "Away": the device is ready again, and calls ring.
    ui.click(pill)
    ui.click(ui.wait_node("Away", "menu item"))
    ui.wait_node("Presence: Away", "push button")
    wait_for("the device reported ready", lambda: readiness(ui, user_id, device) is True, timeout=30)

    pushed = post(f"{ui.base}/sandbox/inbound", {"from": CALLER, "name": CALLER_NAME})
    call_id = pushed.get("call_id")
    if not call_id:
        raise UiError(f"the backend did not push the call: {pushed}")

    # It rings: the overlay shows the caller and waits for the agent (all
    # read from one walk of the tree: walks are slow on a loaded machine).
    def overlay():
        shown = {}
        for n in ui.find():
            try:
                shown[(n.getRoleName(), n.name)] = n
            except Exception:  # gone meanwhile
                continue
        want = [("push button", "Accept"), ("push button", "Decline"), ("label", CALLER), ("label", CALLER_NAME)]
        return shown[want[0]] if all(w in shown for w in want) else None
    accept = wait_for("the ringing overlay with the caller's number and name", overlay, timeout=40)
    ui.screenshot("inbound-02-ringing")
    if any(s.get("call_id") == call_id for s in ui.backend_state().get("sessions", [])):
        raise UiError("the call was answered before the agent accepted it")

    # Accepted: the call connects over WebRTC and goes live.
    ui.click(accept)

    def session():
        return next((s for s in ui.backend_state().get("sessions", []) if s.get("call_id") == call_id), None)
    media = wait_for("the call's media session at the bridge", session, timeout=40)
    if media.get("transport") != "webrtc":
        raise UiError(f"the media runs over {media.get('transport')!r}, not WebRTC")
    ui.wait_node("LIVE", "label", timeout=40)
    ui.wait_node(CALLER, "label")
    wait_for("the call marked picked at the backend",
             lambda: "picked" in get(f"{ui.base}/sandbox/calls/{call_id}").get("notified", {}).values(), timeout=20)

    # The customer's first words appear in the transcript, where a screen
    # shows one; they are in the call log in any case (checked below).
    # Holding pauses the customer's speech, so the test waits until the
    # bridge has sent the first line as final before it holds.
    wait_for("the customer's first line sent as final",
             lambda: (session() or {}).get("checkpoints", 0) >= 1, timeout=40)
    if places_qml(ui, "TranscriptView"):
        ui.wait_node(FIRST_LINE, "label", timeout=40)
    else:
        ui.notes.append("no screen shows the transcript view: the customer's words are checked in the call log")
    ui.screenshot("inbound-03-live")

    # Hold, confirmed by the bridge; then resume.
    def controls():
        s = session()
        return [c for c in (s.get("controls", []) if s else []) if c in ("hold", "unhold")]
    ui.click(ui.wait_node("Hold", "push button"))
    resume = ui.wait_node("Resume", "push button", timeout=20)
    if controls() != ["hold"]:
        raise UiError(f"the bridge saw {controls()} after Hold, expected ['hold']")
    ui.screenshot("inbound-04-held")
    ui.click(resume)
    ui.wait_node("Hold", "push button", timeout=20)
    if controls() != ["hold", "unhold"]:
        raise UiError(f"the bridge saw {controls()} after Resume, expected ['hold', 'unhold']")

    # The customer hangs up: the wrap-up begins and its countdown runs.
    post(f"{ui.base}/sandbox/calls/{call_id}/hangup")
    ui.wait_node("Customer disconnected", "label", timeout=30)
    done = ui.wait_node("Done", "push button")
    ui.wait_node(pattern=r"^\d+s left$", role="label")
    ui.screenshot("inbound-05-wrapup")

    # Tagging the call holds the wrap-up open.
    click_in_panel(ui, ui.wait_node(DISPOSITION[1], "radio button"))
    ui.wait_node("Take your time", "label", timeout=20)
    click_in_panel(ui, ui.wait_node(SUB_DISPOSITION[1], "radio button", timeout=20))

    # A field of the agent's own, and its value typed in.
    ui.click(ui.wait_node("New field name", "text"))
    ui.type_text(FIELD_KEY)
    ui.key("Return")
    box = ui.wait_node(FIELD_KEY, "text", timeout=20)
    click_in_panel(ui, box)
    ui.type_text(FIELD_VALUE)
    wait_for("the typed value in its box", lambda: ui.text_of(box) == FIELD_VALUE)
    ui.screenshot("inbound-06-tagged")

    # Done straight from the box: the typed value is saved with the call.
    ui.click(done)
    ui.wait_node("Number", "text", timeout=40)

    # At the backend: the call's end, its report and the saved data.
    record = get(f"{ui.base}/sandbox/calls/{call_id}")
    if record.get("call_status") != "completed" or record.get("hang_up_source") != "customer":
        raise UiError(f"the call ended as {record.get('call_status')!r} by {record.get('hang_up_source')!r}")

    def saved():
        rows = get(f"{ui.base}/sandbox/calls/{call_id}").get("call_data", [])
        last = {}
        for r in rows:
            last[r["key"]] = r["value"]
        return last
    want = {"disposition": DISPOSITION[0], "disposition_sub": SUB_DISPOSITION[0], FIELD_KEY: FIELD_VALUE}
    data = wait_for(f"the saved data {want}", lambda: (lambda d: d if all(d.get(k) == v for k, v in want.items())
                                                       else None)(saved()), timeout=20)
    def final_report():
        return next((r for r in reversed(ui.backend_state().get("reports", []))
                     if r.get("call_id") == call_id and r.get("CallStatus") == "completed"
                     and r.get("Duration", 0) > 0), None)
    report = wait_for("the report of the completed call with its duration", final_report, timeout=20)

    # The program's call log: the inbound call with the customer's words and the data.
    entry = wait_for("the call in the program's call log",
                     lambda: next((e for e in call_log(ui, user_id) if e.get("id") == call_id), None), timeout=20)
    problems = []
    if entry.get("type") != "inbound" or entry.get("number") != CALLER or entry.get("status") != "customer-disconnected":
        problems.append(f"type/number/status {entry.get('type')!r} {entry.get('number')!r} {entry.get('status')!r}")
    if not any(not t.get("agent") and t.get("content") == FIRST_LINE for t in entry.get("transcript", [])):
        problems.append(f"transcript without the customer's first line: {entry.get('transcript')}")
    if {"key": FIELD_KEY, "value": FIELD_VALUE} not in entry.get("data", []):
        problems.append(f"data without {FIELD_KEY}: {entry.get('data')}")
    if problems:
        raise UiError("the call-log entry is wrong: " + "; ".join(problems))

    # Back on the dialer page the call is listed among the recent calls.
    wait_for("the call in the recent calls", lambda: ui.find(pattern=re.escape(CALLER), role="push button"),
             timeout=30)
    ui.screenshot("inbound-07-recent")

    uikit.check_no_qml_warnings(ui)
    print(f"call {call_id}: controls {record.get('media', {}).get('controls')}, "
          f"saved {data}, report {report.get('Duration')} s")
    for note in ui.notes:
        print(f"note: {note}")


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    ice = uikit.namespace_ice_address()
    if not ice:
        return 1

    # The call rings until the agent takes it, however long a loaded
    # machine takes to get there.
    args = ["--otp", "123456", "--ice-address", ice, "--inbound-ring-seconds", "600"]
    # Starts in "do not disturb", with a wrap-up long enough to reach its
    # controls on a loaded machine (tagging the call holds it anyway).
    return uikit.run_test("inbound", run, binary, source_dir, out_dir, sandbox_args=args, seed_phone=AGENT_PHONE,
                          seed_settings={"presence_mode": "dnd", "wrapup_seconds": 90})


if __name__ == "__main__":
    sys.exit(main())

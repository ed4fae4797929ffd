"""Signing out during a live call, with an update waiting for that call,
through the real program under Xvfb against the stand-in backend, driven
through the accessibility tree, with the private PulseAudio of scripts/test.

- A call is answered; on the profile page the update (1.4.3, from the
  stand-in's update host over HTTPS) is downloaded and verified during the
  call and waits for it ("Installs when the call ends").
- Sign out, in sight without scrolling in the window's default size with the
  update banner shown: the question names the call ("The call with ... will end.").
  Confirmed, the program ends the call as quitting does, before it signs
  out: the bridge hears the agent's hang-up, the backend gets HangUpCall
  from the signed-in agent, the end report and the call's default
  disposition (the call finished as Done finishes it), and the call is in
  the agent's call log in the settings file. The stand-in answers the save
  1 s and the hang-up 2 s late and its logout ends the session's tokens:
  the logout comes after those answers and after the report, and nothing is
  refused. Nothing is installed: the stand-in installer never runs and the
  program goes on to the sign-in screen.
- Signed in again, on the dialer page, the update is offered again on the
  profile page.

Runs inside a private network namespace (tests/e2e/netns-run), where WebRTC
has a non-loopback address to use:

    netns-run dbus-run-session -- /usr/bin/python3 tst_ui_signoutcall.py BINARY SOURCE_DIR OUT_DIR
"""

import os
import re
import sys
import tempfile

import uikit
from uikit import UiError, call_log, get, live_session, make_installer, settings_path, wait_for

AGENT_PHONE = "+919811177788"
OTP = "123456"
TYPED = "9800067890"
WAITING = "Installs when the call ends"
VERIFIED = "[Updater] installer verified — it starts when the call has ended"
LAUNCHING = "[Updater] launching installer:"
OFFER = "A new version is available — v1.4.3"


def inside(node_box, box):
    x, y, w, h = node_box
    bx, by, bw, bh = box
    return bx <= x and by <= y and x + w <= bx + bw and y + h <= by + bh


def run(ui, marker):
    text = open(settings_path(ui), encoding="utf-8").read()
    user_id = re.search(r"^id=(.+)$", text, re.M).group(1).strip()

    def nothing_installed(when):
        if LAUNCHING in ui.log_text() or os.path.exists(marker):
            raise UiError(f"the installer started {when}")
        if ui.program.poll() is not None:
            raise UiError(f"the program quit {when} (exit status {ui.program.returncode})")

    field = ui.wait_node("Number", "text", timeout=40)
    ui.wait_node("From Number", "combo box", timeout=30)
    # The first check, 8 s after start, offers 1.4.3 (before anything is
    # clicked: the banner moves the page down).
    ui.wait_node(OFFER, "label", timeout=40)

    # A call, answered by the customer.
    ui.click(field)
    ui.type_text(TYPED)
    wait_for("the typed number in the field", lambda: ui.text_of(field) == TYPED)
    ui.click(ui.wait_node("Call", "push button"))
    call_id = wait_for("the call's media session at the bridge", lambda: live_session(ui), timeout=30)["call_id"]
    wait_for("the call answered in the program", lambda: "[Call] call ANSWERED" in ui.log_text(), timeout=40)
    ui.wait_node("End", timeout=20)

    # The update, downloaded and verified during the call, waits for it.
    # (At 1100 x 720 with the banner the update card scrolls above Sign out.)
    ui.click(ui.wait_node(AGENT_PHONE, "push button"))
    download = ui.wait_node("Download update", "push button", timeout=20)
    ui.scroll_into_view(download, 130, 620, (627, 400))
    ui.click(download)

    def verified():
        nothing_installed("during the call")
        return VERIFIED in ui.log_text()
    wait_for("the installer downloaded and verified", verified, timeout=30)
    wait_for(f'"{WAITING}" on the card and the banner', lambda: len(ui.find(WAITING, "label")) >= 2, timeout=20)

    # Sign out: the question names the live call. It is in sight without
    # scrolling, also in the window's default size with the banner shown.
    sign_out = ui.wait_node("Sign out", "push button", timeout=20)
    _, y, _, h = ui.extents(sign_out)
    if y < 110 or y + h > 720 - 22:
        raise UiError(f"Sign out is not in sight: rows {y} to {y + h} of the 720 px window")
    ui.click(sign_out)
    dialog = ui.wait_node("Sign out?", "dialog", timeout=20)
    ui.wait_node(pattern=r"^The call with \+?(91)?" + TYPED + r" will end\.$", role="label", timeout=20)
    ui.screenshot("signoutcall-01-question")
    box = ui.extents(dialog)
    confirm = wait_for("the question's Sign out button",
                       lambda: next((n for n in ui.find("Sign out", "push button") if inside(ui.extents(n), box)),
                                    None), timeout=20)
    if live_session(ui) is None:
        raise UiError("the call ended before the sign-out was confirmed")
    state = ui.backend_state()
    mark = max((x.get("seq", 0) for k in ("operations", "refused", "report_log") for x in state.get(k, [])), default=0)
    ui.click(confirm)

    # The call ends at once, as quitting ends it, while the agent is signed in.
    ui.wait_node("Phone number", "text", timeout=30)
    ui.screenshot("signoutcall-02-signed-out")
    wait_for("the end of the call at the bridge", lambda: live_session(ui) is None, timeout=10)
    record = get(f"{ui.base}/sandbox/calls/{call_id}")
    controls = (record.get("media") or {}).get("controls", [])
    if "hangup" not in controls:
        raise UiError(f"the bridge heard no hang-up from the agent: controls {controls}")
    hangups = [o for o in ui.backend_state().get("operations", []) if o.get("operation") == "HangUpCall"]
    if not any(o.get("user") == user_id for o in hangups):
        raise UiError(f"no HangUpCall from the signed-in agent: {hangups}")
    wait_for("the end report of the call",
             lambda: any(r.get("call_id") == call_id and r.get("CallStatus") == "completed"
                         for r in ui.backend_state().get("reports", [])), timeout=20)
    entry = wait_for("the call in the agent's call log",
                     lambda: next((e for e in call_log(ui, user_id) if e.get("id") == call_id), None), timeout=20)
    if entry.get("type") != "outbound" or not entry.get("answered") or TYPED not in entry.get("number", ""):
        raise UiError(f"the call-log entry is wrong: {entry}")

    # The logout ends the session's tokens: it comes after the answers to
    # what the call sent with them, and after the end report.
    def after_mark(key, name=None):
        return [x for x in ui.backend_state().get(key, []) if x.get("seq", 0) > mark
                and (name is None or x.get("operation") == name)]
    logout = wait_for("the logout", lambda: (after_mark("operations", "Logout") or [None])[0], timeout=30)
    for name in ("HangUpCall", "SaveCallData"):
        ops = [o for o in after_mark("operations", name) if o.get("user") == user_id]
        if not ops or any(o.get("answered_seq", 1 << 60) > logout["seq"] for o in ops):
            raise UiError(f"the logout (#{logout['seq']}) did not wait for the answer of {name}: {ops}")
    reports = [r for r in after_mark("report_log") if r.get("call_id") == call_id and r.get("status") == "completed"]
    if not reports or reports[0]["seq"] > logout["seq"]:
        raise UiError(f"the logout (#{logout['seq']}) went before the end report: {reports}")
    if after_mark("refused"):
        raise UiError(f"requests refused after the sign-out: {after_mark('refused')}")
    saved = {}
    for r in get(f"{ui.base}/sandbox/calls/{call_id}").get("call_data", []):
        saved[r["key"]] = r["value"]
    if saved.get("disposition") != "follow_up":
        raise UiError(f"the call was not finished with the default disposition: {saved}")
    withdrawn = "[Updater] signing out before the update installed"
    wait_for("the waiting install withdrawn (or started)",
             lambda: any(t in ui.log_text() for t in (withdrawn, LAUNCHING)) or os.path.exists(marker), timeout=20)
    nothing_installed("at the sign-out")

    # Signed in again (onto the dialer page), the profile page offers the
    # update again, and still nothing was installed.
    uikit.sign_in_by_pointer(ui, AGENT_PHONE[3:], OTP)
    ui.wait_node("Number", "text", timeout=60)
    ui.click(ui.wait_node(AGENT_PHONE, "push button"))
    ui.wait_node("Download update", "push button", timeout=60)
    ui.wait_node(OFFER, "label", timeout=20)
    if ui.find(WAITING, "label"):
        raise UiError("the withdrawn install still says it waits for the call")
    ui.screenshot("signoutcall-03-offered-again")
    nothing_installed("after signing in again")
    uikit.check_no_qml_warnings(ui)
    print(f"call {call_id}: hung up ({controls}), reported and logged at the sign-out; the update was not installed")


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    ice = uikit.call_audio_address()
    if not ice:
        return 1
    with tempfile.TemporaryDirectory(prefix="quorba-installer-") as d:
        installer, marker = make_installer(d)
        args = ["--otp", OTP, "--ring-seconds", "1", "--ice-address", ice,
                "--update-version", "1.4.3", "--installer", installer,
                "--answer-delay", "HangUpCall=2", "--answer-delay", "SaveCallData=1"]
        # A wrap-up that lasts until Done: a sign-out that left one open
        # would show it.
        return uikit.run_test("signoutcall", lambda ui: run(ui, marker), binary, source_dir, out_dir,
                              sandbox_args=args, seed_phone=AGENT_PHONE, seed_settings={"wrapup_seconds": 600})


if __name__ == "__main__":
    sys.exit(main())

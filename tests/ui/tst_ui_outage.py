"""The backend goes away in a live call, through the window: the real program
under Xvfb against the stand-in backend, read through the accessibility
tree (AT-SPI), clicks and keys from xdotool.

A call is answered; the stand-in backend stops (SIGTERM: its media bridge
closes the call's WebRTC peer) and the wrap-up comes. "Callback later" is
picked and the note "line dropped" typed: neither reaches the backend, and
the wrap-up says "Not saved yet — will retry"; Done. The call-log entry
written at Done holds the choice as not saved yet ("unsent"), and the
dialer page's recent calls show the call so from the first, while its save
is still kept. The stand-in
starts again on the same port with the state it had (--state-file,
--secret): the wrap-up arrives there with no further action of the agent's,
within the program's own pauses between tries, and the recent calls no
longer mark the call; the call-log entry holds the choice and no longer
says it is unsent.

Runs inside a private network namespace (tests/e2e/netns-run), as the other
call tests do:

    netns-run dbus-run-session -- /usr/bin/python3 tst_ui_outage.py BINARY SOURCE_DIR OUT_DIR
"""

import os
import re
import sys
import tempfile
import time

import uikit
from uikit import UiError, call_log, get, live_session, settings_path, step, wait_for

AGENT_PHONE = "+919811177744"
OTP = "123456"
NUMBER = "9800099201"
NOTE = "line dropped"
DISPOSITION = ("callback", "Callback later")
WRAPUP_SECONDS = 300
NOT_SAVED = "not saved to the server yet"
# The program's pauses between tries, doubling from 5 s to a minute, and a
# margin for a loaded machine.
RETRY_WITHIN = 75


def user_id_of(ui):
    text = open(settings_path(ui), encoding="utf-8").read()
    return re.search(r"^id=(.+)$", text, re.M).group(1).strip()


def recent_row(ui):
    rows = ui.find(pattern=re.escape(NUMBER), role="push button")
    return rows[0] if rows else None


def run(ui):
    user_id = user_id_of(ui)
    field = ui.wait_node("Number", "text", timeout=40)
    ui.wait_node("From Number", "combo box", timeout=30)
    ui.focus_window()

    step("a call answered by the customer")
    ui.replace_text(field, NUMBER)
    ui.click(ui.wait_node("Call", "push button"))
    session = wait_for("the call's media session at the bridge", lambda: live_session(ui), timeout=40)
    call_id = session["call_id"]
    ui.wait_node("LIVE", "label", timeout=60)
    ui.screenshot("outage-01-live")

    # The update check of the start is over (a check that found the
    # update host away would show a banner of its own).
    wait_for("the start's update check", lambda: "[Updater] current=" in ui.log_text(), timeout=40)
    step("the backend goes away")
    ui.stop_sandbox()
    done = ui.wait_node("Done", "push button", timeout=60)
    chip = ui.wait_node(DISPOSITION[1], "radio button", timeout=20)
    ui.click(chip)
    wait_for(f"{DISPOSITION[1]} picked", lambda: ui.checked(chip), timeout=20)
    note = ui.wait_node("Disposition note", "text", timeout=20)
    ui.click(note)
    ui.type_text(NOTE)
    wait_for("the typed note", lambda: ui.text_of(note) == NOTE)
    ui.wait_node("Not saved yet — will retry", "label", timeout=40)
    ui.screenshot("outage-02-wrapup-not-saved")
    ui.click(done)

    # Read as they are first written and shown, while the save is still
    # kept: the entry written at Done, and the call's row in the recent calls.
    def written():
        return next((e for e in call_log(ui, user_id) if e.get("id") == call_id), None)
    entry = wait_for("the call-log entry written at Done", written, timeout=40)
    if entry.get("disposition") != DISPOSITION[0] or entry.get("dispositionNote") != NOTE \
            or entry.get("unsent") is not True:
        raise UiError(f"the call-log entry written at Done does not hold the wrap-up as unsent: {entry}")
    ui.wait_node("Number", "text", timeout=40)
    row = wait_for("the call in the recent calls", lambda: recent_row(ui), timeout=40)
    if NOT_SAVED not in (row.description or ""):
        raise UiError(f"the call's row in the recent calls does not say it is not saved: {row.description!r}")
    if call_id not in (uikit.ini_value(open(settings_path(ui), encoding="utf-8").read(), "unsent_saves") or ""):
        raise UiError("the call's save is no longer kept (the backend is away)")
    ui.screenshot("outage-03-recent-not-saved")

    step("the backend comes back")
    ui.start_sandbox_again()
    back = time.monotonic()

    def arrived():
        last = {}
        for r in get(f"{ui.base}/sandbox/calls/{call_id}").get("call_data", []):
            last[r["key"]] = r["value"]
        return last if last.get("disposition") == DISPOSITION[0] and last.get("disposition_note") == NOTE else None
    wait_for("the wrap-up at the backend", arrived, timeout=RETRY_WITHIN * uikit.DEADLINE_SCALE)
    took = time.monotonic() - back

    def cleared():
        row = recent_row(ui)
        return row is not None and NOT_SAVED not in (row.description or "")
    wait_for("the call's mark gone from the recent calls", cleared, timeout=30)
    entry = next((e for e in call_log(ui, user_id) if e.get("id") == call_id), None)
    if not entry or "unsent" in entry or entry.get("disposition") != DISPOSITION[0]:
        raise UiError(f"the call-log entry still says unsent, or lost its wrap-up: {entry}")
    if "got no answer from the backend" not in ui.log_text():
        raise UiError("the log does not say a save got no answer")
    ui.screenshot("outage-04-saved")
    uikit.check_no_qml_warnings(ui)
    print(f"the wrap-up reached the backend {took:.1f} s after it came back")


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    ice = uikit.call_audio_address()
    if not ice:
        return 1
    state = os.path.join(tempfile.mkdtemp(prefix="quorba-outage-"), "state.pickle")
    args = ["--otp", OTP, "--ring-seconds", "1", "--ice-address", ice, "--state-file", state,
            "--secret", "5a" * 32]
    return uikit.run_test("outage", run, binary, source_dir, out_dir, sandbox_args=args, seed_phone=AGENT_PHONE,
                          seed_settings={"wrapup_seconds": WRAPUP_SECONDS, "presence_mode": "dnd"},
                          size=(1280, 800))


if __name__ == "__main__":
    sys.exit(main())

"""A call ended before the backend has named it, through the window: the real
program under Xvfb against the stand-in backend, read through the
accessibility tree (AT-SPI), with clicks and keys from xdotool. The stand-in
holds its answer to the call's creation until the test releases it.

chosen: Call, then End before the backend has answered: the wrap-up shows
   as for any call, its countdown running from the wrap-up's length (it does
   not close by itself). "Wrong number" is picked and a note typed; Done
   brings the dialer page back while nothing has been saved (the call has no
   id yet). Once the backend names the call, it is hung up, the backend
   holds the chosen disposition and the note, and the agent's call log holds
   the call as not answered, with that disposition and note.
default: the same with nothing touched in the wrap-up: once the call is
   named the backend holds the catalogue's default disposition.
answered: a call the customer answers (its creation released at once),
   ended by End: the media hang-up and HangUpCall both end it, and the log
   says the hang-up ended the carrier leg (no "affected 0 rows" warning).

Runs inside a private network namespace (tests/e2e/netns-run), as the other
call tests do:

    netns-run dbus-run-session -- /usr/bin/python3 tst_ui_earlyend.py BINARY SOURCE_DIR OUT_DIR
"""

import re
import sys

import uikit
from uikit import UiError, call_log, get, live_session, post, settings_path, step, wait_for

AGENT_PHONE = "+919811177733"
OTP = "123456"
NUMBERS = {"chosen": "9800099101", "default": "9800099102", "answered": "9800099103"}
NOTE = "wrong person answered"
DEFAULT_DISPOSITION = "follow_up"   # the stand-in catalogue's default
WRAPUP_SECONDS = 120


def user_id_of(ui):
    text = open(settings_path(ui), encoding="utf-8").read()
    return re.search(r"^id=(.+)$", text, re.M).group(1).strip()


def operations(ui, name):
    return [o for o in ui.backend_state().get("operations", []) if o.get("operation") == name]


def call_data(ui, call_id):
    """The call's saved data at the backend, the last value of each key."""
    last = {}
    for r in get(f"{ui.base}/sandbox/calls/{call_id}").get("call_data", []):
        last[r["key"]] = r["value"]
    return last


def seconds_left(ui):
    """The wrap-up's countdown in seconds, when it shows."""
    shown = ui.find(pattern=r"^\d+s left$", role="label")
    return int(shown[0].name[:-len("s left")]) if shown else None


def end_before_the_name(ui, number, chosen):
    """Places a call to `number`, ends it before the backend has named it,
    fills in the wrap-up (the disposition `chosen` and NOTE, or nothing) and
    finishes it with Done. Returns the call's id, released afterwards."""
    field = ui.wait_node("Number", "text", timeout=40)
    ui.wait_node("From Number", "combo box", timeout=30)
    ui.replace_text(field, number)
    made = len(operations(ui, "MakeDirectCall"))
    saves = len(operations(ui, "SaveCallData"))
    ui.click(ui.wait_node("Call", "push button"))
    wait_for("the call's creation at the backend (its answer held)",
             lambda: len(operations(ui, "MakeDirectCall")) > made, timeout=30)
    ui.click(ui.wait_node("End", "push button", timeout=20))

    done = ui.wait_node("Done", "push button", timeout=30)
    first = wait_for("the wrap-up's countdown", lambda: seconds_left(ui), timeout=20)
    if first < WRAPUP_SECONDS - 10:
        raise UiError(f"the wrap-up of a call without an id counts down from {first}s, not {WRAPUP_SECONDS}s")
    ui.screenshot("earlyend-01-wrapup")
    # The wrap-up stays and counts down (it used to close by itself at once).
    wait_for("the countdown running on", lambda: (seconds_left(ui) or first) <= first - 2, timeout=30)
    if chosen:
        chip = ui.wait_node(chosen, "radio button", timeout=20)
        ui.click(chip)
        wait_for(f"{chosen} picked", lambda: ui.checked(chip), timeout=20)
        note = ui.wait_node("Disposition note", "text", timeout=20)
        ui.click(note)
        ui.type_text(NOTE)
        wait_for("the typed note", lambda: ui.text_of(note) == NOTE)
    if not ui.find("Done", "push button"):
        raise UiError("the wrap-up closed by itself")
    if len(operations(ui, "SaveCallData")) != saves:
        raise UiError("something was saved for a call the backend has not named")
    ui.screenshot("earlyend-02-filled-in")
    ui.click(done)
    ui.wait_node("Number", "text", timeout=40)

    released = post(f"{ui.base}/sandbox/answers/release").get("released", [])
    call_id = next((r["QuorbavinthCreateDirectCall"]["call_id"] for r in released
                    if "QuorbavinthCreateDirectCall" in r), None)
    if not call_id:
        raise UiError(f"no held call creation to release: {released}")
    return call_id


def check_recorded(ui, user_id, call_id, number, disposition, note):
    def saved():
        d = call_data(ui, call_id)
        return d if d.get("disposition") == disposition and d.get("disposition_note", "") == note else None
    wait_for(f"the wrap-up ({disposition}, {note!r}) saved with the call once it is named", saved, timeout=30)
    wait_for("the call hung up", lambda: get(f"{ui.base}/sandbox/calls/{call_id}").get("call_status") == "cancelled",
             timeout=30)
    entry = wait_for("the call in the agent's call log",
                     lambda: next((e for e in call_log(ui, user_id) if e.get("id") == call_id), None), timeout=20)
    if (entry.get("status") != "no-answer" or entry.get("answered") or number not in entry.get("number", "")
            or entry.get("disposition") != disposition or entry.get("dispositionNote", "") != note):
        raise UiError(f"the call-log entry is wrong: {entry}")


def answered_and_ended(ui):
    field = ui.wait_node("Number", "text", timeout=40)
    ui.replace_text(field, NUMBERS["answered"])
    made = len(operations(ui, "MakeDirectCall"))
    hangups = len(operations(ui, "HangUpCall"))
    ui.click(ui.wait_node("Call", "push button"))
    wait_for("the call's creation at the backend", lambda: len(operations(ui, "MakeDirectCall")) > made, timeout=30)
    post(f"{ui.base}/sandbox/answers/release")
    session = wait_for("the call's media session at the bridge", lambda: live_session(ui), timeout=40)
    ui.wait_node("LIVE", "label", timeout=60)
    ui.click(ui.wait_node("End", "push button", timeout=20))
    wait_for("HangUpCall answered", lambda: any("answered_seq" in o for o in operations(ui, "HangUpCall")[hangups:]),
             timeout=30)
    call_id = session["call_id"]

    def read():
        return next((l for l in ui.log_text().splitlines() if "[Dialer] hangUpCall" in l and call_id in l), None)
    line = wait_for("the hang-up's answer in the log", read, timeout=20)
    if "hangUpCall OK for" not in line:
        raise UiError(f"the hang-up of the call was not read as ending it: {line}")
    ui.click(ui.wait_node("Done", "push button", timeout=30))
    ui.wait_node("Number", "text", timeout=40)


def run(ui):
    user_id = user_id_of(ui)
    ui.wait_node("Number", "text", timeout=40)
    ui.wait_node("From Number", "combo box", timeout=30)
    ui.focus_window()
    step("End before the call is named: the wrap-up chosen is saved once it is")
    call_id = end_before_the_name(ui, NUMBERS["chosen"], "Wrong number")
    check_recorded(ui, user_id, call_id, NUMBERS["chosen"], "wrong_number", NOTE)
    step("End before the call is named, nothing chosen: the default once it is named")
    call_id = end_before_the_name(ui, NUMBERS["default"], None)
    check_recorded(ui, user_id, call_id, NUMBERS["default"], DEFAULT_DISPOSITION, "")
    step("an answered call ended by End: its hang-up reads as ending it")
    answered_and_ended(ui)
    uikit.check_no_qml_warnings(ui)


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    ice = uikit.call_audio_address()
    if not ice:
        return 1
    args = ["--otp", OTP, "--ring-seconds", "1", "--ice-address", ice, "--answer-delay", "MakeDirectCall=60"]
    return uikit.run_test("earlyend", run, binary, source_dir, out_dir, sandbox_args=args, seed_phone=AGENT_PHONE,
                          seed_settings={"wrapup_seconds": WRAPUP_SECONDS, "presence_mode": "dnd"},
                          size=(1280, 800))


if __name__ == "__main__":
    sys.exit(main())

"""The call's record at the session's edges, through the window: the real
program under Xvfb against the stand-in backend, read through the
accessibility tree (AT-SPI), with keys and clicks from xdotool.

renewal: the session is renewed every 10 s (QUORBAVINTH_RENEWAL_SECONDS) and
   the stand-in answers a renewal's permissions 1.5 s late. Through a renewal
   the dialer page stays on screen with the typed number and the keys in its
   number field; through the next one the open caller-line list stays open.
profile: the customer hangs up a live call while the profile page is shown:
   the view leaves the profile page for the wrap-up, whose heading has the
   keys, and its countdown shows.
quit: in the wrap-up of a call the customer ended, a note is being typed
   (the field still has the keys) when the program is told to quit (SIGTERM):
   the backend holds the note with the default disposition, as Done would
   have saved it, and the call is in the agent's call log.
wrapup: in the wrap-up of a call the customer ended, a note is typed and no
   disposition picked; Sign out on the profile page says the wrap-up will be
   saved. The backend holds the note with the default disposition, saved
   (and answered, 1 s late) before the logout, which ends the session's
   tokens: nothing is refused. Signed in again, the window opens on the
   dialer page with the keys in the number field.
creating: Sign out while the backend has not yet answered the call's
   creation (held until the test releases it): the sign-out waits for it;
   the call it names is hung up by the signed-in agent before the logout,
   and the agent's call log holds it as not answered.

After the three paths the arguments may name the steps to run (renewal,
profile, quit, wrapup, creating), all of them by default. Runs inside a private
network namespace (tests/e2e/netns-run), where WebRTC has a non-loopback
address to use:

    netns-run dbus-run-session -- /usr/bin/python3 tst_ui_sessionedges.py BINARY SOURCE_DIR OUT_DIR [STEP...]
"""

import os
import re
import sys

import uikit
from uikit import UiError, call_log, get, live_session, post, settings_path, step, wait_for

AGENT_PHONE = "+919811188899"
OTP = "123456"
TYPED = "9800088123"
NUMBERS = {"profile": "9800088201", "wrapup": "9800088202", "creating": "9800088203", "quit": "9800088204"}
NOTE = "wants a demo Friday"
DEFAULT_DISPOSITION = "follow_up"   # the stand-in catalogue's default
RENEWAL_SECONDS = 10
TICK = "[App] refresh tick"
AVAILABILITY_OK = "[Availability] fetch OK"
LATE_PERMISSIONS = "permissions of a renewal: answered in"
STEPS = ("renewal", "profile", "quit", "wrapup", "creating")


def user_id_of(ui):
    text = open(settings_path(ui), encoding="utf-8").read()
    return re.search(r"^id=(.+)$", text, re.M).group(1).strip()


def operations(ui, name, user=None, after=0):
    return [o for o in ui.backend_state().get("operations", [])
            if o.get("operation") == name and o.get("seq", 0) > after and (user is None or o.get("user") == user)]


def last_seq(ui):
    """The stand-in's running sequence number so far."""
    s = ui.backend_state()
    seqs = [x.get("seq", 0) for key in ("operations", "refused", "report_log") for x in s.get(key, [])]
    return max(seqs, default=0)


def held_creations(ui):
    return "--answer-delay" in ui.sandbox_args and "MakeDirectCall=60" in ui.sandbox_args


def call_data(ui, call_id):
    """The call's saved data at the backend, the last value of each key."""
    last = {}
    for r in get(f"{ui.base}/sandbox/calls/{call_id}").get("call_data", []):
        last[r["key"]] = r["value"]
    return last


def keys_in(ui, node_name, role):
    n = ui.focused()
    return n if n is not None and n.name == node_name and n.getRoleName() == role else None


def wrapup_heading(ui):
    """The wrap-up's heading with the keys on it, once it has them."""
    n = ui.focused()
    return n if n is not None and n.getRoleName() == "heading" and ui.find("Done", "push button") else None


def place_call(ui, number):
    """Calls number from the dialer page; returns the call's id once the
    customer has answered."""
    field = ui.wait_node("Number", "text", timeout=40)
    ui.wait_node("From Number", "combo box", timeout=30)
    ui.replace_text(field, number)
    made = len(operations(ui, "MakeDirectCall"))
    ui.click(ui.wait_node("Call", "push button"))
    if held_creations(ui):
        wait_for("the call's creation at the backend", lambda: len(operations(ui, "MakeDirectCall")) > made,
                 timeout=30)
        post(f"{ui.base}/sandbox/answers/release")
    session = wait_for("the call's media session at the bridge", lambda: live_session(ui), timeout=40)
    ui.wait_node("LIVE", "label", timeout=60)
    return session["call_id"]


def open_profile(ui):
    ui.click(ui.wait_node(AGENT_PHONE, "push button"))
    return ui.wait_node("Sign out", "push button", timeout=20)


def confirm_sign_out(ui, sign_out, question):
    """Sign out on the profile page, the question read, then confirmed."""
    ui.click(sign_out)
    dialog = ui.wait_node("Sign out?", "dialog", timeout=20)
    ui.wait_node(pattern=question, role="label", timeout=20)
    x, y, w, h = ui.extents(dialog)

    def inside(n):
        nx, ny, nw, nh = ui.extents(n)
        return x <= nx and y <= ny and nx + nw <= x + w and ny + nh <= y + h
    confirm = wait_for("the question's Sign out button",
                       lambda: next((n for n in ui.find("Sign out", "push button") if inside(n)), None), timeout=20)
    ui.click(confirm)


def logout_after(ui, mark, what, user_id):
    """The logout after `mark`: every answer of the agent's operations named
    in `what` came before it, and no request was refused after `mark`."""
    logout = wait_for("the logout", lambda: (operations(ui, "Logout", after=mark) or [None])[0], timeout=30)
    for name in what:
        ops = operations(ui, name, user_id, after=mark)
        if not ops:
            raise UiError(f"no {name} of the agent at the sign-out")
        late = [o for o in ops if o.get("answered_seq", 1 << 60) > logout["seq"]]
        if late:
            raise UiError(f"the logout (#{logout['seq']}) went before the answer of {name}: {late}")
    refused = [r for r in ui.backend_state().get("refused", []) if r.get("seq", 0) > mark]
    if refused:
        raise UiError(f"requests refused after the sign-out: {refused}")
    return logout


# -- renewal --------------------------------------------------------------------
def through_a_renewal(ui, what, holds):
    """Waits for the next renewal's availability answer (late, as the stand-in
    gives it) while `holds()` stays true all the way."""
    start = len(ui.log_text())
    late = ui.backend_log_text().count(LATE_PERMISSIONS)

    def answered():
        try:
            ok = holds()
        except Exception:
            ok = False
        if not ok:
            raise UiError(f"{what} went from the screen during the renewal")
        log = ui.log_text()[start:]
        i = log.find(TICK)
        return i >= 0 and AVAILABILITY_OK in log[i:]
    wait_for(f"a renewal with {what} on screen", answered, timeout=RENEWAL_SECONDS + 40, interval=0.05)
    if ui.backend_log_text().count(LATE_PERMISSIONS) <= late:
        raise UiError("the renewal's permissions were not answered late: the test saw no gap")


def renewal_keeps_the_pages(ui):
    field = ui.wait_node("Number", "text", timeout=40)
    combo = ui.wait_node("From Number", "combo box", timeout=30)
    ui.replace_text(field, TYPED)
    wait_for("the keys in the number field", lambda: keys_in(ui, "Number", "text"), timeout=20)
    through_a_renewal(ui, "the number field", lambda: ui.showing(field) and ui.text_of(field) == TYPED)
    if not keys_in(ui, "Number", "text") or ui.text_of(field) != TYPED:
        raise UiError(f"after the renewal the keys are on {ui.describe(ui.focused())}, "
                      f"the field holds {ui.text_of(field)!r}")
    ui.screenshot("sessionedges-01-after-renewal")

    ui.click(combo)
    lines = wait_for("the caller lines in the drop-down", lambda: [
        n for n in ui.find(role="list item") if re.fullmatch(r"\+[\d ]+", n.name or "")], timeout=20)
    through_a_renewal(ui, "the open caller-line list", lambda: all(ui.showing(n) for n in lines))
    ui.screenshot("sessionedges-02-list-after-renewal")
    ui.key("Escape")
    wait_for("the list closed", lambda: not any(ui.showing(n) for n in lines), timeout=20)
    if ui.text_of(field) != TYPED:
        raise UiError(f"the field holds {ui.text_of(field)!r} after the renewals, not {TYPED!r}")


# -- profile --------------------------------------------------------------------
def call_ends_under_profile(ui):
    call_id = place_call(ui, NUMBERS["profile"])
    open_profile(ui)
    post(f"{ui.base}/sandbox/calls/{call_id}/hangup")
    heading = wait_for("the keys on the wrap-up's heading", lambda: wrapup_heading(ui), timeout=30)
    if heading.name != "Customer disconnected":
        raise UiError(f"the keys are on {ui.describe(heading)}, not the wrap-up's heading")
    if ui.find("Sign out", "push button"):
        raise UiError("the profile page is still shown over the wrap-up")
    ui.wait_node(pattern=r"^\d+s left$", role="label", timeout=10)
    ui.screenshot("sessionedges-03-wrapup-brought-forward")
    if "disposition" in call_data(ui, call_id):
        raise UiError(f"a disposition was saved before the agent finished: {call_data(ui, call_id)}")
    ui.click(ui.wait_node("Done", "push button"))
    ui.wait_node("Number", "text", timeout=40)


def wrapup_with_a_note(ui, number):
    """A call to `number` that the customer ends; in its wrap-up the agent
    types NOTE and picks no disposition. Returns the call's id."""
    call_id = place_call(ui, number)
    post(f"{ui.base}/sandbox/calls/{call_id}/hangup")
    wait_for("the keys on the wrap-up's heading", lambda: wrapup_heading(ui), timeout=30)
    note = ui.wait_node("Disposition note", "text", timeout=20)
    ui.click(note)
    ui.type_text(NOTE)
    wait_for("the typed note", lambda: ui.text_of(note) == NOTE)
    return call_id


# -- quit -----------------------------------------------------------------------
def wrapup_saved_at_quit(ui, user_id):
    call_id = wrapup_with_a_note(ui, NUMBERS["quit"])
    if not keys_in(ui, "Disposition note", "text"):
        raise UiError(f"the keys are on {ui.describe(ui.focused())}, not in the note being typed")
    ui.restart_program()
    saved = call_data(ui, call_id)
    if saved.get("disposition") != DEFAULT_DISPOSITION or saved.get("disposition_note") != NOTE:
        raise UiError(f"the wrap-up was not saved as Done saves it at the quit: the backend holds {saved}")
    if not any(e.get("id") == call_id for e in call_log(ui, user_id)):
        raise UiError("the call is not in the agent's call log after the quit")
    ui.wait_node("Number", "text", timeout=60)
    ui.wait_node("From Number", "combo box", timeout=30)
    ui.focus_window()


# -- wrapup ---------------------------------------------------------------------
def wrapup_saved_at_sign_out(ui, user_id):
    call_id = wrapup_with_a_note(ui, NUMBERS["wrapup"])
    sign_out = open_profile(ui)
    mark = last_seq(ui)
    confirm_sign_out(ui, sign_out,
                     r"^The wrap-up of the call with \+?(91)?" + NUMBERS["wrapup"] + r" will be saved\.$")
    ui.wait_node("Phone number", "text", timeout=40)
    ui.screenshot("sessionedges-04-signed-out")
    logout_after(ui, mark, ("SaveCallData",), user_id)
    saved = call_data(ui, call_id)
    if saved.get("disposition") != DEFAULT_DISPOSITION or saved.get("disposition_note") != NOTE:
        raise UiError(f"the wrap-up was not saved as Done saves it: the backend holds {saved}")
    entry = next((e for e in call_log(ui, user_id) if e.get("id") == call_id), None)
    if entry is None:
        raise UiError("the call is not in the agent's call log")

    # Signed in again: the dialer page, the keys in its number field.
    uikit.sign_in_by_pointer(ui, AGENT_PHONE[3:], OTP)
    field = ui.wait_node("Number", "text", timeout=60)
    wait_for("the keys in the number field", lambda: keys_in(ui, "Number", "text"), timeout=20)
    # The last number shows selected: a typed key takes its place.
    ui.type_text("5")
    wait_for("the typed 5 in the number field", lambda: ui.text_of(field) == "5", timeout=20)
    ui.screenshot("sessionedges-05-signed-in-again")


# -- creating -------------------------------------------------------------------
def call_being_created_at_sign_out(ui, user_id):
    field = ui.wait_node("Number", "text", timeout=40)
    ui.wait_node("From Number", "combo box", timeout=30)
    ui.replace_text(field, NUMBERS["creating"])
    made = len(operations(ui, "MakeDirectCall"))
    ui.click(ui.wait_node("Call", "push button"))
    wait_for("the call's creation at the backend (its answer held)",
             lambda: len(operations(ui, "MakeDirectCall")) > made, timeout=30)
    sign_out = open_profile(ui)
    mark = last_seq(ui)
    confirm_sign_out(ui, sign_out, r"^The call with \+?(91)?" + NUMBERS["creating"] + r" will end\.$")
    wait_for("the sign-out waiting for the call's creation",
             lambda: "[Call] the session ends while the call is being created" in ui.log_text(), timeout=20)
    if operations(ui, "Logout", after=mark):
        raise UiError("the logout went before the backend had answered the call's creation")
    released = post(f"{ui.base}/sandbox/answers/release").get("released", [])
    call_id = next((r["QuorbavinthCreateDirectCall"]["call_id"] for r in released
                    if "QuorbavinthCreateDirectCall" in r), None)
    if not call_id:
        raise UiError(f"no held call creation to release: {released}")
    ui.wait_node("Phone number", "text", timeout=40)
    ui.screenshot("sessionedges-06-signed-out-while-creating")
    logout_after(ui, mark, ("HangUpCall",), user_id)
    call = get(f"{ui.base}/sandbox/calls/{call_id}")
    if call.get("call_status") != "cancelled" or call.get("hang_up_source") not in (None, "agent"):
        raise UiError(f"the call was not hung up by the agent: {call.get('call_status')}, "
                      f"{call.get('hang_up_source')}")
    entry = wait_for("the call in the agent's call log",
                     lambda: next((e for e in call_log(ui, user_id) if e.get("id") == call_id), None), timeout=20)
    if entry.get("status") != "no-answer" or entry.get("answered") or NUMBERS["creating"] not in entry.get("number", ""):
        raise UiError(f"the call-log entry is wrong: {entry}")
    if live_session(ui):
        raise UiError("a media session was opened for the call nobody was on")


def run(ui, steps):
    user_id = user_id_of(ui)
    ui.wait_node("Number", "text", timeout=40)
    ui.wait_node("From Number", "combo box", timeout=30)
    ui.focus_window()
    if "renewal" in steps:
        step("a renewal keeps the dialer page and an open list")
        renewal_keeps_the_pages(ui)
    if "profile" in steps:
        step("a call that ends under the profile page brings its wrap-up forward")
        call_ends_under_profile(ui)
    if "quit" in steps:
        step("a wrap-up open at a quit is saved")
        wrapup_saved_at_quit(ui, user_id)
    if "wrapup" in steps:
        step("a wrap-up open at the sign-out is saved before the logout")
        wrapup_saved_at_sign_out(ui, user_id)
    if "creating" in steps:
        step("a sign-out while the call is being created")
        call_being_created_at_sign_out(ui, user_id)
    uikit.check_no_qml_warnings(ui)


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    steps = sys.argv[4:] or list(STEPS)
    unknown = [s for s in steps if s not in STEPS]
    if unknown:
        print(f"FAIL: unknown steps {unknown}; the steps are {', '.join(STEPS)}")
        return 1
    ice = uikit.call_audio_address()
    if not ice:
        return 1
    args = ["--otp", OTP, "--ring-seconds", "1", "--ice-address", ice,
            # What comes to the backend at the sign-out is answered late: the
            # logout must wait for it.
            "--answer-delay", "SaveCallData=1", "--answer-delay", "HangUpCall=2"]
    if "creating" in steps:
        args += ["--answer-delay", "MakeDirectCall=60"]
    if "renewal" in steps:
        args += ["--renewal-permissions-delay", "1.5"]
        os.environ["QUORBAVINTH_RENEWAL_SECONDS"] = str(RENEWAL_SECONDS)
    # A wrap-up that lasts until Done or the sign-out.
    return uikit.run_test("sessionedges", lambda ui: run(ui, steps), binary, source_dir, out_dir,
                          sandbox_args=args, seed_phone=AGENT_PHONE, seed_settings={"wrapup_seconds": 600},
                          size=(1280, 800))


if __name__ == "__main__":
    sys.exit(main())

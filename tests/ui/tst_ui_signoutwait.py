"""Signing out or quitting while the call is not settled, through the real
program under Xvfb against the stand-in backend, read through the
accessibility tree (AT-SPI), with keys and clicks from xdotool.

late: the backend takes the call's creation and names the call only 8 s
   after the agent confirmed Sign out. At once the window says "Signing
   out…" and "Ending the call…", and the settings file holds no session
   tokens any more. No logout goes before the call is named; then the call
   is hung up by the agent who placed it (nothing refused), the logout
   follows the hang-up's answer, the call is in the agent's call log as
   not answered, and the sign-in screen comes.
silent: in a live call the network starts taking requests and never
   answering; Sign out shows "Signing out…" at once and the sign-in screen
   comes within the sign-out's stated bound (10 s), the logout asked for.
quitcreating: the program is told to quit (SIGTERM) while the backend has
   not yet named the call (it does 3 s later): its window goes at once, the
   program waits for the call's name, hangs the call up as the agent,
   records it and ends;
   started again, the agent is still signed in.
quitwait: the program is told to quit (SIGTERM) one moment into a
   sign-out's wait for the call's name (named 3 s after the quit): the
   call, once named, is hung up
   and recorded, the logout follows, the settings file holds no session,
   and started again the program asks for a sign-in.

After the three paths the arguments may name the steps to run (late, silent,
quitcreating, quitwait), all of them by default. Runs inside a private
network namespace (tests/e2e/netns-run), where WebRTC has a non-loopback
address to use:

    netns-run dbus-run-session -- /usr/bin/python3 tst_ui_signoutwait.py BINARY SOURCE_DIR OUT_DIR [STEP...]
"""

import re
import signal
import sys
import time

import uikit
from uikit import UiError, call_log, get, ini_value, live_session, post, settings_path, step, wait_for

AGENT_PHONE = "+919811199900"
OTP = "123456"
NUMBERS = {"late": "9800099301", "silent": "9800099302", "quitcreating": "9800099303", "quitwait": "9800099304"}
STEPS = ("late", "silent", "quitcreating", "quitwait")
SIGNING_OUT = "Signing out…"
ENDING = "Ending the call…"
LATE_SECONDS = 8          # the backend names the call this long after the sign-out
QUIT_ANSWER_SECONDS = 3   # ... and this long after a quit
SIGN_OUT_BOUND = 10       # the sign-out's stated bound once the call is settled
LOGOUT_GIVEN_UP = "[Auth] logout not answered within 5000 ms"
QUIT_WAITS = "[App] quitting waits for the backend to name the call being created"


def user_id_of(ui):
    text = open(settings_path(ui), encoding="utf-8").read()
    return re.search(r"^id=(.+)$", text, re.M).group(1).strip()


def stored_session(ui):
    """The session tokens the settings file holds (None for each it lacks)."""
    text = open(settings_path(ui), encoding="utf-8").read()
    section = re.search(r"^\[auth\]\n(.*?)(?=^\[|\Z)", text, re.M | re.S)
    body = section.group(1) if section else ""
    return ini_value(body, "auth_token"), ini_value(body, "refresh_token")


def operations(ui, name, user=None, after=0):
    return [o for o in ui.backend_state().get("operations", [])
            if o.get("operation") == name and o.get("seq", 0) > after and (user is None or o.get("user") == user)]


def last_seq(ui):
    s = ui.backend_state()
    seqs = [x.get("seq", 0) for key in ("operations", "refused", "report_log", "unanswered") for x in s.get(key, [])]
    return max(seqs, default=0)


def dial_held(ui, number):
    """Calls number from the dialer page; returns once the backend has taken
    the call's creation (its answer held until the test releases it)."""
    field = ui.wait_node("Number", "text", timeout=40)
    ui.wait_node("From Number", "combo box", timeout=30)
    ui.replace_text(field, number)
    made = len(operations(ui, "MakeDirectCall"))
    ui.click(ui.wait_node("Call", "push button"))
    wait_for("the call's creation at the backend (its answer held)",
             lambda: len(operations(ui, "MakeDirectCall")) > made, timeout=30)


def release_creation(ui):
    """The held answer of the call's creation, sent now; returns the call's id."""
    released = post(f"{ui.base}/sandbox/answers/release").get("released", [])
    call_id = next((r["QuorbavinthCreateDirectCall"]["call_id"] for r in released
                    if "QuorbavinthCreateDirectCall" in r), None)
    if not call_id:
        raise UiError(f"no held call creation to release: {released}")
    return call_id


def place_call(ui, number):
    """A call to number that the customer answers; returns its id."""
    dial_held(ui, number)
    release_creation(ui)
    session = wait_for("the call's media session at the bridge", lambda: live_session(ui), timeout=40)
    ui.wait_node("LIVE", "label", timeout=60)
    return session["call_id"]


def confirm_sign_out(ui, number):
    """Sign out on the profile page, the question naming the call, confirmed."""
    ui.click(ui.wait_node(AGENT_PHONE, "push button"))
    ui.click(ui.wait_node("Sign out", "push button", timeout=20))
    dialog = ui.wait_node("Sign out?", "dialog", timeout=20)
    ui.wait_node(pattern=r"^The call with \+?(91)?" + number + r" will end\.$", role="label", timeout=20)
    x, y, w, h = ui.extents(dialog)

    def inside(n):
        nx, ny, nw, nh = ui.extents(n)
        return x <= nx and y <= ny and nx + nw <= x + w and ny + nh <= y + h
    confirm = wait_for("the question's Sign out button",
                       lambda: next((n for n in ui.find("Sign out", "push button") if inside(n)), None), timeout=20)
    ui.click(confirm)


def signing_out_shown(ui):
    """The window says at once that it signs out; the settings file has
    forgotten the session's tokens."""
    ui.wait_node(SIGNING_OUT, "label", timeout=5)
    wait_for("the session's tokens gone from the settings file", lambda: stored_session(ui) == (None, None),
             timeout=5)


def hung_up_as_the_agent(ui, call_id, user_id, mark):
    """The call was hung up by the agent who placed it, the logout after the
    answer to that, nothing refused; the call is in the call log."""
    logout = wait_for("the logout", lambda: (operations(ui, "Logout", after=mark) or [None])[0], timeout=30)
    hangups = [o for o in operations(ui, "HangUpCall", user_id, after=mark) if o.get("client_id") == user_id]
    if not hangups:
        raise UiError(f"no HangUpCall from the agent: {operations(ui, 'HangUpCall', after=mark)}")
    if any(o.get("answered_seq", 1 << 60) > logout["seq"] for o in hangups):
        raise UiError(f"the logout (#{logout['seq']}) went before the hang-up's answer: {hangups}")
    refused = [r for r in ui.backend_state().get("refused", []) if r.get("seq", 0) > mark]
    if refused:
        raise UiError(f"requests refused at the sign-out: {refused}")
    call = get(f"{ui.base}/sandbox/calls/{call_id}")
    if call.get("call_status") != "cancelled":
        raise UiError(f"the call was not hung up: {call.get('call_status')}")
    entry = wait_for("the call in the agent's call log",
                     lambda: next((e for e in call_log(ui, user_id) if e.get("id") == call_id), None), timeout=20)
    if entry.get("answered") or entry.get("status") != "no-answer":
        raise UiError(f"the call-log entry is wrong: {entry}")


def answer_after_the_quit(ui, quit_at):
    """The backend names the call QUIT_ANSWER_SECONDS after the quit, longer
    than the quit's grace for the call's last requests: until then the
    program must still be there, waiting."""
    def named_late():
        if ui.program.poll() is not None:
            raise UiError(f"the program ended (status {ui.program.returncode}) before the backend named the call")
        return time.monotonic() - quit_at >= QUIT_ANSWER_SECONDS
    wait_for("the backend's late answer", named_late, timeout=QUIT_ANSWER_SECONDS + 20, interval=0.2)


def visible_windows(ui):
    return ui._xdotool_out("search", "--onlyvisible", "--pid", ui.program.pid)


# -- late -----------------------------------------------------------------------
def named_after_the_wait(ui, user_id):
    dial_held(ui, NUMBERS["late"])
    mark = last_seq(ui)
    confirm_sign_out(ui, NUMBERS["late"])
    confirmed = time.monotonic()
    signing_out_shown(ui)
    ui.wait_node(ENDING, "label", timeout=5)
    ui.screenshot("signoutwait-01-ending-the-call")

    # The backend names the call 8 s after the confirmation; until then no
    # logout may go, and the window still says what it finishes.
    def named_late():
        if operations(ui, "Logout", after=mark):
            raise UiError("the logout went before the backend had named the call")
        return time.monotonic() - confirmed >= LATE_SECONDS
    wait_for("the backend's late answer", named_late, timeout=LATE_SECONDS + 20, interval=0.2)
    if not ui.find(SIGNING_OUT, "label"):
        raise UiError("the window no longer says it signs out while it waits for the call")
    call_id = release_creation(ui)
    ui.wait_node("Phone number", "text", timeout=40)
    hung_up_as_the_agent(ui, call_id, user_id, mark)
    if live_session(ui):
        raise UiError("a media session was opened for the call nobody was on")


# -- silent ---------------------------------------------------------------------
def silent_network(ui):
    call_id = place_call(ui, NUMBERS["silent"])
    mark = last_seq(ui)
    post(f"{ui.base}/sandbox/network", {"silent": True})
    try:
        confirm_sign_out(ui, NUMBERS["silent"])
        confirmed = time.monotonic()
        signing_out_shown(ui)
        ui.screenshot("signoutwait-02-silent-network")
        ui.wait_node("Phone number", "text", timeout=SIGN_OUT_BOUND + 30)
        took = time.monotonic() - confirmed
        unanswered = {u["operation"] for u in ui.backend_state().get("unanswered", []) if u.get("seq", 0) > mark}
    finally:
        post(f"{ui.base}/sandbox/network", {"silent": False})
    # The bound, plus what reading the window through the tree takes.
    if took > SIGN_OUT_BOUND + 4:
        raise UiError(f"the sign-in screen came {took:.1f} s after the confirmation")
    if "HangUpCall" not in unanswered:
        raise UiError(f"the hang-up was not sent: {sorted(unanswered)}")
    # The logout may wait in the program's own queue behind the requests the
    # network holds (six to a host): it was asked for and given up on.
    if LOGOUT_GIVEN_UP not in ui.log_text():
        raise UiError("the sign-out did not ask for the logout")
    ui.notes.append(f"on a silent network the sign-in screen came {took:.1f} s after Sign out (call {call_id})")


# -- quitcreating ---------------------------------------------------------------
def quit_while_creating(ui, user_id):
    dial_held(ui, NUMBERS["quitcreating"])
    mark = last_seq(ui)
    quit_at = time.monotonic()
    ui.program.send_signal(signal.SIGTERM)
    wait_for("the quit waiting for the call's name", lambda: QUIT_WAITS in ui.log_text(), timeout=20)
    wait_for("the window gone", lambda: not visible_windows(ui), timeout=10)
    answer_after_the_quit(ui, quit_at)
    call_id = release_creation(ui)
    ui.program.wait(timeout=30)
    hangups = [o for o in operations(ui, "HangUpCall", user_id, after=mark) if o.get("client_id") == user_id]
    if not hangups or any("answered_seq" not in o for o in hangups):
        raise UiError(f"the call was not hung up by the agent before the end: {operations(ui, 'HangUpCall')}")
    if get(f"{ui.base}/sandbox/calls/{call_id}").get("call_status") != "cancelled":
        raise UiError("the call was left open at the backend")
    if not any(e.get("id") == call_id for e in call_log(ui, user_id)):
        raise UiError("the call is not in the agent's call log")
    if operations(ui, "Logout", after=mark):
        raise UiError("a quit signed the agent out")
    ui._start_program()
    ui.wait_node("Number", "text", timeout=60)
    ui.wait_node("From Number", "combo box", timeout=30)
    ui.focus_window()


# -- quitwait -------------------------------------------------------------------
def quit_during_the_sign_out(ui, user_id):
    dial_held(ui, NUMBERS["quitwait"])
    mark = last_seq(ui)
    confirm_sign_out(ui, NUMBERS["quitwait"])
    signing_out_shown(ui)
    # The agent sees the sign-out take a moment and closes the program.
    quit_at = time.monotonic()
    ui.program.send_signal(signal.SIGTERM)
    wait_for("the quit waiting for the call's name", lambda: QUIT_WAITS in ui.log_text(), timeout=20)
    answer_after_the_quit(ui, quit_at)
    if operations(ui, "Logout", after=mark):
        raise UiError("the logout went before the backend had named the call")
    call_id = release_creation(ui)
    ui.program.wait(timeout=30)
    hung_up_as_the_agent(ui, call_id, user_id, mark)
    text = open(settings_path(ui), encoding="utf-8").read()
    if re.search(r"^\[auth\]", text, re.M):
        raise UiError("the settings file still holds the session after the quit")
    ui._start_program()
    ui.wait_node("Phone number", "text", timeout=60)
    ui.screenshot("signoutwait-03-sign-in-after-the-quit")


def run(ui, steps):
    user_id = user_id_of(ui)
    ui.wait_node("Number", "text", timeout=40)
    ui.wait_node("From Number", "combo box", timeout=30)
    ui.focus_window()
    signed_in = True

    def sign_in_again():
        uikit.sign_in_by_pointer(ui, AGENT_PHONE[3:], OTP)
        ui.wait_node("Number", "text", timeout=60)
        ui.wait_node("From Number", "combo box", timeout=30)
    for name in steps:
        if not signed_in:
            sign_in_again()
        if name == "late":
            step("the backend names the call after the sign-out's old wait")
            named_after_the_wait(ui, user_id)
            signed_in = False
        elif name == "silent":
            step("a sign-out on a network that never answers")
            silent_network(ui)
            signed_in = False
        elif name == "quitcreating":
            step("a quit while the call is being created")
            quit_while_creating(ui, user_id)
        elif name == "quitwait":
            step("a quit during the sign-out's wait")
            quit_during_the_sign_out(ui, user_id)
            signed_in = False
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
            # Each call's creation is answered when the test says so.
            "--answer-delay", "MakeDirectCall=120"]
    return uikit.run_test("signoutwait", lambda ui: run(ui, steps), binary, source_dir, out_dir,
                          sandbox_args=args, seed_phone=AGENT_PHONE, seed_settings={"wrapup_seconds": 600},
                          size=(1280, 800))


if __name__ == "__main__":
    sys.exit(main())

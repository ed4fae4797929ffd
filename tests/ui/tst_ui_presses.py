"""A press meant for one thing acts on nothing the window brought up by
itself: the real program under Xvfb against the stand-in backend, read
through the accessibility tree (AT-SPI), with keys and clicks from xdotool.

1. Return pressed twice (120 ms apart) on a typed number: one call is placed
   and goes on (no hang-up reaches the backend).
2. Return pressed twice on Done: the dialer page that comes back with the
   last number in its field dials nothing.
3. Space pressed twice on Accept of a ringing call: the call is answered and
   goes on.
4. In "Available", typing into the contacts search as a call answers itself,
   and typing on (spaces, letters, Return) over the call and into its
   wrap-up: the call is not hung up, no disposition is picked and the
   wrap-up is not held.
5. After a sign-out and a restart, Return pressed twice on "Verify & Sign
   In": the dialer page that comes up with the last number dials nothing;
   the same again with a second click where Verify was, as the dialer page
   comes up: it types nothing into the number field.

Each step starts and ends on the dialer page; after the three paths the
arguments may name the steps to run (dial, done, accept, typing, verify,
click), all of them by default. Runs inside a private network namespace
(tests/e2e/netns-run), where WebRTC has a non-loopback address to use:

    netns-run dbus-run-session -- /usr/bin/python3 tst_ui_presses.py BINARY SOURCE_DIR OUT_DIR [STEP...]
"""

import re
import sys
import time

import uikit
from uikit import UiError, get, live_session, operations, post, sessions, wait_for

AGENT_PHONE = "+919811166677"
OTP = "123456"
TYPED = "9800061234"
DIALLED = "+919800061234"
CALLER = "+919822261111"
SEARCHER = "+919822262222"


def call_data(ui, call_id):
    last = {}
    for r in get(f"{ui.base}/sandbox/calls/{call_id}").get("call_data", []):
        last[r["key"]] = r["value"]
    return last


def focused_heading(ui):
    n = ui.focused()
    return n if n is not None and n.getRoleName() == "heading" else None


def number_has_keys(ui):
    n = ui.focused()
    return n if n is not None and n.name == "Number" else None


def presses_handled(ui):
    """Keys are taken in order: once a Tab pressed after them has moved the
    focus, the keys before it have been handled too."""
    wait_for("the Tab after the presses to move the focus", lambda: uikit.tab_moved(ui), timeout=20)


def twice(ui, key, gap_ms):
    ui.xdotool("key", "--delay", gap_ms, key, key)


def goes_on(ui, call_id, hangups_before):
    """The call is still up at the bridge and nobody asked to hang it up."""
    s = next((s for s in sessions(ui) if s.get("call_id") == call_id), None)
    if s is None or s.get("ended"):
        raise UiError(f"the call {call_id} ended: {sessions(ui)}")
    if operations(ui, "HangUpCall") != hangups_before:
        raise UiError("the second press hung the call up (HangUpCall reached the backend)")


def end_and_done(ui):
    ui.tab_to("End", "push button", limit=10)
    ui.key("Return")
    wait_for("the end of the call at the bridge", lambda: not live_session(ui), timeout=30)
    ui.wait_node("Done", "push button", timeout=30)


def finish_wrapup(ui, back=("Number", "text")):
    ui.click(ui.wait_node("Done", "push button"))
    ui.wait_node(*back, timeout=60)


def type_number(ui):
    field = ui.wait_node("Number", "text", timeout=40)
    ui.wait_node("From Number", "combo box", timeout=30)
    ui.replace_text(field, TYPED)


def placed(ui, made):
    wait_for("the call placed", lambda: operations(ui, "MakeDirectCall") > made, timeout=40)


def return_twice_to_dial(ui):
    type_number(ui)
    made, hangups = operations(ui, "MakeDirectCall"), operations(ui, "HangUpCall")
    twice(ui, "Return", 120)
    placed(ui, made)
    presses_handled(ui)
    if operations(ui, "HangUpCall") != hangups:
        raise UiError("the second Return hung up the call just placed")
    session = wait_for("the call's media session", lambda: live_session(ui), timeout=40)
    ui.wait_node("LIVE", "label", timeout=60)
    ui.screenshot("presses-01-return-twice-to-dial")
    if operations(ui, "MakeDirectCall") != made + 1:
        raise UiError(f"Return twice placed {operations(ui, 'MakeDirectCall') - made} calls")
    goes_on(ui, session["call_id"], hangups)
    end_and_done(ui)
    finish_wrapup(ui)


def dialled_nothing(ui, made, press):
    """After a second press: no call placed, and the dialer page that came
    up shows the last number as it was."""
    if operations(ui, "MakeDirectCall") != made or live_session(ui):
        raise UiError(f"the second {press} dialled the last number")
    # Looked up again: signing in may make the page afresh.
    field = ui.wait_node("Number", "text", timeout=30)
    if ui.text_of(field) != DIALLED:
        raise UiError(f"after the second {press} the number field holds {ui.text_of(field)!r}, not the last number")


def call_and_end(ui):
    """A call placed with Call, answered, and ended by End: its wrap-up shows."""
    type_number(ui)
    made = operations(ui, "MakeDirectCall")
    ui.click(ui.wait_node("Call", "push button"))
    placed(ui, made)
    ui.wait_node("LIVE", "label", timeout=60)
    end_and_done(ui)


def return_twice_on_done(ui):
    call_and_end(ui)
    ui.tab_to("Done", "push button", limit=60)
    made = operations(ui, "MakeDirectCall")
    twice(ui, "Return", 120)
    wait_for("the dialer page with the keys in its number field, or a call placed",
             lambda: operations(ui, "MakeDirectCall") != made or number_has_keys(ui), timeout=60)
    if operations(ui, "MakeDirectCall") == made:
        presses_handled(ui)
    ui.screenshot("presses-02-return-twice-on-done")
    dialled_nothing(ui, made, "Return on Done")


def space_twice_on_accept(ui):
    pushed = post(f"{ui.base}/sandbox/inbound", {"from": CALLER, "name": "Asha Verma"})
    call_id = pushed.get("call_id")
    if not call_id:
        raise UiError(f"the backend did not push the call: {pushed}")
    wait_for("the focus on Accept", lambda: (lambda n: n if n is not None and n.name == "Accept" else None)(
        ui.focused()), timeout=40)
    ui.settle()
    hangups = operations(ui, "HangUpCall")
    twice(ui, "space", 120)
    wait_for("the answered call's media session, or a hang-up",
             lambda: operations(ui, "HangUpCall") != hangups
             or any(s.get("call_id") == call_id for s in sessions(ui)), timeout=40)
    presses_handled(ui)
    if operations(ui, "HangUpCall") != hangups:
        raise UiError("the second Space hung up the call just answered")
    ui.wait_node("LIVE", "label", timeout=40)
    ui.screenshot("presses-03-space-twice-on-accept")
    goes_on(ui, call_id, hangups)
    post(f"{ui.base}/sandbox/calls/{call_id}/hangup")
    ui.wait_node("Done", "push button", timeout=30)
    finish_wrapup(ui)


def choose_available(ui):
    ui.click(ui.wait_node(pattern=r"^Presence: ", role="push button"))
    ui.click(ui.wait_node("Available", "menu item", timeout=20))
    ui.wait_node("Presence: Available", "push button", timeout=20)
    wait_for("the device reported ready",
             lambda: (ui.backend_state().get("readiness") or [{}])[-1].get("ready"), timeout=30)


def typing_on_as_a_call_answers_itself(ui):
    choose_available(ui)
    ui.click(ui.wait_node("Contacts", "push button", timeout=20))
    search = ui.wait_node("Search contacts", "text", timeout=30)
    ui.click(search)
    ui.type_text("Mee")
    wait_for("the typed search", lambda: ui.text_of(search) == "Mee")
    hangups = operations(ui, "HangUpCall")
    pushed = post(f"{ui.base}/sandbox/inbound", {"from": SEARCHER, "name": "Meera Iyer"})
    call_id = pushed.get("call_id")
    if not call_id:
        raise UiError(f"the backend did not push the call: {pushed}")
    # The call answers itself; the agent, not yet aware, types on over 1.5 s.
    ui.wait_node(pattern="^" + re.escape(SEARCHER) + "$", role="label", timeout=40)
    ui.xdotool("type", "--delay", 190, "ra Iyer ")
    ui.key("Return")
    wait_for("the call answered at the bridge, or a hang-up",
             lambda: operations(ui, "HangUpCall") != hangups
             or any(s.get("call_id") == call_id for s in sessions(ui)), timeout=40)
    presses_handled(ui)
    ui.screenshot("presses-04-typed-on-into-the-call")
    if operations(ui, "HangUpCall") != hangups:
        raise UiError("typing on hung up the call that answered itself")
    goes_on(ui, call_id, hangups)
    # The customer hangs up; the agent still types.
    post(f"{ui.base}/sandbox/calls/{call_id}/hangup")
    ui.wait_node("Done", "push button", timeout=30)
    ui.xdotool("type", "--delay", 190, " ok, thanks ")
    ui.key("Return")
    presses_handled(ui)
    ui.screenshot("presses-05-typed-on-into-the-wrapup")
    if ui.find("Take your time", "label"):
        raise UiError("typing on held the wrap-up")
    picked = [c.name for c in ui.find(role="radio button") if ui.checked(c)]
    if picked or "disposition" in call_data(ui, call_id):
        raise UiError(f"typing on picked a disposition: {picked} {call_data(ui, call_id)}")
    # Back on the page the call came over.
    finish_wrapup(ui, back=("Search contacts", "text"))
    ui.click(ui.wait_node("Dialer", "push button", timeout=20))
    return call_id


def sign_out_and_restart(ui):
    """Signs out (from the profile page) and starts the program again, so
    that the sign-in leads to the dialer page."""
    ui.click(ui.wait_node(AGENT_PHONE, "push button", timeout=20))
    ui.click(ui.wait_node("Sign out", "push button", timeout=20))
    wait_for("the sign-out question", lambda: ui.find("Sign out?", "dialog"), timeout=20)
    ui.tab_to("Sign out", "push button", limit=4)
    ui.key("Return")
    ui.wait_node("Phone number", "text", timeout=30)
    ui.restart_program()
    ui.wait_node("Phone number", "text", timeout=40)
    ui.focus_window()


def to_verify(ui):
    return ui.keys_to_verify(AGENT_PHONE, OTP)


# The second press after signing in must reach the dialer page within the
# second in which it takes none, whatever the machine's load: it goes as
# soon as the program's log says the page is up with its lists (a cheap
# read, unlike a walk of the accessibility tree), and only when that is
# less than LATE after the first press. Otherwise the try says nothing
# either way and is made again from the sign-out.
LATE = 0.8
TRIES = 5


def press_twice_across_sign_in(ui, first, second):
    """Signs out and in again, pressing `first` on Verify and `second` as
    the dialer page comes up; True once a try was in time."""
    for attempt in range(TRIES):
        sign_out_and_restart(ui)
        verify = to_verify(ui)
        mark = len(ui.log_text())
        started = time.monotonic()
        first(verify)
        wait_for("the dialer page up with its lists",
                 lambda: "[Dialer] disposition catalog loaded" in ui.log_text()[mark:], timeout=60)
        if time.monotonic() - started < LATE:
            second()
            return True
        print(f"note: try {attempt + 1}: the page came up {time.monotonic() - started:.2f} s after the first press;"
              " trying again", flush=True)
        ui.wait_node("Number", "text", timeout=60)
    raise UiError(f"in {TRIES} tries the dialer page never came up within {LATE} s of the first press")


def keypad_keys(ui):
    """The keypad's keys and where they lie."""
    return {k.name: ui.extents(k) for k in ui.find(role="push button") if re.fullmatch(r"[0-9*#]", k.name or "")}


def last_number(ui):
    """A call placed and ended, so that the dialer page has a last number."""
    field = ui.wait_node("Number", "text", timeout=40)
    if ui.text_of(field) == DIALLED:
        return
    call_and_end(ui)
    finish_wrapup(ui)


def return_twice_on_verify(ui):
    last_number(ui)
    made = operations(ui, "MakeDirectCall")
    press_twice_across_sign_in(ui, lambda verify: ui.key("Return"), lambda: ui.key("Return"))
    wait_for("the Return handled: the focus moved on by a Tab, or a call placed",
             lambda: operations(ui, "MakeDirectCall") != made or uikit.tab_moved(ui), timeout=30)
    ui.screenshot("presses-06-return-twice-on-verify")
    dialled_nothing(ui, made, "Return on Verify")


def second_click_on_verify(ui):
    """A click on Verify at a point where a key of the keypad lies once the
    dialer page is up (the window's size stays the same), and a second click
    there as the page comes up."""
    last_number(ui)
    keys = keypad_keys(ui)
    made = operations(ui, "MakeDirectCall")
    aimed = {}

    def first(verify):
        x, y, w, h = ui.extents(verify)
        for name, (kx, ky, kw, kh) in sorted(keys.items()):
            left, top = max(x, kx) + 4, max(y, ky) + 4
            right, bottom = min(x + w, kx + kw) - 4, min(y + h, ky + kh) - 4
            if left < right and top < bottom:
                aimed["key"] = name
                break
        else:
            raise UiError(f"no key of the keypad {keys} lies under Verify {(x, y, w, h)}: the test aims wrong")
        ui.xdotool("mousemove", (left + right) // 2, (top + bottom) // 2)
        ui.xdotool("click", 1)
    # The second click where the first was, on a key of the keypad.
    press_twice_across_sign_in(ui, first, lambda: ui.xdotool("click", 1))
    ui.screenshot("presses-07-second-click-on-verify")
    presses_handled(ui)
    dialled_nothing(ui, made, f"click (on key {aimed['key']})")


STEPS = {
    "dial": ("Return twice to dial", return_twice_to_dial),
    "done": ("Return twice on Done", return_twice_on_done),
    "accept": ("Space twice on Accept", space_twice_on_accept),
    "typing": ("typing on as a call answers itself", typing_on_as_a_call_answers_itself),
    "verify": ("Return twice on Verify", return_twice_on_verify),
    "click": ("a second click on Verify", second_click_on_verify),
}


def run(ui, steps):
    print("no second press acted on what came up: " + uikit.run_steps(ui, STEPS, steps))


def main():
    # After the three paths, the steps to run (all by default), each from
    # the dialer page back to it: "dial done accept typing verify click".
    binary, source_dir, out_dir = sys.argv[1:4]
    steps = sys.argv[4:] or list(STEPS)
    ice = uikit.namespace_ice_address()
    if not ice:
        return 1
    args = ["--otp", OTP, "--ring-seconds", "1", "--ice-address", ice, "--inbound-ring-seconds", "600"]
    # Presence "Away": the first inbound call rings; a wrap-up long enough
    # for the checks on a loaded machine.
    return uikit.run_test("presses", lambda ui: run(ui, steps), binary, source_dir, out_dir, sandbox_args=args, seed_phone=AGENT_PHONE,
                          seed_settings={"presence_mode": "away", "wrapup_seconds": 120}, size=(1280, 800))


if __name__ == "__main__":
    sys.exit(main())

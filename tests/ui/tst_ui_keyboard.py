"""An agent's whole day without a mouse: the real program under Xvfb against
the stand-in backend, read through the accessibility tree (AT-SPI) and
driven with key presses only (xdotool "key" and "type"; no pointer event at
all).

The agent signs in, sets the presence, picks the AI agent mode and an agent,
types a number and places the call with the Call button, mutes and unmutes,
ends the call, fills a text field and a Yes/No field in the wrap-up and
presses Done (the backend receives both values). An inbound call then rings:
the overlay takes the focus and keeps Tab inside it, and the agent answers
from it, ends that call and finishes its wrap-up. The agent opens the history
("View all calls") and a call's details, and signs out. On the way the tree
of every page is checked (names of controls, the combo boxes' chosen items,
roles of focusable nodes), and screenshots show the focus ring in both
themes.

Runs inside a private network namespace (tests/e2e/netns-run), where WebRTC
has a non-loopback address to use:

    netns-run dbus-run-session -- /usr/bin/python3 tst_ui_keyboard.py BINARY SOURCE_DIR OUT_DIR
"""

import re
import sys

import uikit
from uikit import UiError, get, live_session, post, step, wait_for

AGENT_PHONE = "+919811177788"
OTP = "123456"
TYPED = "09800054321"
DIALLED = "+919800054321"
CALLER = "+919822213579"
AGENT = "Loan Qualifier"
CITY = "Pune"


def readiness(ui):
    """The routing service's last readiness report of any device, or None."""
    reports = ui.backend_state().get("readiness", [])
    return reports[-1].get("ready") if reports else None


def choose_presence(ui, label):
    """Opens the header's presence selector from the keyboard and picks
    label with the arrow keys."""
    pill = ui.tab_to(pattern=r"^Presence: ", role="push button")
    if pill.name == f"Presence: {label}":
        return
    ui.key("Return")
    row = wait_for("the presence list with the focus on the current presence",
                   lambda: (lambda n: n if n is not None and n.getRoleName() == "menu item" else None)(ui.focused()),
                   timeout=10)
    for _ in range(3):
        if row.name == label:
            break
        row = ui.press_and_settle("Down", row)
    else:
        for _ in range(3):
            if row.name == label:
                break
            row = ui.press_and_settle("Up", row)
    if row.name != label:
        raise UiError(f"the arrows never reached {label!r} in the presence list (at {ui.describe(row)})")
    ui.key("Return")
    ui.wait_node(f"Presence: {label}", "push button", timeout=20)


def sign_in(ui):
    ui.wait_node("Phone number", "text", timeout=40)
    ui.focus_window()
    ui.tab_to("Phone number", "text")
    ui.type_text(AGENT_PHONE[3:])
    # Return in the one-field form sends the code, as Send OTP would.
    ui.key("Return")
    ui.tab_to("Code digit 1", "text")
    ui.type_text(OTP)
    ui.tab_to("Verify & Sign In", "push button")
    ui.screenshot("keyboard-01-verify-focused")
    # Return presses the focused button.
    ui.key("Return")
    ui.wait_node("Number", "text", timeout=60)
    ui.wait_node("From Number", "combo box", timeout=30)


def place_call(ui):
    ui.replace_text(ui.tab_to("Number", "text"), TYPED, click=False)

    # The call mode pair is one stop; the arrow moves to AI Agent.
    manual = ui.tab_to("Manual", "radio button")
    agent_mode = ui.press_and_settle("Right", manual)
    if agent_mode is None or agent_mode.name != "AI Agent" or not ui.checked(agent_mode):
        raise UiError(f"Right on Manual left the focus on {ui.describe(agent_mode)}")
    trigger = ui.press_and_settle("Tab", agent_mode)
    if trigger is None or trigger.getRoleName() != "push button":
        raise UiError(f"Tab after the call mode went to {ui.describe(trigger)}, not the agent picker")
    ui.key("Return")
    search = wait_for("the agent list's search box with the focus",
                      lambda: (lambda n: n if n is not None and n.name == "Search agents" else None)(ui.focused()),
                      timeout=20)
    row = search
    for _ in range(6):
        row = ui.press_and_settle("Down", row)
        if row is not None and row.name == AGENT:
            break
    else:
        raise UiError(f"Down never reached the agent {AGENT!r}")
    ui.key("Return")
    ui.wait_node(AGENT, "push button", timeout=20)
    ui.check_tree("on the dialer page")

    ui.tab_to("Call", "push button")
    ui.screenshot("keyboard-03-call-focused")
    ui.key("Return")
    session = wait_for("the call's media session at the bridge", lambda: live_session(ui), timeout=40)
    call = get(f"{ui.base}/sandbox/calls/{session['call_id']}")
    if call.get("phone_to") != DIALLED:
        raise UiError(f"dialled {call.get('phone_to')!r}, expected {DIALLED!r}")
    return session["call_id"]


def mute_and_unmute(ui):
    ui.wait_node("LIVE", "label", timeout=60)
    ui.tab_to("Mute", "push button")
    ui.key("Return")
    ui.wait_node("Unmute", "push button", timeout=20)
    wait_for("the program muted", lambda: re.search(r"mute", ui.log_text(), re.I), timeout=10)
    ui.key("space")
    ui.wait_node("Mute", "push button", timeout=20)
    ui.check_tree("in a call")


def end_and_wrap_up(ui, call_id):
    ui.tab_to("End", "push button")
    ui.key("Return")
    wait_for("the end of the call at the bridge", lambda: not live_session(ui), timeout=30)
    ui.wait_node("Done", "push button", timeout=30)

    # A text field of the agent's schema, typed into; Tab brings it into view.
    ui.tab_to("city", "text", limit=80)
    ui.type_text(CITY)
    # The Yes/No pair of a boolean field: Space picks Yes.
    yes = ui.tab_to("salaried: Yes", "radio button", limit=40)
    ui.key("space")
    wait_for("Yes chosen", lambda: ui.checked(yes), timeout=20)
    ui.screenshot("keyboard-05-wrapup")
    ui.check_tree("in the wrap-up")
    ui.tab_to("Done", "push button", limit=80)
    ui.key("Return")
    ui.wait_node("Number", "text", timeout=60)

    def saved():
        last = {}
        for r in get(f"{ui.base}/sandbox/calls/{call_id}").get("call_data", []):
            last[r["key"]] = r["value"]
        return last if last.get("city") == CITY and last.get("salaried") == "true" else None
    return wait_for("the typed city and the Yes saved with the call", saved, timeout=30)


def answer_inbound(ui):
    choose_presence(ui, "Away")
    wait_for("the device reported ready", lambda: readiness(ui) is True, timeout=30)
    pushed = post(f"{ui.base}/sandbox/inbound", {"from": CALLER, "name": "Asha Verma"})
    call_id = pushed.get("call_id")
    if not call_id:
        raise UiError(f"the backend did not push the call: {pushed}")

    # The overlay takes the focus: Accept first.
    wait_for("the focus on Accept of the ringing overlay",
             lambda: (lambda n: n if n is not None and n.name == "Accept" else None)(ui.focused()),
             timeout=40)
    # Tab and Shift+Tab stay inside the overlay (quickly: the call rings
    # for a limited time).
    went = ui.tab_sequence(2) + ui.tab_sequence(2, key="shift+Tab")
    outside = [w for w in went if w not in ("push button 'Accept'", "push button 'Decline'")]
    if outside:
        raise UiError(f"Tab left the ringing overlay: {went}")
    ui.tab_to("Accept", "push button", limit=4)
    ui.check_tree("with the ringing overlay")
    if any(s.get("call_id") == call_id for s in ui.backend_state().get("sessions", [])):
        raise UiError("the call was answered before the agent pressed Accept")
    ui.screenshot("keyboard-06-ringing")
    ui.key("Return")
    wait_for("the inbound call's media session",
             lambda: any(s.get("call_id") == call_id for s in ui.backend_state().get("sessions", [])), timeout=40)
    ui.wait_node("LIVE", "label", timeout=40)
    ui.tab_to("End", "push button")
    ui.key("Return")
    # The wrap-up is held from the keyboard (Add call data), then finished.
    ui.tab_to("Add call data", "push button", limit=80)
    ui.key("Return")
    ui.wait_node("Take your time", "label", timeout=20)
    ui.tab_to("Done", "push button", limit=80)
    ui.key("Return")
    ui.wait_node("Number", "text", timeout=60)
    return call_id


def history_and_details(ui, call_id):
    ui.tab_to("View all calls", "push button", limit=80)
    ui.key("Return")
    ui.wait_node("Recent", "label", timeout=20)
    # The calls list is one Tab stop; Down walks it to the answered call.
    wait_for("the answered call in the history",
             lambda: ui.find(pattern="^" + re.escape(CALLER) + ", ", role="push button", showing=False), timeout=40)
    row = ui.tab_to(pattern=r"^\+?\d+, ", role="push button", limit=40)

    def walk(key):
        nonlocal row
        for _ in range(40):
            if row is not None and row.name.startswith(CALLER + ", "):
                return True
            before = ui.describe(row)
            row = ui.press_and_settle(key, row)
            if ui.describe(row) == before:  # the end of the list
                return False
        return False
    if not walk("Up") and not walk("Down"):
        raise UiError(f"Up and Down never reached the call from {CALLER} (at {ui.describe(row)})")
    ui.key("Return")
    ui.wait_node(pattern=r"^From: ", role="label", timeout=30)
    ui.screenshot("keyboard-08-history-details")
    ui.check_tree("on the history page")
    return row.name


def sign_out(ui):
    ui.tab_to(AGENT_PHONE, "push button", limit=80)
    ui.key("Return")
    ui.wait_node("Sign out", "push button", timeout=20)
    ui.check_tree("on the profile page")
    ui.tab_to("Sign out", "push button", limit=80)
    ui.key("Return")
    # The confirmation takes the focus (Cancel first) and keeps it.
    cancel = wait_for("the focus on Cancel of the sign-out question",
                      lambda: (lambda n: n if n is not None and n.name == "Cancel" else None)(ui.focused()),
                      timeout=20)
    went = ui.tab_sequence(3)
    if any(w not in ("push button 'Cancel'", "push button 'Sign out'") for w in went):
        raise UiError(f"Tab left the sign-out question: {went}")
    # The question is a named dialog.
    ui.wait_node("Sign out?", "dialog", timeout=10)
    ui.check_tree("in the sign-out question")
    ui.tab_to("Sign out", "push button", limit=3)
    ui.key("Return")
    ui.wait_node("Phone number", "text", timeout=30)
    del cancel


def focus_ring_both_themes(ui):
    """The header's theme button, reached and pressed from the keyboard:
    screenshots of a focused control in each theme."""
    button = ui.tab_to(pattern=r"^Switch to (light|dark) mode$", role="push button", limit=40)
    first = button.name
    ui.screenshot("keyboard-02-focus-ring-" + ("dark" if "light" in first else "light"))
    ui.key("Return")
    wait_for("the theme switched", lambda: ui.find(pattern=r"^Switch to (light|dark) mode$", role="push button")
             and ui.find(pattern=r"^Switch to (light|dark) mode$", role="push button")[0].name != first, timeout=10)
    ui.screenshot("keyboard-02-focus-ring-" + ("light" if "light" in first else "dark"))
    # Back to where it was.
    ui.key("Return")


def run(ui):
    # No pointer event at all: every step below is a key press.
    step("sign in")
    sign_in(ui)
    ui.check_tree("signed in")
    step("focus ring in both themes")
    focus_ring_both_themes(ui)
    step("presence")
    choose_presence(ui, "Do not disturb")
    wait_for("the device reported not ready", lambda: readiness(ui) is False, timeout=30)

    step("place a call")
    out_id = place_call(ui)
    step("mute and unmute")
    mute_and_unmute(ui)
    step("end and wrap up")
    saved = end_and_wrap_up(ui, out_id)

    step("answer an inbound call")
    in_id = answer_inbound(ui)
    step("history")
    row = history_and_details(ui, in_id)
    step("sign out")
    sign_out(ui)

    uikit.check_no_qml_warnings(ui)
    print(f"outbound {out_id} saved {saved}; inbound {in_id} answered from the overlay; history row {row!r}")


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    ice = uikit.namespace_ice_address()
    if not ice:
        return 1
    args = ["--otp", OTP, "--ring-seconds", "1", "--ice-address", ice, "--inbound-ring-seconds", "600"]
    return uikit.run_test("keyboard", run, binary, source_dir, out_dir, sandbox_args=args)


if __name__ == "__main__":
    sys.exit(main())

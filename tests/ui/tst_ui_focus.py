"""Where the keys go, through the window: the real program under Xvfb against
the stand-in backend, read through the accessibility tree (AT-SPI), with key
presses from xdotool. What is on top gets the keys, and a page that is not
shown never holds them.

1. Escape closes the open presence list.
2. An inbound call rings while the presence list is open: the list closes,
   Accept has the keys, and Return answers the call that is shown. In the
   answered call the call's heading has the keys; Tab reaches End, Return on
   it ends the call, and the keys rest on the wrap-up's heading.
3. A call placed with Call: the call's heading has the keys at once.
4. A call back from History, ended, and Done: the view is History again and
   a "5" and Return typed there reach no hidden page (no call, the hidden
   number field unchanged).
5. Signed out from the profile page and signed in again: the window opens
   on the dialer page with the keys in its number field, where a typed "5"
   goes.

Runs inside a private network namespace (tests/e2e/netns-run), where WebRTC
has a non-loopback address to use:

    netns-run dbus-run-session -- /usr/bin/python3 tst_ui_focus.py BINARY SOURCE_DIR OUT_DIR
"""

import re
import sys

import uikit
from uikit import UiError, live_session, post, sessions, step, wait_for

AGENT_PHONE = "+919811177788"
OTP = "123456"
CALLER = "+919822213579"
DIALLED = "9800054321"
PRESENCE_ROWS = ("Available", "Away", "Do not disturb")


def focused_name(ui, name):
    def hit():
        n = ui.focused()
        return n if n is not None and n.name == name else None
    return hit


def focused_heading(ui, pattern):
    """The heading with the keys, its name matching `pattern`."""
    def hit():
        n = ui.focused()
        return n if n is not None and n.getRoleName() == "heading" and re.search(pattern, n.name or "") else None
    return hit


def hidden_focus(ui):
    """Nodes that hold the keyboard focus while not shown."""
    out = []
    for n in ui.nodes():
        try:
            if n.getState().contains(ui.pyatspi.STATE_FOCUSED) and not ui.showing(n):
                out.append(ui.describe(n))
        except Exception:
            continue
    return out


def presence_list_open(ui):
    return any(ui.find(r, "menu item") for r in PRESENCE_ROWS)


def open_presence_list(ui):
    ui.click(ui.wait_node(pattern=r"^Presence: ", role="push button"))
    wait_for("the presence list", lambda: presence_list_open(ui), timeout=20)


def escape_closes_the_list(ui):
    open_presence_list(ui)
    ui.key("Escape")
    wait_for("the presence list closed by Escape", lambda: not presence_list_open(ui), timeout=20)


def ringing_closes_the_list(ui):
    open_presence_list(ui)
    ui.screenshot("focus-01-presence-open")
    pushed = post(f"{ui.base}/sandbox/inbound", {"from": CALLER, "name": "Asha Verma"})
    call_id = pushed.get("call_id")
    if not call_id:
        raise UiError(f"the backend did not push the call: {pushed}")
    ui.wait_node("Accept", "push button", timeout=40)
    wait_for("the presence list closed for the ringing call", lambda: not presence_list_open(ui), timeout=20)
    wait_for("the focus on Accept", focused_name(ui, "Accept"), timeout=20)
    ui.screenshot("focus-02-ringing")
    # Accept came up under the agent's hands: an agent who sees it, answers.
    ui.settle()
    ui.key("Return")
    wait_for("the shown call answered",
             lambda: any(s.get("call_id") == call_id for s in sessions(ui)), timeout=40)
    ui.wait_node("LIVE", "label", timeout=40)
    wait_for("the focus on the call's heading after Accept",
             focused_heading(ui, "^" + re.escape(CALLER) + ", "), timeout=20)
    ui.tab_to("End", "push button", limit=6)
    ui.key("Return")
    wait_for("the call ended from End", lambda: not live_session(ui), timeout=30)
    ui.wait_node("Done", "push button", timeout=30)
    where = ui.describe(wait_for("the focus on the wrap-up's heading", focused_heading(ui, "."), timeout=20))
    ui.screenshot("focus-03-wrapup")
    if hidden_focus(ui):
        raise UiError(f"in the wrap-up hidden nodes hold the focus: {hidden_focus(ui)}")
    ui.click(ui.wait_node("Done", "push button"))
    ui.wait_node("Number", "text", timeout=60)
    return where


def call_button_hands_keys_to_the_heading(ui):
    field = ui.wait_node("Number", "text", timeout=30)
    ui.replace_text(field, DIALLED)
    ui.click(ui.wait_node("Call", "push button"))
    wait_for("the call's media session", lambda: live_session(ui), timeout=40)
    wait_for("the focus on the call's heading after Call", focused_heading(ui, r"^\+91" + DIALLED + ", "),
             timeout=20)
    ui.screenshot("focus-04-after-call")
    ui.click(ui.wait_node("End", "push button"))
    ui.wait_node("Done", "push button", timeout=30)
    ui.click(ui.wait_node("Done", "push button"))
    ui.wait_node("Number", "text", timeout=60)


def keys_go_nowhere_hidden(ui, where):
    """The Number field of the dialer page exists but is not shown: no node
    that is not shown holds the focus, and a "5" and Return typed now place no
    call and leave the field as it is."""
    field = wait_for("the hidden dialer page's number field",
                     lambda: next((n for n in ui.find("Number", "text", showing=False) if not ui.showing(n)), None),
                     timeout=40)
    before_text = ui.text_of(field)
    before_calls = len(sessions(ui))
    held = hidden_focus(ui)
    if held:
        raise UiError(f"{where}: hidden nodes hold the keyboard focus: {held}")
    was = ui.describe(ui.focused())
    ui.key("5", "Return", "Tab")
    # Keys are taken in order: once the Tab after them has moved the focus,
    # the "5" and the Return have been handled too.
    wait_for("the Tab after the typed keys to move the focus",
             lambda: ui.focused() is not None and ui.describe(ui.focused()) != was, timeout=20)
    if ui.text_of(field) != before_text:
        raise UiError(f"{where}: the hidden number field took the typed keys: {ui.text_of(field)!r}")
    if len(sessions(ui)) != before_calls or live_session(ui):
        raise UiError(f"{where}: the typed Return placed a call")


def call_back_from_history(ui):
    ui.click(ui.wait_node("View all calls", "push button", timeout=20))
    ui.wait_node("Recent calls", "label", timeout=20)
    back = ui.wait_node(pattern=r"^Call back \+?\d+", role="push button", timeout=40)
    ui.click(back)
    wait_for("the call back's media session", lambda: live_session(ui), timeout=40)
    wait_for("the focus on the call's heading after the call back", focused_heading(ui, ", "), timeout=20)
    ui.click(ui.wait_node("End", "push button"))
    ui.wait_node("Done", "push button", timeout=30)
    ui.click(ui.wait_node("Done", "push button"))
    ui.wait_node("Recent calls", "label", timeout=40)
    ui.screenshot("focus-05-history-after-call-back")
    keys_go_nowhere_hidden(ui, "back on History after a call back")


def sign_in_again_onto_the_dialer(ui):
    ui.click(ui.wait_node(AGENT_PHONE, "push button"))
    ui.click(ui.wait_node("Sign out", "push button", timeout=20))
    wait_for("the sign-out question", lambda: ui.find("Sign out?", "dialog"), timeout=20)
    # The question opens with Cancel focused; Sign out is the next stop.
    wait_for("the focus on Cancel", focused_name(ui, "Cancel"), timeout=20)
    ui.key("Tab")
    wait_for("the focus on the question's Sign out", focused_name(ui, "Sign out"), timeout=20)
    ui.key("Return")
    ui.wait_node("Phone number", "text", timeout=30)
    ui.tab_to("Phone number", "text")
    ui.type_text(AGENT_PHONE[3:])
    ui.key("Return")
    ui.tab_to("Code digit 1", "text")
    ui.type_text(OTP)
    ui.tab_to("Verify & Sign In", "push button")
    ui.key("Return")
    field = ui.wait_node("Number", "text", timeout=60)
    ui.screenshot("focus-06-dialer-after-sign-in")
    wait_for("the keys in the number field", focused_name(ui, "Number"), timeout=20)
    if ui.find("Sign out", "push button"):
        raise UiError("the new session opened on the profile page")
    # The last number shows selected: a typed key takes its place.
    ui.key("5")
    wait_for("the typed 5 in the number field", lambda: ui.text_of(field) == "5", timeout=20)


def run(ui):
    ui.wait_node("Number", "text", timeout=40)
    ui.wait_node("From Number", "combo box", timeout=30)
    ui.focus_window()
    wait_for("the device reported ready", lambda: (ui.backend_state().get("readiness") or [{}])[-1].get("ready"),
             timeout=30)
    step("Escape closes the presence list")
    escape_closes_the_list(ui)
    step("a call rings with the presence list open")
    wrapup = ringing_closes_the_list(ui)
    step("Call hands the keys to the call's heading")
    call_button_hands_keys_to_the_heading(ui)
    step("a call back from History, then Done")
    call_back_from_history(ui)
    step("sign in again onto the dialer page")
    sign_in_again_onto_the_dialer(ui)
    uikit.check_no_qml_warnings(ui)
    print(f"wrap-up focus on {wrapup}")


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    ice = uikit.namespace_ice_address()
    if not ice:
        return 1
    args = ["--otp", OTP, "--ring-seconds", "1", "--ice-address", ice, "--inbound-ring-seconds", "600"]
    # Presence "Away": the inbound call rings instead of being answered at
    # once; a wrap-up long enough to reach Done on a loaded machine.
    return uikit.run_test("focus", run, binary, source_dir, out_dir, sandbox_args=args, seed_phone=AGENT_PHONE,
                          seed_settings={"presence_mode": "away", "wrapup_seconds": 90}, size=(1280, 800))


if __name__ == "__main__":
    sys.exit(main())

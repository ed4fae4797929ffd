"""Moments of an agent's day that used to cost a call or a record, through
the window: the real program under Xvfb against the stand-in backend, driven
through the accessibility tree.

1. In a 1000 px window (the left column of the dialer page is left out) the
   history page still opens from the dialer page.
2. The agent types a number over the last called one, a session renewal (the
   header's reload) fetches the availability again behind the dialer page,
   which stays with the typed number, and Call dials the typed number, not
   the last called one.
3. Two inbound calls ring; the agent presses Accept on one of them while a
   third call joins the queue and releases it after: the pressed call is
   answered.
4. The customer of that answered call hangs up: back on the dialer page the
   call is among the recent calls and not under Missed.

Runs inside a private network namespace (tests/e2e/netns-run), where WebRTC
has a non-loopback address to use:

    netns-run dbus-run-session -- /usr/bin/python3 tst_ui_workday.py BINARY SOURCE_DIR OUT_DIR
"""

import os
import re
import sys

import uikit
from uikit import UiError, get, post, wait_for

AGENT_PHONE = "+919811177788"
LAST_CALLED = "+919876501234"
TYPED = "9876500999"
TYPED_DIALLED = "+919876500999"
CALLER_A = "+919822200011"
CALLER_B = "+919822200022"
CALLER_C = "+919822200033"


def gone(ui, node):
    """Whether a node has left the screen: destroyed, or no longer showing."""
    try:
        return not ui.showing(node)
    except Exception:
        return True


def resize(ui, width, height):
    ui.xdotool("search", "--onlyvisible", "--name", "^" + uikit.APP_NAME + "$", "windowsize", "%@", width, height)


def session_of(ui, call_id):
    return next((s for s in ui.backend_state().get("sessions", []) if s.get("call_id") == call_id), None)


def push_call(ui, number):
    # Pushed also while the device is between calls (the backend may see it
    # busy for a moment): the test decides when calls come.
    pushed = post(f"{ui.base}/sandbox/inbound", {"from": number, "force": True})
    if not pushed.get("call_id"):
        raise UiError(f"the backend did not push the call from {number}: {pushed}")
    return pushed["call_id"]


def narrow_window_reaches_history(ui):
    ui.wait_node("Number", "text", timeout=40)
    resize(ui, 1000, 720)
    view_all = ui.wait_node("View all calls", "push button", timeout=20)
    ui.screenshot("workday-01-narrow-dialer")
    ui.click(view_all)
    ui.wait_node("Recent calls", "label", timeout=20)
    ui.screenshot("workday-02-narrow-history")
    ui.click(ui.wait_node("Dialer", "push button"))
    ui.wait_node("Number", "text", timeout=20)
    resize(ui, 1100, 720)
    wait_for("the recent calls of a wide window", lambda: ui.find("Recent", "page tab"), timeout=20)


def renewal_keeps_the_typed_number(ui):
    field = ui.wait_node("Number", "text", timeout=40)
    ui.wait_node("From Number", "combo box", timeout=30)
    wait_for("the last called number restored", lambda: ui.text_of(field) == LAST_CALLED, timeout=20)

    ui.replace_text(field, TYPED)

    # The renewal reloads the availability behind the page, which stays.
    answered = ui.log_text().count("[Availability] fetch OK")
    ui.click(ui.wait_node("Reload (reconnect)", "push button"))
    wait_for("the renewal's availability answer",
             lambda: ui.log_text().count("[Availability] fetch OK") > answered, timeout=30)
    if gone(ui, field):
        raise UiError("the renewal took the dialer page down")
    ui.screenshot("workday-03-after-renewal")
    if ui.text_of(field) != TYPED:
        raise UiError(f"after the renewal the field holds {ui.text_of(field)!r}, not the typed {TYPED!r}")

    call_btn = ui.wait_node("Call", "push button")
    ui.click(call_btn)

    def live():
        return next((s for s in ui.backend_state().get("sessions", []) if not s.get("ended")), None)
    session = wait_for("the call's media session at the bridge", live, timeout=30)
    call = get(f"{ui.base}/sandbox/calls/{session['call_id']}")
    if call.get("phone_to") != TYPED_DIALLED:
        raise UiError(f"dialled {call.get('phone_to')!r}, expected the typed {TYPED_DIALLED!r}")
    # The stand-in customer of a number ending in 999 is busy: the call ends
    # by itself and the wrap-up follows.
    done = ui.wait_node("Done", "push button", timeout=30)
    ui.click(done)
    ui.wait_node("Number", "text", timeout=40)


def accept_held_across_a_queue_change(ui):
    a = push_call(ui, CALLER_A)
    ui.wait_node("Accept", "push button", timeout=40)
    push_call(ui, CALLER_B)
    ui.wait_node("2 incoming calls", "label", timeout=30)
    accept = ui.wait_node("Accept " + CALLER_A, "push button", timeout=20)
    ui.screenshot("workday-04-queue")

    # The press begins, a third call joins, then the press ends.
    x, y = ui.center(accept)
    ui.xdotool("mousemove", x, y)
    ui.xdotool("mousedown", 1)
    try:
        push_call(ui, CALLER_C)
        ui.wait_node("3 incoming calls", "label", timeout=30)
        ui.screenshot("workday-05-queue-changed-under-the-press")
    finally:
        ui.xdotool("mouseup", 1)

    wait_for(f"the pressed call from {CALLER_A} answered", lambda: session_of(ui, a), timeout=40)
    ui.wait_node("LIVE", "label", timeout=40)
    return a


def answered_call_is_not_missed(ui, call_id):
    post(f"{ui.base}/sandbox/calls/{call_id}/hangup")
    ui.wait_node("Customer disconnected", "label", timeout=30)
    ui.screenshot("workday-06-wrapup")
    done = ui.wait_node("Done", "push button")
    ui.click(done)

    # The other two calls still ring: the agent declines them.
    for number in (CALLER_B, CALLER_C):
        def decline():
            return (ui.find("Decline " + number, "push button") or ui.find("Decline", "push button") or [None])[0]
        ui.click(wait_for(f"the call from {number} ringing", decline, timeout=40))
        wait_for(f"the call from {number} gone from the overlay",
                 lambda: not ui.find("Decline " + number, "push button")
                 and not ui.find(number, "label"), timeout=30)

    ui.wait_node("Number", "text", timeout=40)
    wait_for("the answered call in the recent calls",
             lambda: ui.find(pattern=re.escape(CALLER_A), role="push button"), timeout=40)
    ui.click(ui.wait_node("Missed", "page tab"))
    wait_for("the Missed list", lambda: ui.find("No missed calls", "label")
             or ui.find(pattern=re.escape(CALLER_B) + "|" + re.escape(CALLER_C), role="push button"), timeout=20)
    ui.screenshot("workday-07-missed")
    if ui.find(pattern=re.escape(CALLER_A), role="push button"):
        raise UiError(f"the answered call from {CALLER_A}, ended by the customer, is listed under Missed")


def run(ui):
    narrow_window_reaches_history(ui)
    renewal_keeps_the_typed_number(ui)
    call_id = accept_held_across_a_queue_change(ui)
    answered_call_is_not_missed(ui, call_id)
    uikit.check_no_qml_warnings(ui)


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    ice = uikit.namespace_ice_address()
    if not ice:
        return 1
    seed = uikit.sign_in_at_backend

    # Presence "Away" (inbound calls ring instead of being answered by
    # themselves), a wrap-up long enough to reach Done on a loaded machine,
    # and a number called before.
    def seed_day(env, config_dir, phone, otp=None, settings=None):
        seed(env, config_dir, phone, otp, settings)
        path = os.path.join(config_dir, "com.quorbavinth", "QuorbaDialerQt.conf")
        text = open(path, encoding="utf-8").read()
        user_id = re.search(r"^id=(.+)$", text, re.M).group(1).strip()
        text += f"\n[last_called_number]\n{user_id}={LAST_CALLED}\n"
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    uikit.sign_in_at_backend = seed_day

    args = ["--otp", "123456", "--ring-seconds", "1", "--ice-address", ice, "--inbound-ring-seconds", "600"]
    return uikit.run_test("workday", run, binary, source_dir, out_dir, sandbox_args=args, seed_phone=AGENT_PHONE,
                          seed_settings={"presence_mode": "away", "wrapup_seconds": 90}, size=(1280, 800))


if __name__ == "__main__":
    sys.exit(main())

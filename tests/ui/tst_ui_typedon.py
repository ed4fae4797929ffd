"""Keys typed on across a change of screen the program makes by itself: the
real program under Xvfb against the stand-in backend, read through the
accessibility tree (AT-SPI), with keys from xdotool at a quick typist's pace
(a digit every 120 ms).

verify: signed out, the agent signs in with the keys (Return on "Verify &
   Sign In") or the pointer (a click on it) and types the first customer's
   number at once, 0.2 to 0.8 s later, then Return. The number is dialled
   whole, or nothing is dialled: never the digits typed after the dialer
   page took the keys.
late: the same with the code check answered a second late.
ring: typing a number on the dialer page, a call rings after the fourth
   digit (in "Away", and a queued call in "Available"); the agent types on
   and ends with Return a few hundred milliseconds after the last digit,
   more than a second after the ringing layer took the keys. The Return
   answers nothing and dials nothing; after a pause to see the ring, Return
   answers it.

Runs inside a private network namespace (tests/e2e/netns-run), where WebRTC
has a non-loopback address to use:

    netns-run dbus-run-session -- /usr/bin/python3 tst_ui_typedon.py BINARY SOURCE_DIR OUT_DIR verify|late|ring
"""

import os
import re
import subprocess
import sys
import time

import uikit
from uikit import UiError, live_session, post, sessions, step, wait_for

AGENT_PHONE = "+919811177788"
OTP = "123456"
CALLER = "+919822271111"
# The first customer's numbers, one per try.
NUMBERS = ["9811150001", "9811160099", "9811180004", "9811190001", "9811170002"]
DIGIT_GAP_MS = 120


def until(moment):
    """The typist's own pace: returns at the monotonic time `moment`."""
    wait_for("the typist's next moment", lambda: time.monotonic() >= moment, timeout=30, interval=0.005)


def dialled_numbers(ui):
    """The numbers of the outbound calls the backend created, oldest first."""
    return re.findall(r"call \S+ created: \S+ -> (\S+)", ui.backend_log_text())


def end_call_and_done(ui):
    """The call just placed is ended by the agent, its wrap-up closed."""
    wait_for("the call's media session", lambda: live_session(ui), timeout=60)
    ui.tab_to("End", "push button", limit=10)
    ui.key("Return")
    wait_for("the end of the call at the bridge", lambda: not live_session(ui), timeout=30)
    ui.click(ui.wait_node("Done", "push button", timeout=30))
    ui.wait_node("Number", "text", timeout=60)


def sign_out_and_restart(ui):
    """Signs out from the profile page and starts the program again, so that
    the next sign-in leads to the dialer page."""
    ui.click(ui.wait_node(AGENT_PHONE, "push button", timeout=30))
    ui.click(ui.wait_node("Sign out", "push button", timeout=20))
    wait_for("the sign-out question", lambda: ui.find("Sign out?", "dialog"), timeout=20)
    ui.tab_to("Sign out", "push button", limit=4)
    ui.key("Return")
    ui.wait_node("Phone number", "text", timeout=30)
    ui.restart_program()


def sign_in_typing_on(ui, number, by_pointer, start):
    """From the sign-in screen: the phone and the code, Verify by `by_pointer`
    (a click) or by Return, the number typed `start` seconds later at a
    digit every 120 ms, then Return. Returns the calls dialled meanwhile
    once the Return has been handled."""
    ui.wait_node("Phone number", "text", timeout=60)
    ui.focus_window()
    verify = ui.keys_to_verify(AGENT_PHONE, OTP)
    before = len(dialled_numbers(ui))
    mark = len(ui.log_text())
    if by_pointer:
        ui.click(verify)
    else:
        ui.key("Return")
    pressed = time.monotonic()
    until(pressed + start)
    ui.xdotool("type", "--delay", DIGIT_GAP_MS, number)
    until(time.monotonic() + DIGIT_GAP_MS / 1000)
    ui.key("Return")
    # The Return handled: a call placed with the number, or the keys in the
    # number field and a Tab after the Return moved them on.
    wait_for("the dialer page up", lambda: "[Dialer] disposition catalog loaded" in ui.log_text()[mark:], timeout=60)

    def arrived():
        if len(dialled_numbers(ui)) > before:
            return "dialled"
        f = ui.focused()
        return "field" if f is not None and f.name == "Number" else None
    shown = ""
    if wait_for("a call placed, or the keys in the number field", arrived, timeout=60) == "field":
        field = ui.wait_node("Number", "text", timeout=10)
        wait_for("the Return handled (a Tab after it moved the focus)", lambda: uikit.tab_moved(ui), timeout=30)
        if ui.find("End", "push button"):
            wait_for("the call placed at the backend", lambda: len(dialled_numbers(ui)) > before, timeout=40)
        else:
            shown = ui.text_of(field)
    return dialled_numbers(ui)[before:], shown, ui.log_text()[mark:]


def verify_rounds(ui, rounds):
    results = []
    for i, (by_pointer, start) in enumerate(rounds):
        number = NUMBERS[i % len(NUMBERS)]
        how = "a click on Verify" if by_pointer else "Return on Verify"
        step(f"{how}, {number} typed {start:.1f} s later at {DIGIT_GAP_MS} ms a digit, then Return")
        if i > 0:
            sign_out_and_restart(ui)
        made, shown, log = sign_in_typing_on(ui, number, by_pointer, start)
        ui.screenshot(f"typedon-verify-{i + 1}")
        whole = "+91" + number
        if made and made != [whole]:
            raise UiError(f"{how}, then {number} typed: dialled {made}, not {whole} whole")
        # Nothing dialled: the field shows the number whole, or nothing of
        # it (what the page put there, the last number called).
        last = dialled_numbers(ui)[-1] if dialled_numbers(ui) else ""
        if not made and shown not in (number, whole, last, ""):
            raise UiError(f"{how}, then {number} typed: the number field shows {shown!r}, a part of it")
        ahead = re.findall(r"\[Input\] (\d+) keys typed ahead reach", log)
        held = log.count("[Input] key held: Return")
        results.append(f"{how} after {start:.1f} s: " + (f"dialled {made[0]}" if made else f"nothing dialled ({shown!r} shown)")
                       + (f", {ahead[0]} keys typed ahead" if ahead else "")
                       + (f", Return held {held} times" if held else ""))
        if made:
            end_call_and_done(ui)
    return results


def choose_presence(ui, name):
    ui.click(ui.wait_node(pattern=r"^Presence: ", role="push button"))
    ui.click(ui.wait_node(name, "menu item", timeout=20))
    ui.wait_node(f"Presence: {name}", "push button", timeout=20)
    wait_for("the device reported ready",
             lambda: (ui.backend_state().get("readiness") or [{}])[-1].get("ready"), timeout=30)


def landed_on_accept(ui, mark):
    return "[Input] keys landed on acceptBtn" in ui.log_text()[mark:]


def ring_while_typing(ui, number, queued):
    """Types `number` into the dialer's field; after its fourth digit a call
    rings. The agent types on and presses Return after the last digit, more
    than a second after the ringing layer took the keys."""
    field = ui.wait_node("Number", "text", timeout=40)
    ui.wait_node("From Number", "combo box", timeout=30)
    ui.click(field)
    ui.key("ctrl+a", "BackSpace")
    wait_for("the number field empty", lambda: ui.text_of(field) == "")
    made = len(dialled_numbers(ui))
    mark = len(ui.log_text())
    ui.xdotool("type", "--delay", DIGIT_GAP_MS, number[:4])
    pushed = post(f"{ui.base}/sandbox/inbound", {"from": CALLER, "name": "Ravi Kumar", "queued": queued})
    call_id = pushed.get("call_id")
    if not call_id:
        raise UiError(f"the backend did not push the call: {pushed}")
    rest = subprocess.Popen(["xdotool", "type", "--delay", str(DIGIT_GAP_MS), number[4:]],
                            env=dict(os.environ, DISPLAY=ui.display))
    started = time.monotonic()
    seen = {}

    def landed_and_typed():
        if "landed" not in seen and landed_on_accept(ui, mark):
            seen["landed"] = time.monotonic()
        if "last" not in seen and rest.poll() is not None:
            seen["last"] = time.monotonic()
        return len(seen) == 2
    wait_for("the ringing layer to take the keys, and the last digit", landed_and_typed, timeout=30, interval=0.01)
    landed, last_digit = seen["landed"], seen["last"]
    # Return more than a second after the layer took the keys (when the
    # hold of its landing alone is over), and a few hundred milliseconds
    # after the last digit: the end of the typing.
    at = max(landed + 1.15, last_digit + 0.3)
    if at > last_digit + 0.8:
        # A loaded machine: the layer took the keys late in the typing. The
        # Return still ends the typing, but only the landing's own hold is
        # tried here.
        at = last_digit + 0.3
        ui.notes.append(f"the layer took the keys {landed - started:.2f} s into the rest of the typing: "
                        "this try does not tell typing on from the landing")
    until(at)
    ui.key("Return")
    ui.screenshot("typedon-ring-return")
    # The Return handled: the layer still rings, Accept with the keys.
    wait_for("the Return handled (a Tab after it moved the focus)", lambda: uikit.tab_moved(ui), timeout=20)
    answered = any(s.get("call_id") == call_id for s in sessions(ui))
    if answered or len(dialled_numbers(ui)) != made:
        raise UiError(f"the Return that ended the typing acted: answered {answered}, "
                      f"dialled {dialled_numbers(ui)[made:]}")
    accept = ui.wait_node("Accept", "push button", timeout=10)
    # The agent sees the ring, then answers it with the keys.
    ui.tab_to("Accept", "push button", limit=6)
    ui.settle()
    ui.key("Return")
    wait_for("the call answered", lambda: any(s.get("call_id") == call_id for s in sessions(ui)), timeout=40)
    post(f"{ui.base}/sandbox/calls/{call_id}/hangup")
    ui.click(ui.wait_node("Done", "push button", timeout=40))
    ui.wait_node("Number", "text", timeout=60)
    del accept
    return f"{'a queued call in Available' if queued else 'Away'}: Return {at - landed:.2f} s after the layer " \
           f"took the keys, {at - last_digit:.2f} s after the last digit, answered nothing"


def main():
    binary, source_dir, out_dir, mode = sys.argv[1:5]
    ice = uikit.namespace_ice_address()
    if not ice:
        return 1
    args = ["--otp", OTP, "--ring-seconds", "1", "--ice-address", ice, "--inbound-ring-seconds", "600"]
    settings = {"presence_mode": "away", "wrapup_seconds": 120}
    if mode in ("verify", "late"):
        if mode == "late":
            args += ["--answer-delay", "VerifyOTPV5=1"]
            rounds = [(False, 0.5), (True, 0.2)]
        else:
            rounds = [(False, 0.2), (False, 0.8), (True, 0.5)]

        def body(ui):
            print("\n".join(verify_rounds(ui, rounds)))
            uikit.check_no_qml_warnings(ui)
        return uikit.run_test(f"typedon-{mode}", body, binary, source_dir, out_dir, sandbox_args=args,
                              seed_settings=settings, size=(1280, 800))

    def ring(ui):
        ui.wait_node("Number", "text", timeout=40)
        ui.focus_window()
        wait_for("the device reported", lambda: ui.backend_state().get("readiness"), timeout=30)
        step("a call rings in Away after the fourth digit")
        print(ring_while_typing(ui, NUMBERS[0], queued=False))
        step("a queued call rings in Available after the fourth digit")
        choose_presence(ui, "Available")
        print(ring_while_typing(ui, NUMBERS[1], queued=True))
        uikit.check_no_qml_warnings(ui)
    return uikit.run_test("typedon-ring", ring, binary, source_dir, out_dir, sandbox_args=args,
                          seed_phone=AGENT_PHONE, seed_settings=settings, size=(1280, 800))


if __name__ == "__main__":
    sys.exit(main())

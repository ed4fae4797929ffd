"""Keys typed on across a change of screen the program makes by itself: the
real program under Xvfb against the stand-in backend, read through the
accessibility tree (AT-SPI), with keys from xdotool at a quick typist's pace
(a digit every 115 ms).

verify: in a window of 1100 x 720, signed out, the agent signs in with the
   keys (Return in the last code cell, or on "Verify & Sign In") or the
   pointer (a click on it) and types the first customer's number at once,
   0.2 to 0.8 s later, then Return. Exactly that number rings at the
   stand-in. Nothing dialled is sound only where the agent paused a second
   or more after the sign-in screen went and before the dialer page took
   the keys (the program says so in its log): none of the number then
   reaches the field. Never a part of the number.
late: the same with the code check answered 1 s late, the number typed from
   0.3 to 0.7 s after Verify: while "Verifying…" shows, the last code cell
   keeps the keys and takes none of the digits.
later: the same with the code check answered 2 s late: the whole number and
   its Return are typed before the dialer page comes (with the account's
   caller lines a moment after it).
ring: typing a number on the dialer page, a call rings after the fourth
   digit (in "Away", and a queued call in "Available"); the agent types on,
   more than a second past the moment the ringing layer took the keys, and
   ends with Return a few hundred milliseconds after the last digit. The
   Return answers nothing and dials nothing; after a pause to see the ring,
   Return answers it.

Runs inside a private network namespace (tests/e2e/netns-run), where WebRTC
has a non-loopback address to use:

    netns-run dbus-run-session -- /usr/bin/python3 tst_ui_typedon.py BINARY SOURCE_DIR OUT_DIR verify|late|later|ring
"""

import itertools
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
DIGIT_GAP_MS = 115
SIZE = (1100, 720)


def until(moment):
    """The typist's own pace: returns at the monotonic time `moment`."""
    wait_for("the typist's next moment", lambda: time.monotonic() >= moment, timeout=30, interval=0.005)


def dialled_numbers(ui):
    """The numbers of the outbound calls the backend created, oldest first."""
    return re.findall(r"call \S+ created: \S+ -> (\S+)", ui.backend_log_text())


def end_call_and_done(ui):
    """The call just placed is ended by the agent, its wrap-up closed. The
    call's page came up by itself (at the Return, or once the caller lines
    were in): the agent has seen it before pressing Return on End."""
    wait_for("the call's media session", lambda: live_session(ui), timeout=60)
    ui.settle()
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


def lines_in(ui, mark):
    """The account's caller lines are in (the dialer page's From Number no
    longer loading), or the call has been placed (its page took the keys)."""
    if "[Input] keys landed on callHeading" in ui.log_text()[mark:]:
        return True
    combo = ui.find("From Number", "combo box")
    return bool(combo) and (combo[0].description or "") not in ("", "Loading…")


def sign_in_typing_on(ui, number, how, start):
    """From the sign-in screen: the phone and the code, Verify by `how`
    ("cell": Return in the last code cell; "button": Return on Verify,
    reached by Tab; "click": a click on Verify), the number typed `start`
    seconds later at a digit every 115 ms, then Return. Returns the calls
    dialled, what the number field shows when nothing was, and the log
    since, once the Return and the caller lines have been handled."""
    ui.wait_node("Phone number", "text", timeout=60)
    ui.focus_window()
    if how == "cell":
        ui.tab_to("Phone number", "text")
        ui.type_text(AGENT_PHONE[3:])
        ui.key("Return")
        ui.tab_to("Code digit 1", "text")
        ui.type_text(OTP)
        wait_for("the keys in the last code cell", lambda: ui.describe(ui.focused()) == "text 'Code digit 6'",
                 timeout=20, interval=0.05)
        verify = None
    else:
        verify = ui.keys_to_verify(AGENT_PHONE, OTP)
    before = len(dialled_numbers(ui))
    last = dialled_numbers(ui)[-1] if before else ""
    mark = len(ui.log_text())
    if how == "click":
        ui.click(verify)
    else:
        ui.key("Return")
    pressed = time.monotonic()
    until(pressed + start)
    ui.xdotool("type", "--delay", DIGIT_GAP_MS, number)
    until(time.monotonic() + DIGIT_GAP_MS / 1000)
    # No later than the program has the Return.
    returned = time.monotonic()
    ui.key("Return")
    # When the number field took the keys, as the test sees it: no earlier
    # than the program did.
    landed = wait_for("the number field taking the keys",
                      lambda: "[Input] keys landed on numberField" in ui.log_text()[mark:] and time.monotonic(),
                      timeout=60, interval=0.02)
    # The Return handled: a call placed with the number, or the keys in the
    # number field, a Tab after the Return moved them on, and the caller
    # lines in (a Return typed before them places its call as they come).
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
        wait_for("the caller lines in, or the call placed", lambda: lines_in(ui, mark), timeout=60)
        if "[Input] keys landed on callHeading" in ui.log_text()[mark:]:
            wait_for("the call placed at the backend", lambda: len(dialled_numbers(ui)) > before, timeout=40)
        else:
            shown = ui.text_of(field)
    return dialled_numbers(ui)[before:], shown, last, landed - returned, ui.log_text()[mark:]


HOW = {"cell": "Return in the last code cell", "button": "Return on Verify", "click": "a click on Verify"}
PAUSED = re.compile(r"\[Input\] \d+ keys typed ahead dropped: the agent paused (\d+) ms before the keys landed")


def verify_rounds(ui, rounds):
    results = []
    for i, (how, start) in enumerate(rounds):
        number = NUMBERS[i % len(NUMBERS)]
        step(f"{HOW[how]}, {number} typed {start:.1f} s later at {DIGIT_GAP_MS} ms a digit, then Return")
        if i > 0:
            sign_out_and_restart(ui)
        made, shown, last, seen_gap, log = sign_in_typing_on(ui, number, how, start)
        ui.screenshot(f"typedon-verify-{i + 1}")
        whole = "+91" + number
        ahead = re.findall(r"\[Input\] (\d+) keys typed ahead reach", log)
        paused = PAUSED.search(log)
        if made and made != [whole]:
            raise UiError(f"{HOW[how]}, then {number} typed: dialled {made}, not {whole} whole")
        if not made:
            # Sound only as the type-ahead's rule has it: the keys kept
            # while the code was checked were dropped because the agent
            # paused a second or more (after the sign-in screen went) before
            # the dialer page took the keys; none of the number reaches the
            # field.
            if not paused or int(paused.group(1)) < 1000:
                raise UiError(f"{HOW[how]}, then {number} typed: nothing dialled, the number field shows "
                              f"{shown!r}, and the agent had not paused before the page took the keys")
            # The program's reckoning of the pause, held against the test's
            # own: the field took the keys `seen_gap` s after the Return at
            # the latest.
            if int(paused.group(1)) / 1000 > seen_gap + 0.02:
                raise UiError(f"{HOW[how]}, then {number} typed: the program dropped the keys for a pause of "
                              f"{paused.group(1)} ms, but the field took them {seen_gap:.2f} s after the Return")
            if shown not in (last, ""):
                raise UiError(f"{HOW[how]}, then {number} typed: the number field shows {shown!r}, a part of it")
        results.append(f"{HOW[how]} after {start:.1f} s: " + (f"dialled {made[0]}" if made else
                       f"nothing dialled ({shown!r} shown; a pause of {paused.group(1)} ms before the page)")
                       + (f", {ahead[0]} keys typed ahead" if ahead else ""))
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
    seen = {}

    def landed_and_typed():
        if "landed" not in seen and landed_on_accept(ui, mark):
            seen["landed"] = time.monotonic()
        if "last" not in seen and rest.poll() is not None:
            seen["last"] = time.monotonic()
        return len(seen) == 2
    wait_for("the ringing layer to take the keys, and the last digit", landed_and_typed, timeout=30, interval=0.01)
    landed, last_digit = seen["landed"], seen["last"]
    # The agent types on for more than a second past the moment the layer
    # took the keys (on a loaded machine it takes them late in the typing:
    # a longer number then), so that the Return, a few hundred milliseconds
    # after the last digit, comes when the hold of the landing alone is
    # over and only the keys typed on keep it.
    more = itertools.cycle(number)
    while last_digit < landed + 0.85:
        until(last_digit + DIGIT_GAP_MS / 1000)
        ui.xdotool("key", next(more))
        last_digit = time.monotonic()
    at = max(landed + 1.15, last_digit + 0.3)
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
    if mode in ("verify", "late", "later"):
        if mode == "late":
            args += ["--answer-delay", "VerifyOTPV5=1"]
            rounds = [("cell", 0.3), ("click", 0.7), ("cell", 0.5)]
        elif mode == "later":
            args += ["--answer-delay", "VerifyOTPV5=2"]
            rounds = [("cell", 0.5), ("click", 0.3), ("cell", 0.7)]
        else:
            rounds = [("button", 0.2), ("cell", 0.8), ("click", 0.5)]

        def body(ui):
            print("\n".join(verify_rounds(ui, rounds)))
            uikit.check_no_qml_warnings(ui)
        return uikit.run_test(f"typedon-{mode}", body, binary, source_dir, out_dir, sandbox_args=args,
                              seed_settings=settings, size=SIZE)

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

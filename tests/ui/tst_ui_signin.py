"""An agent signs in through the window: the real program under Xvfb against
the stand-in backend, driven through the accessibility tree. A wrong code
shows the backend's message; the right one reaches the shell's dialer view.
Then later launches (bare, and with a "tel:" link) hand over to it and bring
its window to the front. With "link" (a run of its own): a "tel:" link that
starts the program brings its new window to the front too. With "double" (a
run of its own): a double-click on Send OTP whose second click comes after
the code step came up verifies nothing, and the code typed next lands in the
cells; Return verifies it. Screenshots of every step go to the output
directory.

    dbus-run-session -- /usr/bin/python3 tst_ui_signin.py BINARY SOURCE_DIR OUT_DIR [link|double]
"""

import sys
import time

import uikit
from uikit import UiError, operations, step, wait_for

PHONE = "9876543210"
FULL_PHONE = "+91" + PHONE


def run(ui):
    ui.wait_node("Sign in", "label", timeout=30)
    ui.screenshot("signin-01-phone")

    # The phone step: the number, then Send.
    phone = ui.wait_node("Phone number", "text")
    ui.click(phone)
    ui.type_text(PHONE)
    wait_for("the typed number in the phone field", lambda: ui.text_of(phone) == PHONE)
    ui.click(ui.wait_node("Send OTP", "push button"))

    # The proof of work and the code request run; then the code step.
    ui.wait_node("Enter 6-digit code", "label", timeout=90)
    ui.wait_node("Code sent to " + FULL_PHONE, "label")
    code = wait_for("the one-time code at the backend", lambda: ui.otp_for(FULL_PHONE))
    ui.screenshot("signin-02-code")

    # A wrong code: the backend's message shows, the digits stay.
    wrong = "000000" if code != "000000" else "111111"
    cells = [ui.wait_node(f"Code digit {i}", "text") for i in range(1, 7)]
    ui.click(cells[0])
    ui.type_text(wrong)
    wait_for("the wrong code in the six cells", lambda: "".join(ui.text_of(c) for c in cells) == wrong)
    ui.click(ui.wait_node("Verify & Sign In", "push button"))
    ui.wait_node("Invalid OTP", "label", timeout=30)
    if "".join(ui.text_of(c) for c in cells) != wrong:
        raise UiError("the cells lost their digits after a failed verification")
    ui.screenshot("signin-03-wrong-code")

    # Backspace from the last cell empties the cells back to the first one
    # (each empty cell hands the key to the one before); then the right code.
    ui.click(cells[5])
    ui.key(*(["BackSpace"] * 11))
    wait_for("six empty cells", lambda: "".join(ui.text_of(c) for c in cells) == "")
    ui.type_text(code)
    wait_for("the code in the six cells", lambda: "".join(ui.text_of(c) for c in cells) == code)
    ui.click(ui.wait_node("Verify & Sign In", "push button"))

    # The shell: header title and from-number of the dialer view, the rail;
    # the sign-in screen is gone.
    ui.wait_node("Dialer", "label", timeout=30)
    ui.wait_node("My number:", "label")
    wait_for("the sign-in screen to go", lambda: not ui.find("Sign in", "label"))
    # Availability loads; an account that may dial sees no offline card.
    wait_for("availability to load",
             lambda: ui.backend_state() is not None and not ui.find("You're offline", "label"), timeout=30)
    ui.screenshot("signin-04-shell")

    # Later launches hand over to this one: a bare launch and one with a
    # "tel:" link each bring the window to the front (the link's number
    # also lands in the dialer's number field).
    for args, what in (((), "a bare second launch"), (("tel:+919811122233",), "a second launch with a tel: link")):
        helper = ui.take_focus_away()
        status = ui.launch_again(*args)
        if status != 0:
            raise UiError(f"{what} ended with {status}, not 0")
        wait_for(f"the window to come to the front after {what}",
                 lambda: ui.focused_window() in ui.windows_of(ui.program.pid), timeout=20)
        helper.terminate()
        helper.wait(timeout=10)
    wait_for("the handed-over number in the number field",
             lambda: any("9811122233" in ui.text_of(n) for n in ui.find(role="text")), timeout=20)
    ui.screenshot("signin-05-handed-over")
    uikit.check_no_qml_warnings(ui)


def run_started_by_link(ui):
    """A "tel:" link that starts the program (no instance runs): the number is
    a dial request of its own, which brings the new window to the front over
    the window that had the focus (there is no window manager to hand it
    over) and pre-fills the dialer."""
    wait_for("the new window to come to the front for the link's number",
             lambda: ui.focused_window() in ui.windows_of(ui.program.pid), timeout=30)
    wait_for("the link's number in the number field",
             lambda: any("9822233344" in ui.text_of(n) for n in ui.find("Number", "text")), timeout=40)
    ui.screenshot("signin-06-started-by-link")
    uikit.check_no_qml_warnings(ui)


OTP = "123456"
DOUBLE_CLICK_MS = 200
TRIES = 5


def run_double_click_on_send(ui):
    """A quick agent double-clicks Send OTP. The code step comes up where
    the phone step was, before the second click, which lands where Verify
    now is: it acts on nothing, the keys are in the first cell and the code
    typed next fills the cells. A try whose code step came only after the
    second click says nothing either way and is made again."""
    phone = ui.wait_node("Phone number", "text", timeout=30)
    ui.click(phone)
    ui.type_text(PHONE)
    wait_for("the typed number in the phone field", lambda: ui.text_of(phone) == PHONE)
    for attempt in range(TRIES):
        send = ui.wait_node("Send OTP", "push button")
        ui.shown_for(send, ui.AIM)
        x, y = ui.center(send)
        ui.xdotool("mousemove", x, y)
        mark = len(ui.log_text())
        step(f"try {attempt + 1}: a double-click on Send OTP, {DOUBLE_CLICK_MS} ms between the clicks")
        ui.xdotool("click", "--repeat", 2, "--delay", DOUBLE_CLICK_MS, 1)
        ui.wait_node("Enter 6-digit code", "label", timeout=60)

        def handled():
            if operations(ui, "VerifyOTPV5"):
                return "verified"
            if "[Input] press held: card" in ui.log_text()[mark:]:
                return "held"
            return None
        try:
            outcome = wait_for("the second click held, or a verification sent", handled, timeout=5)
        except UiError:
            outcome = None
        if outcome == "verified":
            ui.screenshot("signin-double-failed-verified")
            shown = [n.name for n in ui.find(role="label") if "variable" in (n.name or "")]
            raise UiError("the second click of the double-click on Send OTP sent a verification"
                          + (f"; the agent reads {shown[0]!r}" if shown else ""))
        if outcome == "held":
            break
        print(f"note: try {attempt + 1}: the code step came up after the second click; going back", flush=True)
        ui.click(ui.wait_node("Change number", "push button"))
    else:
        raise UiError(f"in {TRIES} tries the code step never came up between the two clicks")
    ui.screenshot("signin-double-01-code-step")

    # The code typed next, without a click, fills the six cells.
    wait_for("the keys in the first cell", lambda: (ui.focused() is not None
                                                    and ui.focused().name == "Code digit 1"), timeout=10)
    ui.type_text(OTP)
    cells = [ui.wait_node(f"Code digit {i}", "text") for i in range(1, 7)]
    wait_for("the typed code in the six cells", lambda: "".join(ui.text_of(c) for c in cells) == OTP)
    if operations(ui, "VerifyOTPV5"):
        raise UiError("a verification went out before the agent asked for one")
    ui.screenshot("signin-double-02-code-typed")

    # Return in the last cell verifies the whole code.
    started = time.monotonic()
    ui.key("Return")
    ui.wait_node("Dialer", "label", timeout=30)
    if operations(ui, "VerifyOTPV5") != 1:
        raise UiError(f"{operations(ui, 'VerifyOTPV5')} verifications went out, not 1")
    step(f"signed in {time.monotonic() - started:.1f} s after Return")
    ui.screenshot("signin-double-03-shell")
    uikit.check_no_qml_warnings(ui)


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    if sys.argv[4:5] == ["link"]:
        # Another window has the focus when the link starts the program.
        return uikit.run_test("signin-link", run_started_by_link, binary, source_dir, out_dir,
                              sandbox_args=["--otp", "123456", "--cap-d", "2"], seed_phone="+919811155566",
                              program_args=["tel:+919822233344"], before_program=lambda ui: ui.take_focus_away(),
                              passed="a tel: link brought the new window to the front")
    if sys.argv[4:5] == ["double"]:
        # A quick proof of work, so that the code step comes up within a
        # double-click.
        return uikit.run_test("signin-double", run_double_click_on_send, binary, source_dir, out_dir,
                              sandbox_args=["--otp", OTP, "--cap-d", "2"],
                              passed="a double-click on Send OTP verified nothing; the code typed next signed in")
    return uikit.run_test("signin", run, binary, source_dir, out_dir, passed="signed in through the window")


if __name__ == "__main__":
    sys.exit(main())

"""A call that could not be placed, through the window: the real program
under Xvfb against the stand-in backend, read through the accessibility tree
(AT-SPI), clicks and keys from xdotool at a quick agent's pace (a click 0.4 s
after a control shows, a digit every 120 ms).

unanswered: the network takes the call's creation and never answers. The
   call shows "Connecting…" until the program gives up on the request; the
   dialer page comes back, and on it a notice, read by a screen reader as an
   alert: "The call to … could not be placed", that the service did not
   answer and that nothing was recorded. It is still there once the dialer
   page is back; it covers neither the presence selector nor "My number",
   and the presence can be changed from the header meanwhile; a digit typed
   into the number field takes it away.
refused: the backend stops (its connections refused). The header's
   connection read-out says "No connection" and the system check's internet
   row that the program is reconnecting; Call then fails at once, and the
   dialer page comes back with the same notice, which Escape takes away.

After the paths the arguments may name the steps to run (unanswered,
refused), both by default:

    dbus-run-session -- /usr/bin/python3 tst_ui_notplaced.py BINARY SOURCE_DIR OUT_DIR [STEP...]
"""

import sys

import uikit
from uikit import UiError, post, step, wait_for

AGENT_PHONE = "+919811177755"
OTP = "123456"
NUMBERS = {"unanswered": "9800099401", "refused": "9800099402"}
STEPS = ("unanswered", "refused")
NO_ANSWER = "The service did not answer"
NOTHING_RECORDED = "Nothing was recorded — you can dial again"
# The program gives up on a request after 30 s; then "error" shows 2 s.
CREATION_GIVEN_UP = 30 + 2
# The connection read-outs hear from their hosts every 15 s; each probe
# gives up after 4 s.
READOUT_PERIOD = 15 + 4


def notices(ui):
    """The showing notices that a call could not be placed."""
    return ui.find(role="alert", pattern=r"could not be placed")


def type_digits(ui, digits):
    ui.xdotool("type", "--delay", 120, digits)


def dial(ui, number):
    """Types `number` into the number field and clicks Call."""
    field = ui.wait_node("Number", "text", timeout=40)
    ui.click(field)
    ui.key("ctrl+a", "BackSpace")
    type_digits(ui, number)
    wait_for(f"{number} typed", lambda: ui.text_of(field) == number)
    ui.click(ui.wait_node("Call", "push button"))


def read_notice(ui, number, name):
    """Waits for the dialer page to be back, then reads the notice from the
    screen: which call, why, and that nothing was recorded."""
    field = ui.wait_node("Number", "text", timeout=CREATION_GIVEN_UP + 30)
    notice = wait_for("the notice that the call was not placed", lambda: notices(ui), timeout=10)
    if len(notice) != 1:
        raise UiError(f"{len(notice)} notices show: {[n.name for n in notice]}")
    notice = notice[0]
    want = f"The call to +91{number} could not be placed"
    if notice.name != want:
        raise UiError(f"the notice reads {notice.name!r}, not {want!r}")
    if notice.description != f"{NO_ANSWER}\n{NOTHING_RECORDED}":
        raise UiError(f"the notice says {notice.description!r}")
    if not ui.showing(field):
        raise UiError("the dialer page is not back under the notice")
    ui.screenshot(f"notplaced-{name}")
    return field


def overlaps(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def presence_works_under_notice(ui):
    """The notice covers neither the presence selector nor the agent's own
    number in the header, and its Dismiss has a name of its own; a click on
    the selector opens its list and a pick there changes the presence, the
    notice staying up."""
    notice = notices(ui)[0]
    box = ui.extents(notice)
    presence = ui.wait_node(pattern=r"^Presence: ", role="push button", timeout=10)
    own = ui.wait_node(pattern=r"^My number: ", role="push button", timeout=10)
    for node in (presence, own):
        if overlaps(box, ui.extents(node)):
            raise UiError(f"the notice at {box} covers {node.name!r} at {ui.extents(node)}")
    ui.wait_node("Dismiss notice", "push button", timeout=10)
    ui.click(presence)
    ui.click(ui.wait_node("Away", "menu item", timeout=10))
    wait_for("the presence changed", lambda: ui.find("Presence: Away", "push button"), timeout=20)
    if len(notices(ui)) != 1:
        raise UiError("the notice went with the presence change")
    ui.screenshot("notplaced-presence-changed")


def unanswered(ui):
    post(f"{ui.base}/sandbox/network", {"silent": True})
    try:
        dial(ui, NUMBERS["unanswered"])
        ui.wait_node("Connecting…", "label", timeout=20)
        field = read_notice(ui, NUMBERS["unanswered"], "unanswered")
    finally:
        post(f"{ui.base}/sandbox/network", {"silent": False})
    if not any(o.get("operation") == "MakeDirectCall" for o in ui.backend_state().get("unanswered", [])):
        raise UiError("the backend never took the call's creation")
    step("the presence selector works while the notice is up")
    presence_works_under_notice(ui)
    step("a digit typed takes the notice away")
    ui.click(field)
    type_digits(ui, "7")
    wait_for("the notice gone", lambda: not notices(ui), timeout=10)


def readouts(ui):
    """The header's connection read-out (by its name) and the system check's
    internet value, as the screen shows them."""
    header = [n.name for n in ui.find(role="push button")
              if n.name in ("Good connection", "Fair connection", "Poor connection", "No connection",
                            "Checking connection…")]
    # (The status strip's availability row may say "Reconnecting…" too.)
    internet = sorted({n.name for n in ui.find(role="label") if n.name in ("Connected", "Checking…", "Reconnecting…")})
    return header, internet


def refused(ui):
    wait_for("both read-outs connected", lambda: readouts(ui) == (["Good connection"], ["Connected"]),
             timeout=READOUT_PERIOD * 2)
    # The start's update check is over (one that found the update host
    # away would show a banner of its own).
    wait_for("the start's update check", lambda: "[Updater] current=" in ui.log_text(), timeout=40)
    step("the backend goes away")
    ui.stop_sandbox()
    wait_for("neither read-out saying the connection is there",
             lambda: readouts(ui) == (["No connection"], ["Reconnecting…"]), timeout=READOUT_PERIOD * 2)
    ui.screenshot("notplaced-readouts-offline")
    dial(ui, NUMBERS["refused"])
    read_notice(ui, NUMBERS["refused"], "refused")
    step("Escape takes the notice away")
    ui.key("Escape")
    wait_for("the notice gone", lambda: not notices(ui), timeout=10)


def run(ui, steps):
    ui.wait_node("Number", "text", timeout=40)
    ui.wait_node("From Number", "combo box", timeout=30)
    ui.focus_window()
    for name in steps:
        step(name)
        {"unanswered": unanswered, "refused": refused}[name](ui)
    uikit.check_no_qml_warnings(ui)


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    steps = [a for a in sys.argv[4:] if a in STEPS] or list(STEPS)
    args = ["--otp", OTP]
    return uikit.run_test("notplaced", lambda ui: run(ui, steps), binary, source_dir, out_dir, sandbox_args=args,
                          seed_phone=AGENT_PHONE, seed_settings={"presence_mode": "dnd"}, size=(1280, 800))


if __name__ == "__main__":
    sys.exit(main())

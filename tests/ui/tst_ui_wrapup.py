"""The end of a call and its wrap-up through the window: the real program
under Xvfb against the stand-in backend, read through the accessibility tree
(AT-SPI), clicked and typed into with xdotool.

1. In a 1100 x 720 window the agent double-clicks End, both clicks on its
   lower part, where Done lies once the call has ended (the call engine shows
   the wrap-up within the first click): the wrap-up stays open and the backend
   has no disposition for the call. The keyboard focus is on the wrap-up's
   heading (why the call ended), a visible place that does nothing with keys.
2. From there, by keys alone: Tab reaches the disposition chips, the arrows
   move to "Callback later", Space picks it, Tab goes to the sub-dispositions,
   Right and Space pick "Next week", Tab reaches Done and Return finishes. The
   backend holds the chosen disposition and sub-disposition, not the default.
3. A second call, ended by Return on End pressed twice: the second press lands
   on the wrap-up's heading, which does nothing with it; Done by key applies
   the default disposition, as a wrap-up finished without a choice does.

Runs inside a private network namespace (tests/e2e/netns-run), where WebRTC
has a non-loopback address to use:

    netns-run dbus-run-session -- /usr/bin/python3 tst_ui_wrapup.py BINARY SOURCE_DIR OUT_DIR
"""

import sys

import uikit
from uikit import UiError, call_data, wait_for

AGENT_PHONE = "+919811155566"
NUMBERS = ("9800077001", "9800077002")
DEFAULT_DISPOSITION = "follow_up"   # the stand-in catalogue's default


def focused_is(ui, name, role):
    n = ui.focused()
    return n if n is not None and n.name == name and n.getRoleName() == role else None


def wrapup_heading(ui):
    """The wrap-up's heading with the keys on it, once it has them."""
    n = ui.focused()
    return n if n is not None and n.getRoleName() == "heading" and ui.find("Done", "push button") else None


def double_click_on_end(ui):
    call_id = uikit.place_call(ui, NUMBERS[0])
    end = ui.wait_node("End", "push button", timeout=20)
    x, y, w, h = ui.extents(end)
    # The lower part of End's disc, on its vertical centre line: inside the
    # circle, and where Done lies once the wrap-up shows.
    px, py = x + w // 2, y + (h * 4) // 5
    ui.xdotool("mousemove", px, py)
    ui.xdotool("click", "--repeat", 2, "--delay", 300, 1)

    shown = wait_for("the wrap-up, or the dialer page back",
                     lambda: ui.find("Done", "push button") or ui.find("Number", "text"), timeout=30)
    if shown[0].name != "Done":
        raise UiError(f"the double-click on End closed the wrap-up; the backend holds {call_data(ui, call_id)}")
    done = shown[0]
    dx, dy, dw, dh = ui.extents(done)
    if not (dx <= px < dx + dw and dy <= py < dy + dh):
        raise UiError(f"the second click at {(px, py)} was not on Done {(dx, dy, dw, dh)}: the test aims wrong")
    ui.screenshot("wrapup-01-after-double-click")

    # The keys rest on the wrap-up's heading. Tab to the chips and a Right
    # that moves along them also show that the program has handled both
    # clicks (X events come in order).
    heading = wait_for("the focus on the wrap-up's heading", lambda: wrapup_heading(ui), timeout=20)
    ui.screenshot("wrapup-01b-heading")
    first = ui.tab_to("Interested", "radio button", limit=10)
    moved = ui.press_and_settle("Right", first)
    if moved is None or moved.name != "Callback later" or moved.getRoleName() != "radio button":
        raise UiError(f"Right on the first chip went to {ui.describe(moved)}")
    if not ui.find("Done", "push button"):
        raise UiError("the wrap-up closed under the double-click on End")
    saved = call_data(ui, call_id)
    if "disposition" in saved:
        raise UiError(f"a disposition nobody chose was saved: {saved}")
    if "applying default" in ui.log_text():
        raise UiError("the wrap-up was finished with the default disposition")
    print(f"after the double-click the keys rest on {ui.describe(heading)}")
    return call_id, moved


def keyboard_wrapup(ui, call_id, chip):
    ui.key("space")
    wait_for("Callback later chosen", lambda: ui.checked(chip), timeout=20)
    sub = ui.press_and_settle("Tab", chip)
    if sub is None or sub.name != "Tomorrow" or sub.getRoleName() != "radio button":
        raise UiError(f"Tab after the disposition chips went to {ui.describe(sub)}, not the sub-dispositions")
    sub = ui.press_and_settle("Right", sub)
    if sub is None or sub.name != "Next week":
        raise UiError(f"Right on the first sub-disposition went to {ui.describe(sub)}")
    ui.key("Return")
    wait_for("Next week chosen", lambda: ui.checked(sub), timeout=20)
    ui.screenshot("wrapup-02-chosen-by-keys")
    ui.check_tree("in the wrap-up")
    ui.tab_to("Done", "push button", limit=60)
    ui.key("Return")
    ui.wait_node("Number", "text", timeout=60)

    def saved():
        d = call_data(ui, call_id)
        return d if d.get("disposition") == "callback" and d.get("disposition_sub") == "next_week" else None
    return wait_for("the chosen disposition and sub-disposition saved with the call", saved, timeout=30)


def return_twice_on_end(ui):
    call_id = uikit.place_call(ui, NUMBERS[1])
    ui.focus_window()
    ui.tab_to("End", "push button", limit=80)
    ui.key("Return", "Return")
    ui.wait_node("Done", "push button", timeout=30)
    heading = wait_for("the focus on the wrap-up's heading", lambda: wrapup_heading(ui), timeout=20)
    # Tab to the chips shows that both presses have been handled.
    chip = ui.tab_to("Interested", "radio button", limit=10)
    if ui.checked(chip) or "disposition" in call_data(ui, call_id):
        raise UiError("the second Return meant for End picked a disposition")
    if ui.find("Take your time", "label"):
        raise UiError("the second Return meant for End held the wrap-up")
    print(f"Return twice on End: the second rested on {ui.describe(heading)}")
    ui.tab_to("Done", "push button", limit=60)
    ui.key("Return")
    ui.wait_node("Number", "text", timeout=60)
    return wait_for("the default disposition of a wrap-up finished without a choice",
                    lambda: call_data(ui, call_id).get("disposition") == DEFAULT_DISPOSITION, timeout=30)


def run(ui):
    ui.wait_node("Number", "text", timeout=40)
    ui.xdotool("search", "--onlyvisible", "--name", "^" + uikit.APP_NAME + "$", "windowsize", "%@", 1100, 720)
    call_id, chip = double_click_on_end(ui)
    saved = keyboard_wrapup(ui, call_id, chip)
    return_twice_on_end(ui)
    uikit.check_no_qml_warnings(ui)
    print(f"call {call_id}: the double-click on End left the wrap-up open; saved by keys: {saved}")


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    ice = uikit.namespace_ice_address()
    if not ice:
        return 1
    args = ["--otp", "123456", "--ring-seconds", "1", "--ice-address", ice]
    # A wrap-up long enough for the checks on a loaded machine; presence "Do
    # not disturb", so that nothing rings.
    return uikit.run_test("wrapup", run, binary, source_dir, out_dir, sandbox_args=args, seed_phone=AGENT_PHONE,
                          seed_settings={"wrapup_seconds": 120, "presence_mode": "dnd"}, size=(1280, 800))


if __name__ == "__main__":
    sys.exit(main())

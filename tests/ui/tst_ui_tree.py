"""The accessibility tree of the pages and popups that the keyboard-only day
(tst_ui_keyboard.py) does not pass through: the contacts page (empty, then
with results), the "Calls" page, the settings popup and the presence list.
The navigation rail takes no keyboard focus, so these pages are opened with
the pointer; what is checked is what a screen reader reads there: every
interactive node named, every combo box telling its chosen item, every
focusable node with a role, every popup a named node, and the read-outs
(the period switch's choice, the chart's columns) present.

    dbus-run-session -- /usr/bin/python3 tst_ui_tree.py BINARY SOURCE_DIR OUT_DIR
"""

import re
import sys

import uikit
from uikit import UiError, wait_for

PHONE = "+919833311122"
SANDBOX = ["--otp", "135790"]


def popup_named(ui, name, role):
    return ui.wait_node(name, role, timeout=20)


def popup_tree(ui, opener, name, inside, where):
    """Opens a popup with a click on opener, checks it is a dialog named
    name and checks the tree while inside (a (name, role) in it) shows;
    Escape closes it."""
    ui.click(opener)
    popup_named(ui, name, "dialog")
    ui.wait_node(*inside)
    ui.check_tree(where)
    ui.key("Escape")
    wait_for(f"the {name} popup to close", lambda: not ui.find(*inside))


def contacts_page(ui):
    ui.click(ui.wait_node("Contacts", "push button"))
    field = ui.wait_node("Search contacts", "text", timeout=30)
    ui.wait_node("Search your contacts", "label")
    ui.check_tree("on the contacts page")
    ui.click(field)
    ui.type_text("91")
    # The results read as their names with the number as description.
    rows = wait_for("contact results", lambda: [n for n in ui.find(role="push button")
                                                if re.match(r"^\+?\d{6,}$", n.description or "")], timeout=30)
    ui.screenshot("tree-01-contacts")
    ui.check_tree("on the contacts page with results")
    return len(rows)


def analytics_page(ui):
    ui.click(ui.wait_node("Calls", "push button"))
    ui.wait_node("Call volume by day", "label", timeout=30)
    # The period switch: a pair of radio buttons, the chosen one checked.
    week = ui.wait_node("This week", "radio button")
    month = ui.wait_node("By week", "radio button")
    if not ui.checked(week) or ui.checked(month):
        raise UiError("the period switch does not tell that \"This week\" is chosen")
    # Each chart column reads as its day and counts.
    columns = wait_for("the chart's columns in the tree",
                       lambda: ui.find(role="label", pattern=r"^.+: \d+ calls, \d+ outbound, \d+ inbound$"),
                       timeout=30)
    if len(columns) != 7:
        raise UiError(f"{len(columns)} chart columns in the tree, expected 7: {[c.name for c in columns]}")
    ui.screenshot("tree-02-analytics")
    ui.check_tree("on the analytics page")
    return [c.name for c in columns]


def run(ui):
    ui.wait_node("Number", "text", timeout=40)
    ui.wait_node("From Number", "combo box", timeout=30)
    wait_for("availability to load", lambda: "[Availability] fetch OK" in ui.log_text(), timeout=30)
    ui.check_tree("on the dialer page")
    popup_tree(ui, ui.wait_node("Settings", "push button"), "Settings", ("Microphone", "combo box"),
               "in the settings popup")
    popup_tree(ui, ui.wait_node(pattern=r"^Presence: ", role="push button"), "Presence",
               ("Do not disturb", "menu item"), "in the presence list")
    found = contacts_page(ui)
    columns = analytics_page(ui)
    uikit.check_no_qml_warnings(ui)
    print(f"{found} contact results; chart columns {columns}")


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    return uikit.run_test("tree", run, binary, source_dir, out_dir, sandbox_args=SANDBOX, seed_phone=PHONE,
                          passed="the tree of the contacts and analytics pages and of the popups")


if __name__ == "__main__":
    sys.exit(main())

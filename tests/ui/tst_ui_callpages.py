"""What the agent types in a wrap-up is kept, and the window shows where the
agent is: the real program under Xvfb against the stand-in backend, read
through the accessibility tree (AT-SPI), clicked and typed into with xdotool
at a quick agent's pace (a click 0.4 s after a control shows, keys typed at
once after it).

fields: in a call's wrap-up, at 1100 x 720 and again at 680 x 640 (a call
   each): a field named in "New field name" and added by a click on Add
   field, its value typed at once; a second added by Return, its value typed
   at once; a third added and left empty. Each added field's value box is in
   the window and in the body's visible part, and holds what was typed; Done.
   The backend holds both values under their fields' names, and nothing for
   the empty field nor under a value typed as a name.
wayback: in a live call at 1100 x 720: Contacts and Calls from the rail, and
   Profile from the header, each name their page in the header while the
   call stays (Contacts, Calls) or is covered (Profile); a "Back to the call"
   in the header, in the window, brings the call back by a click (by Escape
   from Profile), the header then saying "Dialer". At 680 x 640 the same from
   Profile (the way back under the title), and on the dialer page the
   agent's own number in the header as wide as at 899 x 640, a compact
   window with room to spare: whole.

Runs inside a private network namespace (tests/e2e/netns-run), where WebRTC
has a non-loopback address to use; the steps are named after the paths
(both by default):

    netns-run dbus-run-session -- /usr/bin/python3 tst_ui_callpages.py BINARY SOURCE_DIR OUT_DIR [fields] [wayback]
"""

import sys

import uikit
from uikit import UiError, call_data, place_call, step, wait_for

AGENT_PHONE = "+919811155599"
NUMBERS = {"fields": ("9800077031", "9800077032"), "wayback": ("9800077033",)}
SIZES = ((1100, 720), (680, 640))


def resize(ui, width, height):
    ui.xdotool("search", "--onlyvisible", "--name", "^" + uikit.APP_NAME + "$", "windowsize", "%@", width, height)
    frame = [n for n in ui.find(role="frame") if n.name == uikit.APP_NAME][0]
    wait_for(f"the window at {width} x {height}", lambda: ui.extents(frame)[2:] == (width, height), timeout=20)


def window_box(ui):
    frame = [n for n in ui.find(role="frame") if n.name == uikit.APP_NAME][0]
    return ui.extents(frame)


def inside(box, outer):
    x, y, w, h = box
    ox, oy, ow, oh = outer
    return w > 0 and h > 0 and x >= ox and y >= oy and x + w <= ox + ow and y + h <= oy + oh


def body_rows(ui):
    """The screen rows of the wrap-up body's visible part: its scroll bar's,
    or between the panel's title and its add-a-field box."""
    title = ui.wait_node("DATA COLLECTION", "label", timeout=20)
    box = ui.wait_node("New field name", "text", timeout=20)
    _, ty, _, th = ui.extents(title)
    _, by, _, _ = ui.extents(box)
    for bar in ui.find(role="scroll bar"):
        _, y, _, h = ui.extents(bar)
        if h > 0 and y > ty and y + h < by:
            return y, y + h
    # Not scrolling: all of it shows, between the title and the box (10 px
    # apart from the body).
    return ty + th, by - 10


def add_field(ui, name, by, value, tag):
    """Names a field in the add-a-field box and adds it (a click on Add
    field, or Return), then types `value` at once: the new field's box is in
    sight and holds it."""
    ui.replace_text(ui.wait_node("New field name", "text", timeout=20), name)
    if by == "click":
        ui.click(ui.wait_node("Add field", "push button"))
    else:
        ui.key("Return")
    if value:
        ui.type_text(value)
    box = ui.wait_node(name, "text", timeout=10)
    wait_for(f"{value!r} in the {name} box", lambda: ui.text_of(box) == value, timeout=10)
    top, bottom = body_rows(ui)
    at = ui.extents(box)
    if not inside(at, window_box(ui)) or at[1] < top or at[1] + at[3] > bottom:
        ui.screenshot(f"callpages-{tag}-{name}")
        raise UiError(f"the {name} box at {at} is not in the body's visible rows {top}..{bottom}")
    left = ui.text_of(ui.wait_node("New field name", "text"))
    if left:
        raise UiError(f"{left!r} was typed into New field name")


def fields(ui):
    for (width, height), number in zip(SIZES, NUMBERS["fields"]):
        step(f"fields added and filled in a wrap-up at {width} x {height}")
        resize(ui, width, height)
        call_id = place_call(ui, number)
        ui.click(ui.wait_node("End", "push button", timeout=20))
        ui.wait_node("Done", "push button", timeout=30)
        tag = f"{width}x{height}"
        add_field(ui, "city", "click", "Pune", tag)
        add_field(ui, "budget", "return", "50000", tag)
        add_field(ui, "email", "return", "", tag)
        ui.screenshot(f"callpages-fields-{tag}")
        ui.click(ui.wait_node("Done", "push button"))
        ui.wait_node("Number", "text", timeout=60)

        def saved():
            d = call_data(ui, call_id)
            return d if d.get("city") == "Pune" and d.get("budget") == "50000" else None
        data = wait_for("both values saved under their fields", saved, timeout=30)
        stray = sorted(set(data) & {"email", "Pune", "50000", "pune"})
        if stray:
            raise UiError(f"the save holds {stray}: {data}")
        print(f"{width} x {height}: saved {data}")


def in_header(ui, node):
    """Whether node lies in the header: right of the rail, in the window's
    top 52 rows."""
    wx, wy, _, _ = window_box(ui)
    x, y, _, _ = ui.extents(node)
    return x >= wx + 168 and wy <= y < wy + 52


def header_title(ui, title):
    return wait_for(f"{title!r} in the header", lambda: [n for n in ui.find(title, "label") if in_header(ui, n)],
                    timeout=20)


def way_back(ui, page, tag, by="click"):
    """The page opened as `page` is named in the header; a way back to the
    call shows there, in the window, and takes the agent back to it."""
    header_title(ui, page)
    back = ui.wait_node("Back to the call", "push button", timeout=10)
    at = ui.extents(back)
    if not inside(at, window_box(ui)) or not in_header(ui, back):
        raise UiError(f"the way back at {at} is not in the window's header")
    ui.screenshot(f"callpages-{tag}")
    if by == "click":
        ui.click(back)
    else:
        ui.settle()
        ui.key("Escape")
    header_title(ui, "Dialer")
    wait_for("the way back gone", lambda: not ui.find("Back to the call", "push button"), timeout=10)
    wait_for("the profile page gone", lambda: not ui.find("Sign out", "push button"), timeout=10)
    ui.wait_node("End", "push button", timeout=10)


def own_number_width(ui):
    """The header's number label (the caller line shown as "My number")."""
    item = ui.wait_node(pattern=r"^My number: ", role="push button", timeout=20)
    number = item.name[len("My number: "):]
    label = [n for n in ui.find(number, "label") if in_header(ui, n)]
    if not label:
        raise UiError(f"no label {number!r} in the header")
    return number, ui.extents(label[0])[2]


def wayback(ui):
    # In a compact window (below 900 px) the number's label is as wide as
    # the number needs, no wider; with room to spare at 899 px, that is the
    # whole number's width.
    resize(ui, 899, 640)
    number, roomy = own_number_width(ui)
    resize(ui, *SIZES[0])
    place_call(ui, NUMBERS["wayback"][0])
    account = ui.wait_node(AGENT_PHONE, "push button", timeout=20)
    for page, open_it, by in (("Contacts", lambda: ui.click(ui.wait_node("Contacts", "push button")), "click"),
                              ("Calls", lambda: ui.click(ui.wait_node("Calls", "push button")), "click"),
                              ("Profile", lambda: ui.click(account), "Escape")):
        step(f"{page} during the call, and back")
        open_it()
        way_back(ui, page, f"wayback-{page.lower()}", by)
    step("at 680 x 640: from Profile and back; the agent's own number")
    resize(ui, *SIZES[1])
    ui.click(account)
    way_back(ui, "Profile", "wayback-profile-680")
    ui.click(ui.wait_node("End", "push button"))
    ui.click(ui.wait_node("Done", "push button", timeout=30))
    ui.wait_node("Number", "text", timeout=60)
    shown, narrow = own_number_width(ui)
    ui.screenshot("callpages-own-number-680")
    if shown != number or narrow < roomy:
        raise UiError(f"the own number {shown!r} is {narrow} px wide at 680, {roomy} px at 899: cut")
    print(f"the own number {number!r}: {roomy} px at 899, {narrow} px at 680")


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    table = {"fields": ("fields added in a wrap-up and filled at once", fields),
             "wayback": ("the way back to a call from the other pages", wayback)}
    steps = [a for a in sys.argv[4:] if a in table] or list(table)
    ice = uikit.namespace_ice_address()
    if not ice:
        return 1
    args = ["--otp", "123456", "--ring-seconds", "1", "--ice-address", ice]
    # A wrap-up long enough for a loaded machine; presence "Do not disturb",
    # so that nothing rings.
    return uikit.run_test("callpages", lambda ui: uikit.run_steps(ui, table, steps), binary, source_dir, out_dir,
                          sandbox_args=args, seed_phone=AGENT_PHONE,
                          seed_settings={"wrapup_seconds": 120, "presence_mode": "dnd"}, size=(1280, 800))


if __name__ == "__main__":
    sys.exit(main())

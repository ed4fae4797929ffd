"""Nothing the agent aims at moves by itself: the real program under Xvfb
against the stand-in backend, in its first size (1100 x 720), clicked as a
quick agent does.

banner: the update check answers (the stand-in holds its answer until then)
   while the pointer glides toward the keypad's "5": the click at the end of
   the glide, half a second later, types "5", and the banner takes its room
   once the pointer has gone up to the header. The presence selector in the
   header stands at the same place idle and in a call (the traffic read-out
   beside it keeps its width).
firstsize (on its own): on a screen of 700 rows the window opens no taller
   than the screen.
sight (on its own, with the ten by five catalogue or, after "default", the
   stand-in's own): in a wrap-up under the update banner, at the window's
   first size (1100 x 720, "first"), at the smallest it allows ("smallest":
   680 x 640, which its minimum size hint must say) and at 1400 x 875
   ("large"), each size named or, with none named, all three in turn:
   the first disposition clicked, then the last (the body scrolled by the
   wheel from its top down until the chip shows whole), then the one before
   it (the body scrolled to its end and back up until the chip shows whole),
   each click 0.4 s after the chip showed. The chip stays where it was, and
   the chosen disposition's sub-dispositions and the note field lie inside
   the window and the body's visible part (beside the chips, without a cue,
   for the first and the last at the first size and wider), or a cue above
   the body names them (drawn there: its brand colour read from the screen);
   a double-click on the cue brings them into the visible part, the cue goes
   (its colour too), and the second click picks nothing. At the smallest
   size, read every 0.1 s for 3 s after each pick, the cue shows exactly
   while some of them is out of sight and names only what is: the
   sub-dispositions while one of them is out, else the note.
wrapup: a catalogue of ten dispositions with five sub-dispositions each, so
   that the wrap-up's body scrolls, the update banner above the page. A
   double-click on the lower part of "Call back" records "Call back" (the
   chips stay where they are: nothing scrolls them from under the pointer,
   and the second press belongs to the chip that took the first), and its
   five sub-dispositions and the note field are in sight at once, inside the
   window and the body's visible part, without scrolling. "Busy" picked, the
   same for its sub-dispositions; the note field clicked 0.4 s later where it
   was before the pick, and a note typed: the backend holds the disposition
   and the note. Screenshots before and after each pick.

Runs inside a private network namespace (tests/e2e/netns-run):

    netns-run dbus-run-session -- /usr/bin/python3 tst_ui_steady.py BINARY SOURCE_DIR OUT_DIR [banner wrapup | firstsize | sight [default] [first smallest large]]
"""

import json
import os
import re
import subprocess
import sys
import time

import uikit
from uikit import UiError, call_data, place_call, post, step, wait_for

AGENT_PHONE = "+919811155577"
NUMBER = "9800077011"
OFFER = "A new version is available — v1.4.3"
LABELS = ["Interested", "Call back", "Not interested", "Needs follow-up", "No answer",
          "Wrong number", "Voicemail", "Transferred", "Do not call", "Busy"]


def catalogue():
    out = []
    for i, label in enumerate(LABELS):
        key = label.lower().replace(" ", "_").replace("-", "_")
        out.append({"key": key, "label": label, "color": ["#22c55e", "#f59e0b", "#ef4444", "#a78bfa", "#94a3b8"][i % 5],
                    "icon": "", "is_default": key == "needs_follow_up",
                    "children": [{"key": f"{key}_{j}", "label": f"{label} {j}"} for j in range(1, 6)]})
    return out


def held_manifest(ui):
    return any("manifest" in h for h in ui.backend_state().get("held", []))


def glide(ui, start, end, steps, at_step=None, then=None):
    """Moves the pointer from start to end in `steps` moves 50 ms apart;
    calls then() after move number at_step."""
    for i in range(1, steps + 1):
        x = round(start[0] + (end[0] - start[0]) * i / steps)
        y = round(start[1] + (end[1] - start[1]) * i / steps)
        ui.xdotool("mousemove", x, y)
        if i == at_step and then:
            then()
        time.sleep(0.05)


def banner(ui):
    field = ui.wait_node("Number", "text", timeout=40)
    five = ui.wait_node("5", "push button", timeout=20)
    presence = ui.wait_node(pattern=r"^Presence: ", role="push button", timeout=20)
    presence_idle = ui.extents(presence)
    wait_for("the update check asked, its answer held", lambda: held_manifest(ui), timeout=40)
    ui.shown_for(five, ui.AIM)
    fx, fy, fw, fh = ui.extents(field)
    start = (fx + fw - 20, fy + fh // 2)
    # The upper part of the key, where a pointer coming down from the field
    # comes to rest.
    kx, ky, kw, kh = ui.extents(five)
    target = (kx + kw // 2, ky + kh // 4)
    released = []

    def release():
        released.append(time.monotonic())
        post(f"{ui.base}/sandbox/answers/release")
    ui.screenshot("steady-01-before-the-banner")
    glide(ui, start, target, 12, at_step=6, then=release)
    # The click half a second after the check answered, the pointer having
    # just come to rest on "5".
    while time.monotonic() < released[0] + 0.5:
        time.sleep(0.02)
    ui.click_here()
    try:
        wait_for("a key typed", lambda: ui.text_of(field) != "", timeout=5)
    except UiError:
        pass
    typed = ui.text_of(field)
    ui.screenshot("steady-02-key-clicked-as-the-banner-came")
    if typed != "5":
        raise UiError(f"the click aimed at 5 typed {typed!r}: the page moved under the pointer")
    # Up to the header: the banner takes its room.
    title = ui.wait_node("Dialer", "label", timeout=10)
    ui.xdotool("mousemove", *ui.center(title))
    ui.wait_node(OFFER, "label", timeout=20)
    wait_for("the page moved down for the banner", lambda: ui.extents(five)[1] > ky + 20, timeout=10)
    ui.screenshot("steady-03-banner-in-its-room")
    ui.replace_text(field, "")
    return presence_idle


def chip(ui, label):
    return ui.wait_node(label, "radio button", timeout=20)


def wrapup(ui, presence_idle):
    call_id = place_call(ui, NUMBER)
    # The traffic read-out beside the presence selector shows the call's
    # figures (and the saved chip) now: the selector stays put.
    presence = ui.wait_node(pattern=r"^Presence: ", role="push button", timeout=20)
    ui.wait_node(pattern=r"^\d{2,} kbps$", timeout=30)
    live = ui.extents(presence)
    if live[:2] != presence_idle[:2]:
        raise UiError(f"the presence selector moved from {presence_idle[:2]} idle to {live[:2]} in the call")
    ui.click(ui.wait_node("End", "push button", timeout=20))
    ui.wait_node("Done", "push button", timeout=30)

    # A double-click on the lower part of "Call back".
    callback = chip(ui, "Call back")
    ui.shown_for(callback, ui.AIM)
    note = ui.wait_node("Disposition note", "text", timeout=20)
    before = {n: ui.extents(chip(ui, n)) for n in ("Call back", "Voicemail")}
    ui.screenshot("steady-04-wrapup-before-a-pick")
    x, y, w, h = ui.extents(callback)
    ui.xdotool("mousemove", x + w // 2, y + (h * 4) // 5)
    ui.xdotool("click", "--repeat", 2, "--delay", 150, 1)
    def picked():
        return [n for n in LABELS if ui.checked(chip(ui, n))]
    wait_for("a disposition picked", lambda: picked(), timeout=20)
    ui.screenshot("steady-05-wrapup-after-a-pick")
    if picked() != ["Call back"]:
        raise UiError(f"the double-click on Call back left {picked()} picked")
    ui.wait_node("Call back 1", "radio button", timeout=20)
    after = {n: ui.extents(chip(ui, n)) for n in before}
    if after != before:
        raise UiError(f"the chips moved with the pick: {before} -> {after}")
    # What the pick brought is in sight, the banner above the page.
    ui.wait_node(OFFER, "label", timeout=5)
    in_sight(ui, [f"Call back {j}" for j in range(1, 6)], note)

    # "Busy", then the note where it was, 0.4 s after the pick.
    busy = chip(ui, "Busy")
    note_at = ui.extents(note)
    ui.click(busy)
    picked_at = time.monotonic()
    wait_for('"Busy" picked', lambda: ui.checked(busy), timeout=20)
    in_sight(ui, [f"Busy {j}" for j in range(1, 6)], note)
    # The agent's 0.4 s from the pick to the click where the note was.
    while time.monotonic() < picked_at + ui.AIM:
        time.sleep(0.02)
    ui.xdotool("mousemove", note_at[0] + note_at[2] // 2, note_at[1] + note_at[3] // 2)
    ui.xdotool("click", 1)
    ui.type_text("steady note")
    ui.screenshot("steady-06-note-typed-after-a-pick")
    if ui.extents(note) != note_at:
        raise UiError(f"the note field moved with the pick: {note_at} -> {ui.extents(note)}")
    wait_for("the note in its field", lambda: ui.text_of(note) == "steady note", timeout=10)
    ui.click(ui.wait_node("Done", "push button"))
    ui.wait_node("Number", "text", timeout=60)

    def saved():
        d = call_data(ui, call_id)
        return d if d.get("disposition") == "busy" and d.get("disposition_note") == "steady note" else None
    return wait_for("the disposition and the note saved with the call", saved, timeout=30)


def in_sight(ui, sub_labels, note):
    """The sub-dispositions named and the note field lie whole inside the
    window and inside the visible part of the wrap-up's scrolling body."""
    frames = [n for n in ui.find(role="frame") if n.name == uikit.APP_NAME] or ui.find(role="frame")
    wx, wy, ww, wh = ui.extents(frames[0])
    top, bottom = body_rows(ui)
    items = [(label, ui.wait_node(label, "radio button", timeout=10)) for label in sub_labels]
    items.append(("the note field", note))
    for label, node in items:
        x, y, w, h = ui.extents(node)
        if w <= 0 or h <= 0 or x < wx or y < wy or x + w > wx + ww or y + h > wy + wh:
            raise UiError(f"{label} at {(x, y, w, h)} is not inside the window {(wx, wy, ww, wh)}")
        if y < top or y + h > bottom:
            raise UiError(f"{label} at rows {y}..{y + h} is not in the body's visible rows {top}..{bottom}")
    print(f"in sight without scrolling: {', '.join(label for label, _ in items)}")


# The disposition's header (22 px) and the band under it (6 px) that keep
# to the body's top while the chips scroll under it.
HEADER_BAND = 28


def body_rows(ui, chips=False):
    """The screen rows of the wrap-up body's visible part: below the panel's
    title, above its add-a-field box; exactly those of its scroll bar when it
    scrolls. For the disposition chips (`chips`), less the disposition's
    header, which keeps to the body's top while the chips scroll under it
    (and covers nothing beside them)."""
    title = ui.wait_node("DATA COLLECTION", "label", timeout=20)
    box = ui.wait_node("New field name", "text", timeout=20)
    _, ty, _, th = ui.extents(title)
    _, by, _, _ = ui.extents(box)
    rows = (ty + th + 14, by - 14)
    for bar in ui.find(role="scroll bar"):
        _, y, _, h = ui.extents(bar)
        if h > 0 and y > ty and y + h < by:
            rows = (y, y + h)
            break
    top, bottom = rows
    if not chips:
        return top, bottom
    for header in ui.find("DISPOSITION", "label"):
        _, hy, _, hh = ui.extents(header)
        if top - 2 <= hy + hh // 2 <= top + HEADER_BAND // 2:
            top += HEADER_BAND
    return top, bottom


# --- what a pick brings, at every size -------------------------------------

# The stand-in's own catalogue: its first and last dispositions and the one
# before the last, and their sub-dispositions.
DEFAULT_PICKS = [("Interested", ["Hot lead", "Warm lead"]), ("Do not call", []), ("Transferred", [])]
# The window's sizes by name: its first size, the smallest it allows and a
# larger one, and whether the wrap-up is wide enough there for the
# sub-dispositions and the note to stand beside the chips, in sight without
# a cue.
SIZES = {"first": ((1100, 720), True), "smallest": ((680, 640), False), "large": ((1400, 875), True)}
CUE = r"^(Sub-dispositions|Note) (below|above)$"
# The cue's border and words (the brand's colours, light theme).
CUE_COLOURS = ("#5B34D6", "#7C3AED")


def smallest_size(ui):
    """The window's minimum size, as it tells the X server."""
    out = subprocess.run(["xprop", "-name", uikit.APP_NAME, "WM_NORMAL_HINTS"], capture_output=True, text=True,
                         check=True, timeout=20, env=dict(os.environ, DISPLAY=ui.display)).stdout
    m = re.search(r"minimum size: (\d+) by (\d+)", out)
    if not m:
        raise UiError(f"no minimum size in the window's hints: {out!r}")
    return int(m.group(1)), int(m.group(2))


def resize(ui, width, height):
    """The window at width x height, its wrap-up laid out anew."""
    ui.xdotool("search", "--onlyvisible", "--name", "^" + uikit.APP_NAME + "$", "windowsize", "%@", width, height)
    frame = [n for n in ui.find(role="frame") if n.name == uikit.APP_NAME][0]
    wait_for(f"the window at {width} x {height}", lambda: ui.extents(frame)[2:] == (width, height), timeout=20)
    box = ui.wait_node("New field name", "text", timeout=20)
    last = [None]

    def settled():
        now = (ui.extents(box), body_rows(ui))
        same = now == last[0]
        last[0] = now
        return same
    wait_for("the wrap-up laid out", settled, timeout=20, interval=0.3)


def in_window(ui, box):
    """Whether box (x, y, w, h) lies whole inside the window."""
    frame = [n for n in ui.find(role="frame") if n.name == uikit.APP_NAME][0]
    wx, wy, ww, wh = ui.extents(frame)
    x, y, w, h = box
    return w > 0 and h > 0 and x >= wx and y >= wy and x + w <= wx + ww and y + h <= wy + wh


def whole_in_sight(ui, node):
    """Inside the window and inside the wrap-up body's visible rows."""
    top, bottom = body_rows(ui)
    box = ui.extents(node)
    return in_window(ui, box) and box[1] >= top and box[1] + box[3] <= bottom


def cue_drawn(ui, box, name):
    """Whether the cue's colours are on the screen inside box."""
    shot = ui.screenshot(name)
    return any(uikit.near_colour(c, want, 24) for c in uikit.colours(shot, box) for want in CUE_COLOURS)


def wheel_to_end(ui, node, wheel_at, button):
    """Turns the wheel at wheel_at (4 up, 5 down) until the body moves no
    more, as read from node's place."""
    def settled():
        last = [None]

        def same():
            now = ui.extents(node)
            if now == last[0]:
                return now
            last[0] = now
            return None
        return wait_for(f"{node.name!r} to stop moving", same, timeout=10, interval=0.15)
    for _ in range(60):
        before = settled()
        ui.xdotool("mousemove", *wheel_at)
        ui.xdotool("click", button)
        if settled() == before:
            return
    raise UiError(f"the body did not come to its end turning the wheel ({button})")


def cue_names_only_what_is_out_of_sight(ui, label, items, sub_count, seconds=3.0, every=0.1):
    """For `seconds` after the pick of `label`, every `every` seconds: the
    cue shows exactly while some of what the pick brought (`items`: its
    sub-dispositions, then the note) is out of the body's sight, and it
    names only a part that is: the sub-dispositions while one of them is
    out, else the note."""
    cue = wait_for("the cue in the tree", lambda: (ui.find(pattern=CUE, role="push button", showing=False) or [None])[0],
                   timeout=10)
    subs, note = items[:sub_count], items[-1]
    # Nothing but the pick changes the body's rows meanwhile.
    top, bottom = body_rows(ui)
    frame = [n for n in ui.find(role="frame") if n.name == uikit.APP_NAME][0]
    wx, wy, ww, wh = ui.extents(frame)

    def seen(box):
        x, y, w, h = box
        return w > 0 and h > 0 and x >= wx and x + w <= wx + ww and y >= max(wy, top) and y + h <= min(wy + wh, bottom)
    samples = 0
    end = time.monotonic() + seconds
    while True:
        taken = time.monotonic()
        out = [name for name, n in items if not seen(ui.extents(n))]
        shown = ui.showing(cue)
        named = cue.name if shown else ""
        subs_out = any(name in out for name, _ in subs)
        if out and not shown:
            raise UiError(f"after the pick of {label}, {out} out of the body's rows {top}..{bottom} and no cue")
        if shown and not out:
            raise UiError(f"after the pick of {label}, the cue reads {named!r} with all it names in sight")
        if shown and named.startswith("Sub-dispositions") and not subs_out:
            raise UiError(f"after the pick of {label}, the cue reads {named!r} while every sub-disposition is in sight")
        if shown and named.startswith("Note") and (subs_out or note[0] not in out):
            raise UiError(f"after the pick of {label}, the cue reads {named!r} while out of sight: {out}")
        samples += 1
        if taken >= end:
            break
        time.sleep(max(0.0, taken + every - time.monotonic()))
    print(f"{label}: the cue named only what was out of sight, {samples} readings over {seconds} s")


def pick_in_sight(ui, label, subs, tag, scroll, beside, sample=False):
    """Clicks the disposition `label` as a quick agent does, the body
    scrolled by the wheel from its top down until the chip shows whole
    ("down"), or to its end and back up until it does ("back"); then its
    sub-dispositions `subs` and the note must be in sight, or a cue must
    point to them that brings them into sight; beside the chips (`beside`),
    scrolled down, in sight without one. Returns how they came."""
    node = chip(ui, label)
    top, bottom = body_rows(ui)
    x, _, w, _ = ui.extents(node)
    wheel_at = (x + w // 2, (top + bottom) // 2)
    wheel_to_end(ui, node, wheel_at, 5 if scroll == "back" else 4)
    ui.scroll_into_view(node, *body_rows(ui, chips=True), wheel_at)
    beside = beside and scroll == "down"
    before = ui.extents(node)
    ui.click(node)
    wait_for(f'"{label}" picked', lambda: ui.checked(node), timeout=20)
    if ui.extents(node) != before:
        raise UiError(f'"{label}" moved with its pick: {before} -> {ui.extents(node)}')
    # Out of the window, they are in the tree without showing.
    def anywhere(name, role):
        return wait_for(f"{role} {name!r} in the tree", lambda: (ui.find(name, role, showing=False) or [None])[0],
                        timeout=10)
    items = [(s, anywhere(s, "radio button")) for s in subs] + [("the note field", anywhere("Disposition note", "text"))]

    def out_of_sight():
        return [name for name, n in items if not whole_in_sight(ui, n)]
    if sample:
        cue_names_only_what_is_out_of_sight(ui, label, items, len(subs))
    missing = out_of_sight()
    cues = ui.find(pattern=CUE, role="push button")
    if not missing:
        ui.screenshot(f"steady-sight-{tag}")
        if cues:
            raise UiError(f"a cue ({cues[0].name!r}) while what {label} brought is in sight")
        return "in sight"
    if not cues or beside:
        ui.screenshot(f"steady-sight-{tag}")
        raise UiError(f"after the pick of {label}, {missing} out of the body's visible rows {top}..{bottom}, "
                      + (f"a cue ({cues[0].name!r}) instead of beside the chips" if cues else "and nothing points to them"))
    cue = cues[0]
    how = cue.name
    box = ui.extents(cue)
    if not in_window(ui, box) or box[1] + box[3] > top:
        raise UiError(f"the cue {how!r} at {box} is not in the window above the body's rows {top}..{bottom}")
    if not cue_drawn(ui, box, f"steady-sight-{tag}-cue"):
        raise UiError(f"the cue {how!r} at {box} is not drawn")
    # A double-click on the cue: the first click brings them into sight,
    # the second lands where the cue was and does nothing.
    ui.shown_for(cue, ui.AIM)
    ui.xdotool("mousemove", box[0] + box[2] // 2, box[1] + box[3] // 2)
    ui.xdotool("click", "--repeat", 2, "--delay", 150, 1)
    wait_for(f"what {label} brought in sight after the cue", lambda: not out_of_sight(), timeout=10)
    wait_for("the cue gone", lambda: not ui.find(pattern=CUE, role="push button"), timeout=10)
    if cue_drawn(ui, box, f"steady-sight-{tag}-after-the-cue"):
        raise UiError(f"the cue {how!r} is still drawn at {box}")
    if not ui.checked(node) or any(ui.checked(n) for _, n in items[:-1]):
        raise UiError("the double-click on the cue changed the choice")
    return f"{how!r}, then in sight"


def sight(ui, picks, catalogue_name, sizes):
    """At each size named, the first disposition picked, then the last,
    then the one before it from the body's end. At the smallest size the
    window allows, that size is the one the program sets (680 x 640), and
    the cue is watched for three seconds after each pick."""
    place_call(ui, NUMBER)
    ui.click(ui.wait_node("End", "push button", timeout=20))
    ui.wait_node("Done", "push button", timeout=30)
    for name in sizes:
        (width, height), beside = SIZES[name]
        if name == "smallest" and smallest_size(ui) != (width, height):
            raise UiError(f"the window allows down to {smallest_size(ui)}, not {width} x {height}")
        resize(ui, width, height)
        ui.wait_node(OFFER, "label", timeout=10)
        for which, scroll, (label, subs) in zip(("first", "last", "one before"), ("down", "down", "back"), picks):
            tag = f"{catalogue_name}-{width}x{height}-{which.replace(' ', '-')}"
            how = pick_in_sight(ui, label, subs, tag, scroll, beside, sample=name == "smallest")
            print(f"{width} x {height}, {which} ({label}): {how}")


def first_size(ui):
    """On a screen of 700 rows (no window manager, so no frame) the window
    opens no taller than the screen."""
    ui.wait_node("Phone number", "text", timeout=40)

    def geometry():
        out = ui._xdotool_out("search", "--onlyvisible", "--name", "^" + uikit.APP_NAME + "$",
                              "getwindowgeometry", "--shell")
        values = dict(v.split("=", 1) for v in out if "=" in v)
        return values if "HEIGHT" in values else None
    g = wait_for("the window's geometry", geometry, timeout=20)
    ui.screenshot("steady-07-first-size-on-700-rows")
    top, height = int(g["Y"]), int(g["HEIGHT"])
    if top < 0 or top + height > 700:
        raise UiError(f"the window's rows {top} to {top + height} do not fit the screen's 700")
    print(f"first size on a screen of 700 rows: {g['WIDTH']} x {height} at {g['X']},{top}")


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    steps = sys.argv[4:] or ["banner", "wrapup"]
    if steps == ["firstsize"]:
        return uikit.run_test("steady-firstsize", first_size, binary, source_dir, out_dir, size=(1280, 700))
    ice = uikit.namespace_ice_address()
    if not ice:
        return 1
    default = "default" in steps
    work = os.path.join(out_dir, "steady-work" + ("-default" if default else ""))
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, "dispositions.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(catalogue(), f)
    # The update check's answer waits for the test (well within the
    # program's 30 s for a request); presence "Do not disturb", so that
    # nothing rings; a wrap-up long enough for a loaded machine.
    args = ["--otp", "123456", "--ring-seconds", "1", "--ice-address", ice,
            "--update-version", "1.4.3", "--answer-delay", "UpdateManifest=600"]
    if not default:
        args += ["--dispositions", path]

    def run(ui):
        ui.wait_node("Number", "text", timeout=40)
        ui.focus_window()
        wait_for("the device reported", lambda: ui.backend_state().get("readiness"), timeout=30)
        presence_idle = None
        if "banner" in steps:
            step("the banner comes while the pointer glides to 5")
            presence_idle = banner(ui)
        else:
            wait_for("the update check asked", lambda: held_manifest(ui), timeout=40)
            post(f"{ui.base}/sandbox/answers/release")
            ui.wait_node(OFFER, "label", timeout=20)
            presence_idle = ui.extents(ui.wait_node(pattern=r"^Presence: ", role="push button", timeout=20))
        if "wrapup" in steps:
            step("a double-click on a disposition and a note clicked after a pick")
            saved = wrapup(ui, presence_idle)
            print(f"saved with the call: {saved}")
        if "sight" in steps:
            sizes = [n for n in SIZES if n in steps] or list(SIZES)
            step(f"the first, the last and the one before it picked at {', '.join(sizes)}")
            if default:
                sight(ui, DEFAULT_PICKS, "default", sizes)
            else:
                sight(ui, [(label, [f"{label} {j}" for j in range(1, 6)])
                           for label in (LABELS[0], LABELS[-1], LABELS[-2])], "ten", sizes)
        uikit.check_no_qml_warnings(ui)

    # 1400 x 875 fits the screen of the sizes test.
    screen = (1500, 1000) if "sight" in steps else (1280, 800)
    return uikit.run_test("steady", run, binary, source_dir, out_dir, sandbox_args=args, seed_phone=AGENT_PHONE,
                          seed_settings={"wrapup_seconds": 120, "presence_mode": "dnd"}, size=screen)


if __name__ == "__main__":
    sys.exit(main())

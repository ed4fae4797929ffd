"""What the dialer's recent calls hold is drawn: the real program under Xvfb
against the stand-in backend, signed in, in its first size (1100 x 720),
started several times with the pointer parked off the window (the screen is
larger), where nothing moves it.

The agent's call log holds 35 calls, the backend its seeded calls for the
number. After each start, once the log names the dialer page shown and the
accessibility tree holds the recent calls' rows, the test waits until the
Recent column's picture on the screen stops changing and reads it: each of
the first rows must show its call (an avatar and text: many colours where the
row lies), not the list's empty background or "No recent calls". The calls
come in while the page fades in, at a moment that differs from start to
start. After the first start, by keys alone (the pointer stays parked), the
Missed tab and the Recent tab again: the missed calls drawn where their rows
lie and nothing below the last of them (the rows the Missed tab takes away
leave the list over two frames), then the recent calls drawn again.

    dbus-run-session -- /usr/bin/python3 tst_ui_startdrawn.py BINARY SOURCE_DIR OUT_DIR [STARTS]
"""

import datetime
import json
import re
import subprocess
import sys

import uikit
from uikit import UiError, step, wait_for

PHONE = "+919811133344"
SANDBOX = ["--otp", "135790", "--cap-d", "2"]
STARTS = 6
LOGGED = 35
PAGE_SHOWN = "[Display] page shown: DialerScreen"
# Off the window (1100 x 720 at the screen's top left), before the first
# start; nothing moves it afterwards.
PARKED = (1270, 790)
ROW_HEIGHT = 58
# A row that shows its call has an avatar and two lines of text: far more
# distinct colours than the empty list (its card, a faint border) has.
DRAWN_COLOURS = 40
BLANK_COLOURS = 4


def seed_call_log(ui):
    """The agent's call log on this computer, as the program keeps it: the
    settings group "call_log", keyed by the signed-in user's id."""
    path = uikit.settings_path(ui)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    user_id = re.search(r"^id=(.*)$", text, re.M).group(1)
    now = datetime.datetime.now(datetime.timezone.utc)
    entries = []
    for k in range(LOGGED):
        at = now - datetime.timedelta(hours=3 * k + 1)
        answered = k % 7 != 0
        entries.append({"id": f"local-{k}", "number": "+9198765%05d" % k,
                        "type": "inbound" if k % 3 == 0 else "outbound",
                        "status": "completed" if answered else "no-answer", "duration": 20 + k if answered else 0,
                        "answered": answered, "createdAt": at.strftime("%Y-%m-%dT%H:%M:%S.000Z"),
                        "agentName": "", "prospectName": ""})
    # A string of the INI file: quoted, its quotes and backslashes escaped.
    value = json.dumps(entries, separators=(",", ":"))
    value = '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'
    with open(path, "a", encoding="utf-8") as f:
        f.write(f"\n[call_log]\n{user_id}={value}\n")


def before_program(ui):
    seed_call_log(ui)
    ui.xdotool("mousemove", *PARKED)


def colours(path, box):
    """The distinct colours of the screenshot at path inside box (x, y, w, h)."""
    x, y, w, h = box
    out = subprocess.run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-unique-colors", "txt:-"],
                         capture_output=True, text=True, check=True, timeout=30).stdout
    return [line.split()[2] for line in out.splitlines() if not line.startswith("#")]


def list_rows(ui):
    """The extents of the rows the Recent column's list shows (the left
    column's buttons of a row's height), top first."""
    rows = []
    for n in ui.find(role="push button"):
        x, y, w, h = ui.extents(n)
        if x < 520 and h == ROW_HEIGHT:
            rows.append((x, y, w, h))
    return sorted(rows, key=lambda r: r[1])


def at_rest(ui, box, name):
    """Screenshots of the display until box shows the same pixels three times
    in a row; returns the last screenshot's path."""
    seen = {"last": None, "same": 0, "shot": None}

    def rested():
        shot = ui.screenshot(name)
        crop = subprocess.run(["convert", shot, "-crop", "{2}x{3}+{0}+{1}".format(*box), "+repage", "rgb:-"],
                              capture_output=True, check=True, timeout=30).stdout
        seen["same"] = seen["same"] + 1 if crop == seen["last"] else 0
        seen["last"], seen["shot"] = crop, shot
        return seen["same"] >= 2
    wait_for(f"the list's picture at rest ({name})", rested, timeout=30, interval=0.2)
    ui.shots = list(dict.fromkeys(ui.shots))
    return seen["shot"]


def check_drawn(shot, rows, what):
    """Each of rows shows a call on the screenshot."""
    blank = [(r, n) for r, n in ((r, len(colours(shot, r))) for r in rows) if n < DRAWN_COLOURS]
    if blank:
        raise UiError(f"{what}: the accessibility tree holds the rows, but the screen shows rows {blank} "
                      f"(extents, distinct colours) as the empty list: see {shot}")


def check_blank(shot, box, what):
    seen = len(colours(shot, box))
    if seen > BLANK_COLOURS:
        raise UiError(f"{what}: no row lies at {box}, but the screen shows {seen} colours there "
                      f"(a row taken away still drawn): see {shot}")


def rows_of_count(ui, count):
    rows = list_rows(ui)
    return rows if len(rows) == count else None


def missed_count(ui):
    """The count on the Missed tab's badge ("4 missed")."""
    for n in ui.find(pattern=r"^\d+ missed$"):
        return int(n.name.split()[0])
    return None


def after_start(ui, n, mark):
    """The recent calls drawn once the dialer page has come up; returns the
    rows' extents."""
    wait_for("the dialer page shown", lambda: PAGE_SHOWN in ui.log_text()[mark:], timeout=60)
    rows = wait_for("the recent calls' rows in the accessibility tree", lambda: list_rows(ui), timeout=30)
    # The first rows lie wholly inside the list, above where "No recent
    # calls" stands in the empty list.
    box = (rows[0][0], rows[0][1], rows[0][2], 3 * ROW_HEIGHT)
    shot = at_rest(ui, box, f"startdrawn-{n:02d}-recent")
    check_drawn(shot, rows[:3], f"start {n}")
    step(f"start {n}: the recent calls drawn")
    return rows


def tabs_by_keys(ui, rows):
    """The Missed tab and the Recent tab again, by keys: the Recent tab takes
    them (Shift+Tab from the number field), Right shows the Missed tab, Left
    the Recent tab."""
    box = (rows[0][0], rows[0][1], rows[0][2], 3 * ROW_HEIGHT)
    ui.focus_window()
    ui.tab_to("Recent", "page tab", key="shift+Tab")
    count = wait_for("the Missed tab's count", lambda: missed_count(ui), timeout=20)
    if not 0 < count < len(rows):
        raise UiError(f"{count} missed calls beside {len(rows)} recent rows: the test needs fewer, so that "
                      "rows are taken away, and at least one")
    ui.key("Right")
    missed = wait_for("the missed calls' rows", lambda: rows_of_count(ui, count), timeout=20)
    last = missed[-1]
    below = (last[0], last[1] + ROW_HEIGHT + 4, last[2], ROW_HEIGHT - 8)
    shot = at_rest(ui, (rows[0][0], rows[0][1], rows[0][2], below[1] + below[3] - rows[0][1]), "startdrawn-missed")
    check_drawn(shot, missed, "the Missed tab")
    check_blank(shot, below, "the Missed tab")

    ui.key("Left")
    again = wait_for("the recent calls' rows again", lambda: rows_of_count(ui, len(rows)), timeout=20)
    shot = at_rest(ui, box, "startdrawn-recent-again")
    check_drawn(shot, again[:3], "the Recent tab again")
    step(f"the {count} missed calls drawn alone, then the recent calls again")


def run(ui, starts):
    for n in range(1, starts + 1):
        mark = 0
        if n > 1:
            mark = len(ui.log_text())
            ui.restart_program()
        rows = after_start(ui, n, mark)
        if n == 1:
            tabs_by_keys(ui, rows)
    uikit.check_no_qml_warnings(ui)


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    starts = int(sys.argv[4]) if len(sys.argv) > 4 else STARTS
    return uikit.run_test("startdrawn", lambda ui: run(ui, starts), binary, source_dir, out_dir,
                          sandbox_args=SANDBOX, seed_phone=PHONE, before_program=before_program,
                          passed=f"{starts} starts, the recent calls drawn after each; the missed calls "
                                 "and the recent calls again by keys")


if __name__ == "__main__":
    sys.exit(main())

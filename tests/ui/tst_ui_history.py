"""The history page of the real program against the stand-in backend's
seeded calls: "View all calls" opens it with the backend's newest calls,
scrolling the list towards its end brings the next page's calls, and a click
on a call opens its details (the Call Info lines and the transcript the
backend holds for it). Screenshots of each step go to the output directory.

    dbus-run-session -- /usr/bin/python3 tst_ui_history.py BINARY SOURCE_DIR OUT_DIR
"""

import configparser
import datetime
import json
import os
import sys
import urllib.request

import uikit
from uikit import UiError, wait_for

PHONE = "+919844444444"
SANDBOX = ["--otp", "246810", "--cap-d", "2"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
PAGE = 15


def gql(ui, token, name, query, variables):
    body = json.dumps({"query": query, "variables": variables}).encode()
    req = urllib.request.Request(ui.env["QUORBAVINTH_GQL"], body,
                                 {"Content-Type": "application/json", "Authorization": "Bearer " + token})
    with urllib.request.urlopen(req, timeout=30) as r:
        reply = json.loads(r.read())
    if reply.get("errors"):
        raise UiError(f"{name}: {reply['errors'][0].get('message')}")
    return reply["data"]


def session(ui):
    conf = configparser.ConfigParser(interpolation=None)
    conf.read(os.path.join(ui.program_dir, "config", "com.quorbavinth", "QuorbaDialerQt.conf"))
    return conf["auth"]["auth_token"], conf["auth"]["id"]


def backend_calls(ui):
    """Every call of the account, newest first, as the backend pages them."""
    token, client = session(ui)
    return gql(ui, token, "GetCalls",
               "query GetCalls($client_id: uuid!, $limit: Int!, $offset: Int!) {"
               " quorbavinth_calls(where: {client_id: {_eq: $client_id}},"
               " order_by: [{created_at: desc}, {id: desc}], limit: $limit, offset: $offset)"
               " { id phone_from phone_to call_status type created_at } }",
               {"client_id": client, "limit": 1000, "offset": 0})["quorbavinth_calls"]


def backend_messages(ui, call_id):
    token, _ = session(ui)
    return gql(ui, token, "GetCallDetail",
               "query GetCallDetail($call_id: uuid!) {"
               " quorbavinth_call_message(where: {call_id: {_eq: $call_id}}) { content role created_at } }",
               {"call_id": call_id})["quorbavinth_call_message"]


def row_suffix(call):
    """The end of a call's row name: its status label and its local time."""
    st = call["call_status"] or ""
    label = (st[:1].upper() + st[1:].replace("-", " ")) if st else ""
    t = datetime.datetime.fromisoformat(call["created_at"].replace("Z", "+00:00")).astimezone()
    return f", {label}, {MONTHS[t.month - 1]} {t.day}, {t.strftime('%I:%M %p')}"


def rows_of(ui, calls):
    """The calls whose rows the page has made (in view or just beyond it)."""
    buttons = [n.name or "" for n in ui.find(role="push button", showing=False)]
    return [c for c in calls if any(b.endswith(row_suffix(c)) for b in buttons)]


def row_node(ui, call):
    for n in ui.find(role="push button"):
        if (n.name or "").endswith(row_suffix(call)):
            return n
    return None


def run(ui):
    ui.wait_node("Dialer", "label", timeout=30)
    wait_for("availability to load", lambda: "[Availability] fetch OK" in ui.log_text(), timeout=30)
    calls = backend_calls(ui)
    if len(calls) <= PAGE:
        raise UiError(f"the backend seeded {len(calls)} calls: too few for a second page")

    ui.click(ui.wait_node("View all calls", "push button", timeout=30))
    ui.wait_node("Recent calls", "label", timeout=30)
    first, later = calls[:PAGE], calls[PAGE:]
    wait_for("the newest calls in the list", lambda: row_node(ui, first[0]), timeout=30)
    shown = rows_of(ui, calls)
    if any(c in shown for c in later):
        raise UiError("calls beyond the first page show before any scrolling")
    print(f"first page: {len(shown)} of its {PAGE} rows made by the list")
    ui.screenshot("history-01-first-page")

    # Open the newest completed call before any scrolling: clicks at the
    # places the accessibility tree gave for rows of the scrolled list missed
    # them here, and wheel turns back to the top were lost under load.
    done = [c for c in first[:6] if c["call_status"] == "completed"]
    if not done:
        raise UiError("none of the six newest seeded calls is completed: the test needs one to open")
    target = done[0]
    ui.click(wait_for("the completed call's row", lambda: row_node(ui, target), timeout=20))
    ui.wait_node("CALL INFO", "label", timeout=20)
    want = []
    if target["phone_from"]:
        want.append("From: " + target["phone_from"])
    if target["phone_to"]:
        want.append("To: " + target["phone_to"])
    for text in want:
        ui.wait_node(text, "label", timeout=20)
    msgs = sorted(backend_messages(ui, target["id"]), key=lambda m: m["created_at"])
    if not msgs:
        raise UiError("the backend holds no transcript for a completed seeded call")
    wait_for("the call's transcript", lambda: ui.find(name=msgs[0]["content"], showing=False), timeout=20)
    print(f"details of {target['id']}: {want}, {len(msgs)} messages")
    ui.screenshot("history-03-details")

    # Then scroll the list with the wheel until calls of the next page show.
    # (The wheel goes 200 px below the "All" tab, inside the list: the tab
    # does not scroll, so the place the accessibility tree gives for it holds.)
    x, y = ui.center(ui.wait_node("All", "push button", timeout=20))
    ui.xdotool("mousemove", x, y + 200)

    # (A walk of the accessibility tree takes seconds: scroll a good way
    # between two looks.)
    def scrolled_to_more():
        ui.xdotool("click", "--repeat", 12, "--delay", 40, "5")
        return any(c in rows_of(ui, calls) for c in later)
    wait_for("calls of the next page after scrolling", scrolled_to_more, timeout=90, interval=0.3)
    seen = rows_of(ui, calls)
    print(f"after scrolling: {len(seen)} rows, {sum(1 for c in seen if c in later)} from the next page")
    ui.screenshot("history-02-next-page")

    uikit.check_no_qml_warnings(ui)


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    return uikit.run_test("history", run, binary, source_dir, out_dir, sandbox_args=SANDBOX, seed_phone=PHONE,
                          passed="the history page lists the backend's calls, pages on scroll and opens a call's details")


if __name__ == "__main__":
    sys.exit(main())

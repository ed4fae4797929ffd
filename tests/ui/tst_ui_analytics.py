"""The analytics page of the real program shows what the backend's calls
give: signed in against the stand-in backend (its seeded calls), the "Calls"
page's tiles read the totals that this test works out itself from the
backend's rows, for this week and, after a press of "By week", for the last
twelve weeks. Screenshots of both go to the output directory. Then an agent
mapped to the sandbox admin's account opens the page: its queries name the
admin's account, not the agent's own.

    dbus-run-session -- /usr/bin/python3 tst_ui_analytics.py BINARY SOURCE_DIR OUT_DIR [mapped]

With "mapped" it runs the mapped agent's case alone.
"""

import configparser
import datetime
import json
import os
import sys
import urllib.request

import uikit
from uikit import UiError, wait_for

PHONE = "+919833333333"
SANDBOX = ["--otp", "135790", "--cap-d", "2"]


def gql(ui, token, name, query, variables):
    body = json.dumps({"query": query, "variables": variables}).encode()
    req = urllib.request.Request(ui.env["QUORBAVINTH_GQL"], body,
                                 {"Content-Type": "application/json", "Authorization": "Bearer " + token})
    with urllib.request.urlopen(req, timeout=30) as r:
        reply = json.loads(r.read())
    if reply.get("errors"):
        raise UiError(f"{name}: {reply['errors'][0].get('message')}")
    return reply["data"]


def backend_rows(ui):
    """Every call of the signed-in agent's account and every disposition row
    of them, straight from the backend."""
    conf = configparser.ConfigParser(interpolation=None)
    conf.read(os.path.join(ui.program_dir, "config", "com.quorbavinth", "QuorbaDialerQt.conf"))
    token, client = conf["auth"]["auth_token"], conf["auth"]["id"]
    everything = "1970-01-01T00:00:00Z"
    calls = gql(ui, token, "GetAnalyticsCalls",
                "query GetAnalyticsCalls($client_id: uuid!, $since: timestamptz!, $limit: Int!) {"
                " quorbavinth_calls(where: {client_id: {_eq: $client_id}, created_at: {_gte: $since}}, limit: $limit)"
                " { id call_status type duration created_at } }",
                {"client_id": client, "since": everything, "limit": 100000})["quorbavinth_calls"]
    rows = gql(ui, token, "GetDispositions",
               "query GetDispositions($client_id: uuid!, $since: timestamptz!) {"
               " quorbavinth_call_data(where: {key: {_eq: \"disposition\"}}) { call_id value created_at } }",
               {"client_id": client, "since": everything})["quorbavinth_call_data"]
    return calls, rows


def parse(ts):
    return datetime.datetime.fromisoformat(ts.replace("Z", "+00:00"))


def fmt_duration(sec):
    if sec <= 0:
        return "0m"
    h, m = sec // 3600, sec % 3600 // 60
    return f"{h}h {m}m" if h > 0 else f"{m}m"


def expected(calls, rows, days_back):
    """The tiles of a period that starts at local midnight days_back days ago."""
    first = datetime.date.today() - datetime.timedelta(days=days_back)
    since = datetime.datetime.combine(first, datetime.time()).astimezone()
    mine = [c for c in calls if parse(c["created_at"]) >= since]
    newest = {}
    for r in sorted(rows, key=lambda r: parse(r["created_at"])):
        if parse(r["created_at"]) >= since:
            newest[r["call_id"]] = r["value"]
    total = len(mine)
    connected = sum(1 for c in mine if c["call_status"] in ("completed", "in-progress"))
    talk = sum(int(float(c["duration"] or 0)) for c in mine)
    transferred = sum(1 for c in mine if (newest.get(c["id"]) or "").strip() == "transferred")
    avg = talk // connected if connected else 0
    return {
        "TOTAL CALLS": (str(total), ""),
        "CONNECTED": (str(connected), f"{(connected * 200 + total) // (2 * total)}% connect rate" if total else ""),
        "TALK TIME": (fmt_duration(talk), "avg " + fmt_duration(avg)),
        "TRANSFERRED": (str(transferred), ""),
    }


def shown_tiles(ui):
    out = {}
    for label in ("TOTAL CALLS", "CONNECTED", "TALK TIME", "TRANSFERRED"):
        nodes = ui.find(role="label", pattern="^" + label + ": ")
        if len(nodes) != 1:
            return None
        n = nodes[0]
        out[label] = (n.name[len(label) + 2:], n.description or "")
    return out


def check_period(ui, calls, rows, days_back, name):
    want = expected(calls, rows, days_back)
    got = {}

    def matches():
        got.clear()
        got.update(shown_tiles(ui) or {})
        return got == want
    try:
        wait_for(f"the {name} tiles", matches, timeout=30)
    except UiError:
        raise UiError(f"{name}: the page shows {got}, the backend's rows give {want}")
    print(f"{name}: {want}")
    return want


def run(ui):
    ui.wait_node("Dialer", "label", timeout=30)
    wait_for("availability to load", lambda: "[Availability] fetch OK" in ui.log_text(), timeout=30)
    calls, rows = backend_rows(ui)
    if not calls:
        raise UiError("the backend seeded no calls for the account")

    ui.click(ui.wait_node("Calls", "push button"))
    ui.wait_node("Call volume by day", "label", timeout=30)
    week = check_period(ui, calls, rows, 6, "this week")
    ui.screenshot("analytics-01-week")

    ui.click(ui.wait_node("By week", "radio button"))
    ui.wait_node("Call volume by week", "label", timeout=30)
    month = check_period(ui, calls, rows, 83, "last twelve weeks")
    ui.screenshot("analytics-02-month")
    if month == week:
        raise UiError("the seeded calls give the same figures for both periods: the switch is not seen")

    ui.click(ui.wait_node("This week", "radio button"))
    check_period(ui, calls, rows, 6, "this week again")

    uikit.check_no_qml_warnings(ui)


# An agent mapped to the sandbox admin's account: the account's figures are
# the admin's, so every analytics query names the admin's account.
MEMBER = "+919844444444"
SANDBOX_MAPPED = SANDBOX + ["--member", MEMBER]


def run_mapped(ui):
    ui.wait_node("Dialer", "label", timeout=30)
    wait_for("availability to load", lambda: "[Availability] fetch OK" in ui.log_text(), timeout=30)
    users = ui.backend_state()["users"]
    member = next((u for u in users if u["phone"][-10:] == MEMBER[-10:]), None)
    if not member or not member.get("admin_id"):
        raise UiError(f"the agent is not mapped to an admin: {member}")
    admin_id = member["admin_id"]

    def asked():
        return [o.get("client_id") for o in ui.backend_state()["operations"]
                if o["operation"] in ("GetAnalyticsCalls", "GetDispositions")]
    # The page asks for the calls and the dispositions when it opens.
    before = len(asked())
    ui.click(ui.wait_node("Calls", "push button"))
    ui.wait_node("Call volume by day", "label", timeout=30)
    wait_for("the analytics queries", lambda: len(asked()) >= before + 2, timeout=30)
    ui.screenshot("analytics-03-mapped")
    opened = asked()[before:]
    if any(c != admin_id for c in opened):
        raise UiError(f"analytics asked for the accounts {opened}, not the admin's {admin_id} "
                      f"(the agent is {member['id']})")
    print(f"the mapped agent's analytics asked for the admin's account {admin_id}")
    uikit.check_no_qml_warnings(ui)


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    if sys.argv[4:5] == ["mapped"]:
        return uikit.run_test("analytics-mapped", run_mapped, binary, source_dir, out_dir,
                              sandbox_args=SANDBOX_MAPPED, seed_phone=MEMBER,
                              passed="a mapped agent's analytics name the admin's account")
    return uikit.run_test("analytics", run, binary, source_dir, out_dir, sandbox_args=SANDBOX, seed_phone=PHONE,
                          passed="the analytics page shows the backend's totals for both periods")


if __name__ == "__main__":
    sys.exit(main())

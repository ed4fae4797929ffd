"""The session's one judgement, and the one instance, through the real
program against the stand-in backend. What is checked is what the backend
received (its own monotonic clock), the program's log and settings file,
and, where a window is needed, what the accessibility tree shows.

- renewedlater: one availability request is refused for its token (a 401
  "Token is invalid"), so the session renews, and availability is taken
  with the renewed token. Later that token expires in the ordinary way and
  the gateway answers the renewal 503 for 8 s; a Reload then neither signs
  the agent out nor sends a Logout: the session is renewed within moments
  of the gateway's return and availability is taken again.
- unanswered: the token has expired; the notification stream ends and its
  reconnection is refused for the token while the gateway answers every
  renewal 503 for 6 s. Within 10 s of the gateway's return the session is
  renewed and the stream is live again with the renewed token, and the
  stream was refused only a few times meanwhile.
- slowdown: in a call's wrap-up a front answers the saves 429 with
  "Retry-After: 5" (for 3 s); the agent picks a disposition, types a note
  and clicks Done. No save reaches the backend within the 5 s after the
  first 429; then all of it arrives. (In a private network namespace, as
  the other call tests.)
- instance-olddir, instance-otheruser: a directory stands where the
  instance's socket used to be (in the temporary directory); or, the
  program run as a user of its own (uid 65534) over a temporary directory
  it shares with another user (root's, sticky, as /tmp is), that other
  user's socket listens there. A "tel:" launch still reaches the running
  instance within 2 s and ends with 0.
- readouts: with the backend away at the start, then stopped in the middle
  of the session: no read-out says "Available", "Connected" or "OK" (nor
  a presence, nor a connection's quality) while the service is not
  reached, the offline card says the service cannot be reached, and every
  read-out is back within 10 s of the backend's return.

    dbus-run-session -- /usr/bin/python3 tst_ui_session.py BINARY SOURCE_DIR OUT_DIR MODE
"""

import base64
import json
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time

import uikit
from uikit import UiError, call_data, post, settings_path, step, wait_for

AGENT_PHONE = "+919811177766"
OTP = "123456"
SECRET = "6b" * 32
SCALE = uikit.DEADLINE_SCALE
NUMBER = "9800099501"
NOTE = "after the slow-down"
DISPOSITION = ("callback", "Callback later")
LINK = "+919811122233"
# What no read-out may say while the service is not reached.
FORBIDDEN = {"Available", "Connected", "OK", "Receiving", "System check: OK", "System check: Ready",
             "Presence: Available", "Presence: Away", "Presence: Do not disturb",
             "Good connection", "Fair connection", "Poor connection"}


def token_claims(ui):
    text = open(settings_path(ui), encoding="utf-8").read()
    token = re.search(r"^auth_token=(.+)$", text, re.M).group(1).strip()
    payload = token.split(".")[1]
    return json.loads(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)))


def operations(ui, name):
    return [o for o in ui.backend_state()["operations"] if o["operation"] == name]


def overridden(ui, name):
    return [o for o in ui.backend_state()["overridden"] if o["operation"] == name]


def check_still_signed_in(ui):
    text = open(settings_path(ui), encoding="utf-8").read()
    log = ui.log_text()
    if "[auth]" not in text or "signing out" in log or "logging out" in log:
        raise UiError("the agent was signed out:\n" + "\n".join(
            l for l in log.splitlines() if re.search(r"\[App\]|\[Auth\]|\[Session\]", l)))
    if operations(ui, "Logout"):
        raise UiError(f"a Logout reached the backend: {operations(ui, 'Logout')}")


def session_lines(ui):
    return "\n".join(l for l in ui.log_text().splitlines() if re.search(r"\[Auth\]|\[Session\]|\[App\]", l))


def gateway_away_after_expiry(ui, claims, seconds, then):
    """Once the token of `claims` has expired, the gateway answers every
    renewal 503 for `seconds` (counted from the first); then() sets a
    renewal going. Returns the first 503 and when the gateway is back, on
    the stand-in's clock."""
    wait_for("the token's expiry", lambda: time.time() > claims["exp"] + 1, timeout=60 * SCALE)
    post(ui.base + "/sandbox/answers/override", {
        "operation": "RefreshTokenV5", "status": 503, "seconds": seconds,
        "body": {"errors": [{"message": "Service Unavailable"}]}})
    then()
    first = wait_for("a renewal answered 503", lambda: overridden(ui, "RefreshTokenV5"), timeout=60)[0]
    return first, first["mono"] + seconds


def renewal_after(ui, back):
    """The first renewal the service took once the gateway was back (at
    `back` on the stand-in's clock), within 10 s of it."""
    def taken():
        ok = [o for o in operations(ui, "RefreshTokenV5") if o["mono"] >= back]
        return ok[0] if ok else None
    renewal = wait_for("a renewal once the gateway is back", taken, timeout=40)
    if renewal["mono"] - back > 10 * SCALE:
        raise UiError(f"the renewal came {renewal['mono'] - back:.1f} s after the gateway's return")
    return renewal


# -- renewedlater ---------------------------------------------------------------
def renewed_later(ui):
    ui.wait_node("Number", "text", timeout=40)
    reload_button = ui.wait_node("Reload (reconnect)", "push button")
    wait_for("availability at the start", lambda: operations(ui, "RbacMePermissions"), timeout=30)

    step("one availability request is refused for its token")
    iat_before = token_claims(ui)["iat"]
    post(ui.base + "/sandbox/answers/override", {
        "operation": "RbacMePermissions", "status": 401, "seconds": 1,
        "body": {"errors": [{"message": "Token is invalid"}]}})
    ui.click(reload_button)
    refusal = wait_for("the refusal", lambda: overridden(ui, "RbacMePermissions"), timeout=30)[0]
    # (The Reload renews the session too, before it fetches: the renewal
    # that counts is the one the refusal asked for.)
    wait_for("a renewal asked for by the refusal",
             lambda: [o for o in operations(ui, "RefreshTokenV5") if o["seq"] > refusal["seq"]], timeout=30)

    def taken_renewed():
        iat = token_claims(ui)["iat"]
        return iat > iat_before and any(o["token_iat"] == iat for o in operations(ui, "RbacMePermissions"))
    wait_for("availability taken with the renewed token", taken_renewed, timeout=30)
    claims = token_claims(ui)

    step("the renewed token expires in the ordinary way; the gateway answers the renewal 503 for 8 s; Reload")
    _, back = gateway_away_after_expiry(ui, claims, 8, lambda: ui.click(reload_button))

    renewal = renewal_after(ui, back)

    def fetched():
        iat = token_claims(ui)["iat"]
        return iat > claims["iat"] and any(o["token_iat"] == iat for o in operations(ui, "RbacMePermissions"))
    wait_for("availability taken with the token renewed after the outage", fetched, timeout=30)
    check_still_signed_in(ui)
    print(session_lines(ui))
    print(f"renewed {renewal['mono'] - back:.1f} s after the gateway's return")


# -- unanswered -------------------------------------------------------------------
def streaming(ui, newer_than=None, since=None):
    for c in ui.backend_state().get("connections", []):
        if not c.get("streaming") or c.get("streamed_mono") is None:
            continue
        if newer_than is not None and (c.get("token_iat") or 0) <= newer_than:
            continue
        if since is not None and c["streamed_mono"] < since:
            continue
        return c
    return None


def unanswered(ui):
    wait_for("the stream live", lambda: streaming(ui), timeout=60)
    claims = token_claims(ui)
    step("the token expires; the gateway answers every renewal 503 for 6 s; the stream ends")
    first, back = gateway_away_after_expiry(
        ui, claims, 6, lambda: post(ui.base + "/sandbox/streams/end", {"status": 14}))

    renewal = renewal_after(ui, back)
    live = wait_for("the stream live with the renewed token",
                    lambda: streaming(ui, newer_than=claims["iat"], since=renewal["mono"]), timeout=40)
    state = ui.backend_state()
    refused = [r for r in state.get("stream_refused", []) if first["mono"] - 10 <= r["mono"] <= live["streamed_mono"]]
    print(f"renewed {renewal['mono'] - back:.1f} s and streaming {live['streamed_mono'] - back:.1f} s after the "
          f"gateway's return; the stream was refused {len(refused)} times meanwhile")
    if live["streamed_mono"] - back > 10 * SCALE:
        raise UiError(f"the stream was live again {live['streamed_mono'] - back:.1f} s after the gateway's return")
    if len(refused) > 8:
        raise UiError(f"the stream was refused {len(refused)} times: {refused}")
    check_still_signed_in(ui)


# -- slowdown ---------------------------------------------------------------------
def slowdown(ui):
    ui.focus_window()
    step("a call, which the customer ends")
    call_id = uikit.place_call(ui, NUMBER)
    done = ui.wait_node("Done", "push button", timeout=60)
    chip = ui.wait_node(DISPOSITION[1], "radio button", timeout=20)

    step("a front answers the saves 429 with Retry-After: 5; a disposition, a note, Done")
    post(ui.base + "/sandbox/answers/override", {
        "operation": "SaveCallData", "status": 429, "seconds": 3, "headers": {"Retry-After": "5"},
        "body": {"errors": [{"message": "Too Many Requests"}]}})
    ui.click(chip)
    first = wait_for("the first save answered 429", lambda: overridden(ui, "SaveCallData"), timeout=30)[0]
    note = ui.wait_node("Disposition note", "text", timeout=20)
    ui.click(note)
    ui.type_text(NOTE)
    wait_for("the typed note", lambda: ui.text_of(note) == NOTE)
    ui.click(done)
    wait_for("the wrap-up at the backend",
             lambda: call_data(ui, call_id).get("disposition") == DISPOSITION[0]
             and call_data(ui, call_id).get("disposition_note") == NOTE, timeout=60)
    saves = [o for o in ui.backend_state()["overridden"] + ui.backend_state()["operations"]
             if o["operation"] == "SaveCallData" and o["seq"] != first["seq"]]
    early = sorted(round(o["mono"] - first["mono"], 2) for o in saves if first["mono"] <= o["mono"] < first["mono"] + 5)
    print(f"saves after the first 429, s: {sorted(round(o['mono'] - first['mono'], 2) for o in saves)}")
    if early:
        raise UiError(f"saves reached the backend {early} s after the 429 that asked for 5 s")
    # Once the 5 s have passed what waited goes, not a pause later.
    went = min(round(o["mono"] - first["mono"], 2) for o in saves)
    if went > 5 + 2 * SCALE:
        raise UiError(f"the held saves went {went} s after the 429 that asked for 5 s")
    uikit.check_no_qml_warnings(ui)


# -- instance ---------------------------------------------------------------------
PROGRAM_UID = 65534
OTHER_USER_SOCKET = r"""
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1])
s.listen(8)
print("listening", flush=True)
while True:
    time.sleep(60)
"""


def old_place(ui):
    return os.path.join(ui.program_dir, "tmp", "QuorbaDialerQt_singleton")


def put_obstacle(ui, how):
    if how == "olddir":
        os.makedirs(os.path.join(old_place(ui), "inside"))
        return
    helper = ui._spawn([sys.executable, "-c", OTHER_USER_SOCKET, old_place(ui)], stdout=subprocess.PIPE)
    if helper.stdout.readline().strip() != b"listening":
        raise UiError("another user's socket could not be made")
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(old_place(ui))
        _, uid, _ = struct.unpack("3i", s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i")))
    if uid == PROGRAM_UID or os.stat(old_place(ui)).st_uid == PROGRAM_UID:
        raise UiError(f"the other user's socket is the program's user's ({uid})")


def instance(ui):
    wait_for("the instance's interface", lambda: "QML loaded OK, entering event loop" in ui.log_text(), timeout=60)
    step("a tel: launch")
    uikit.launch_reaches_instance(ui, LINK)


# -- readouts ---------------------------------------------------------------------
def said(ui):
    """The forbidden read-outs shown now."""
    out = []
    for n in ui.nodes():
        try:
            if n.name in FORBIDDEN and ui.showing(n):
                out.append(f"{n.getRoleName()} {n.name!r}")
        except Exception:
            continue
    return out


def holds_while_away(ui, what, seconds):
    """Checks, for `seconds`, that nothing forbidden shows."""
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        bad = said(ui)
        if bad:
            ui.screenshot(f"session-readouts-{what}-wrong")
            raise UiError(f"{what}: the window says {bad} while the service is not reached")
        time.sleep(0.3)


def missing_readouts(ui):
    """What is not back yet: each read-out once the service is reached."""
    names = {n.name for n in ui.nodes() if n.name and ui.showing(n)}
    wanted = {"the presence": {"Presence: Do not disturb"},
              "the header's connection": {"Good connection", "Fair connection", "Poor connection"},
              "the system check's internet row": {"Connected"},
              "the strip's availability": {"Available", "Unavailable"}}
    return [what for what, any_of in wanted.items() if not names & any_of]


def back_within(ui, what):
    back = time.monotonic()
    try:
        wait_for("every read-out back", lambda: not missing_readouts(ui), timeout=30 * SCALE)
    except UiError as e:
        raise UiError(f"{e}; still missing: {missing_readouts(ui)}") from None
    took = time.monotonic() - back
    ui.screenshot(f"session-readouts-{what}")
    print(f"the read-outs were back {took:.1f} s after the backend's return")
    if took > 10 * SCALE:
        raise UiError(f"the read-outs took {took:.1f} s to come back")


def readouts(ui):
    step("the backend is away at the start")
    wait_for("the offline card saying the service is not reached",
             lambda: ui.find("Can't reach the service", "label"), timeout=60)
    wait_for("the presence saying the program keeps trying",
             lambda: ui.find("Presence: Reconnecting…"), timeout=30)
    wait_for("the strip saying the program keeps trying", lambda: ui.find("Reconnecting…"), timeout=30)
    ui.screenshot("session-readouts-01-away-at-start")
    holds_while_away(ui, "away at the start", 6)

    step("the backend comes back")
    ui.start_sandbox_again()
    back_within(ui, "02-back")

    step("the backend stops in the middle of the session")
    ui.stop_sandbox()
    wait_for("no read-out saying the service is there", lambda: not said(ui), timeout=20 * SCALE)
    wait_for("the header saying there is no connection", lambda: ui.find("No connection"), timeout=20 * SCALE)
    ui.screenshot("session-readouts-03-stopped")
    holds_while_away(ui, "stopped mid-session", 8)
    if not ui.find("Reconnecting…"):
        raise UiError("nothing says the program keeps trying")

    step("the backend comes back")
    ui.start_sandbox_again()
    back_within(ui, "04-back")
    check_still_signed_in(ui)
    uikit.check_no_qml_warnings(ui)


def main():
    binary, source_dir, out_dir, mode = sys.argv[1:5]
    state = os.path.join(tempfile.mkdtemp(prefix="quorba-session-"), "state.pickle")
    common = ["--otp", OTP, "--secret", SECRET, "--state-file", state]
    settings = {"presence_mode": "dnd"}
    if mode == "renewedlater":
        return uikit.run_test("session-renewedlater", renewed_later, binary, source_dir, out_dir,
                              sandbox_args=common + ["--access-ttl", "30"], seed_phone=AGENT_PHONE,
                              seed_settings=settings)
    if mode == "unanswered":
        return uikit.run_test("session-unanswered", unanswered, binary, source_dir, out_dir,
                              sandbox_args=common + ["--access-ttl", "20"], seed_phone=AGENT_PHONE,
                              seed_settings=settings, platform="offscreen", accessibility=False)
    if mode == "slowdown":
        ice = uikit.call_audio_address()
        if not ice:
            return 1
        return uikit.run_test("session-slowdown", slowdown, binary, source_dir, out_dir,
                              sandbox_args=common + ["--ring-seconds", "1", "--hangup-after", "4",
                                                     "--ice-address", ice],
                              seed_phone=AGENT_PHONE, seed_settings=dict(settings, wrapup_seconds=300))
    if mode.startswith("instance-"):
        how = mode.split("-", 1)[1]
        if how == "otheruser" and os.geteuid() != 0:
            print("FAIL: running the program as a user of its own needs root")
            return 1
        return uikit.run_test(f"session-{mode}", instance, binary, source_dir, out_dir, sandbox_args=common,
                              seed_phone=AGENT_PHONE, seed_settings=settings, platform="offscreen",
                              accessibility=False, before_program=lambda ui: put_obstacle(ui, how),
                              program_uid=PROGRAM_UID if how == "otheruser" else None)
    if mode == "readouts":
        return uikit.run_test("session-readouts", readouts, binary, source_dir, out_dir, sandbox_args=common,
                              seed_phone=AGENT_PHONE, seed_settings=settings,
                              before_program=lambda ui: ui.stop_sandbox())
    print(f"unknown mode {mode}")
    return 2


if __name__ == "__main__":
    sys.exit(main())

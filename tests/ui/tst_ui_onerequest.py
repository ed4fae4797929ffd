"""One kind of request failing is not the service gone: the real program
against the stand-in backend, through the window's accessibility tree. What
is checked is what the backend received (its own monotonic clock), the
program's log and what the window says.

- saves: in a call's wrap-up a gateway answers every save 503 with an
  error body for 8 s while every other request is answered. The saves keep
  their own pause (at most 6 reach the backend in those 8 s), the
  notification stream is not reconnected, no read-out says the service is
  away, and the wrap-up reaches the backend once afterwards. (In a private
  network namespace, as the other call tests.)
- renewal: the session is renewed every 5 s and the gateway answers every
  renewal 503 for 30 s while every other request is answered; the token
  expires meanwhile and the stream is ended. No read-out says the service
  is away, the stream is refused for the expired token once and nothing
  else is sent with it, and once the gateway is back the session is
  renewed and the stream is live again.
- takenback: in a call's wrap-up the stream is refused for its token while
  the gateway answers every renewal 503, so the credentials stand refused;
  the disposition picked then is kept. A Reload is answered with the stored
  token, which takes the refusal back: the kept save reaches the backend
  within 5 s of it. (In a private network namespace.)

    dbus-run-session -- /usr/bin/python3 tst_ui_onerequest.py BINARY SOURCE_DIR OUT_DIR MODE
"""

import os
import re
import sys
import tempfile
import time

import uikit
from tst_ui_session import check_still_signed_in, operations, overridden, streaming, token_claims
from uikit import UiError, call_data, get, post, settings_path, step, wait_for

AGENT_PHONE = "+919811177712"
OTP = "123456"
SECRET = "7c" * 32
SCALE = uikit.DEADLINE_SCALE
NUMBER = "9800099502"
NOTE = "while one kind failed"
DISPOSITION = ("callback", "Callback later")
RENEWAL_SECONDS = 5
# What the window says only while the service is not reached.
AWAY = {"Can't reach the service", "No connection", "Presence: Reconnecting…", "Reconnecting…"}
# What it says while it is (with the agent in "dnd").
THERE = {"Presence: Do not disturb"}


def refusals(ui):
    """Every request the backend refused for its bearer: GraphQL and the
    notification gateway's, on the backend's clock."""
    state = ui.backend_state()
    return ([(r["mono"], r["operation"]) for r in state["refused"]]
            + [(r["mono"], r["request"]) for r in state.get("stream_refused", [])])


def subscriptions(ui):
    """The stream's subscriptions the gateway took (AddConnection)."""
    return len(ui.backend_state().get("connections", []))


def reconnects(ui):
    return ui.log_text().count("[grpc] reconnecting now")


def shown(ui):
    names = set()
    for n in ui.nodes():
        try:
            if n.name and ui.showing(n):
                names.add(n.name)
        except Exception:
            continue
    return names


def read_outs_hold(ui, what, until):
    """Until `until` (time.monotonic()), the window never says the service
    is away and keeps saying what it says while it is there."""
    while time.monotonic() < until:
        names = shown(ui)
        away = names & AWAY
        if away or not names & THERE:
            ui.screenshot(f"onerequest-{what}-changed")
            raise UiError(f"{what}: the window says {sorted(away)} (showing {sorted(names & THERE)}) "
                          "while the service answers")
        time.sleep(0.2)


def wrap_up(ui):
    ui.focus_window()
    call_id = uikit.place_call(ui, NUMBER)
    ui.wait_node("Done", "push button", timeout=60)
    chip = ui.wait_node(DISPOSITION[1], "radio button", timeout=20)
    wait_for("the read-outs of a reached service", lambda: THERE <= shown(ui) and not shown(ui) & AWAY, timeout=30)
    return call_id, chip


def session_lines(ui):
    return "\n".join(l for l in ui.log_text().splitlines()
                     if re.search(r"\[Auth\]|\[Session\]|\[App\]|\[grpc\] (reconnecting|the gateway)|save", l))


# -- saves -----------------------------------------------------------------------
SAVES_SECONDS = 8


def saves(ui):
    step("a call, which the customer ends")
    call_id, chip = wrap_up(ui)
    wait_for("the stream live", lambda: streaming(ui), timeout=30)
    subscribed, reconnected = subscriptions(ui), reconnects(ui)

    step(f"a gateway answers the saves alone 503 for {SAVES_SECONDS} s; a disposition, a note, Done")
    post(ui.base + "/sandbox/answers/override", {
        "operation": "SaveCallData", "status": 503, "seconds": SAVES_SECONDS,
        "body": {"errors": [{"message": "Service Unavailable"}]}})
    ui.click(chip)
    first = wait_for("the first save answered 503", lambda: overridden(ui, "SaveCallData"), timeout=30)[0]
    since_first = time.monotonic()
    note = ui.wait_node("Disposition note", "text", timeout=20)
    ui.click(note)
    ui.type_text(NOTE)
    wait_for("the typed note", lambda: ui.text_of(note) == NOTE)
    ui.click(ui.wait_node("Done", "push button"))
    read_outs_hold(ui, "saves", since_first + SAVES_SECONDS + 1)

    wait_for("the wrap-up at the backend",
             lambda: call_data(ui, call_id).get("disposition") == DISPOSITION[0]
             and call_data(ui, call_id).get("disposition_note") == NOTE, timeout=90)
    answered = [o for o in overridden(ui, "SaveCallData") if o["mono"] < first["mono"] + SAVES_SECONDS]
    taken = operations(ui, "SaveCallData")
    print(f"{len(answered)} saves answered 503 in {SAVES_SECONDS} s, at "
          f"{[round(o['mono'] - first['mono'], 1) for o in answered]} s; then "
          f"{[round(o['mono'] - first['mono'], 1) for o in taken]} s taken")
    if len(answered) > 6:
        raise UiError(f"{len(answered)} saves in the {SAVES_SECONDS} s of 503s:\n{session_lines(ui)}")
    if subscriptions(ui) != subscribed or reconnects(ui) != reconnected:
        raise UiError(f"the stream was reconnected {reconnects(ui) - reconnected} times "
                      f"({subscriptions(ui) - subscribed} subscriptions) while only the saves failed")
    rows = get(f"{ui.base}/sandbox/calls/{call_id}").get("call_data", [])
    for key, value in (("disposition", DISPOSITION[0]), ("disposition_note", NOTE)):
        held = [r for r in rows if r["key"] == key and r["value"] == value]
        if len(held) != 1:
            raise UiError(f"{key} did not arrive once: {held}")
    check_still_signed_in(ui)
    uikit.check_no_qml_warnings(ui)


# -- renewal ---------------------------------------------------------------------
RENEWAL_FAILS_SECONDS = 30


def renewal(ui):
    ui.wait_node("Number", "text", timeout=40)
    wait_for("the stream live", lambda: streaming(ui), timeout=60)
    wait_for("the read-outs of a reached service", lambda: THERE <= shown(ui) and not shown(ui) & AWAY, timeout=30)
    claims = token_claims(ui)

    step(f"the gateway answers every renewal 503 for {RENEWAL_FAILS_SECONDS} s")
    post(ui.base + "/sandbox/answers/override", {
        "operation": "RefreshTokenV5", "status": 503, "seconds": RENEWAL_FAILS_SECONDS,
        "body": {"errors": [{"message": "Service Unavailable"}]}})
    first = wait_for("a renewal answered 503", lambda: overridden(ui, "RefreshTokenV5"),
                     timeout=RENEWAL_SECONDS * 4 + 30)[0]
    back_local = time.monotonic() + RENEWAL_FAILS_SECONDS
    back = first["mono"] + RENEWAL_FAILS_SECONDS

    # The token expires meanwhile; the stream, ended then, comes back with it.
    def expired_and_ended():
        if time.time() > claims["exp"] + 1 and not hasattr(expired_and_ended, "done"):
            post(ui.base + "/sandbox/streams/end", {"status": 14})
            expired_and_ended.done = True
        return False
    while time.monotonic() < back_local - 0.5:
        expired_and_ended()
        read_outs_hold(ui, "renewal", min(back_local - 0.5, time.monotonic() + 1))
    if not hasattr(expired_and_ended, "done"):
        raise UiError(f"the token (exp {claims['exp']}) did not expire while the renewals failed")

    refused = sorted(r for r in refusals(ui) if first["mono"] <= r[0] <= back)
    renewals = len([o for o in overridden(ui, "RefreshTokenV5") if o["mono"] <= back])
    print(f"{renewals} renewals answered 503; refused meanwhile: {refused}")
    if not refused:
        raise UiError("the stream was not refused for the expired token: the scenario did not happen")
    if len(refused) > 1:
        raise UiError(f"requests went with a token already refused: {refused}\n{session_lines(ui)}")

    step("the gateway is back")
    taken = wait_for("a renewal once the gateway is back",
                     lambda: [o for o in operations(ui, "RefreshTokenV5") if o["mono"] >= back], timeout=40)[0]
    live = wait_for("the stream live with the renewed token",
                    lambda: streaming(ui, newer_than=claims["iat"], since=taken["mono"]), timeout=40)
    print(f"renewed {taken['mono'] - back:.1f} s and streaming {live['streamed_mono'] - back:.1f} s after the "
          "gateway's return")
    if live["streamed_mono"] - back > 10 * SCALE:
        raise UiError(f"the stream was live again {live['streamed_mono'] - back:.1f} s after the gateway's return")
    check_still_signed_in(ui)
    uikit.check_no_qml_warnings(ui)


# -- takenback -------------------------------------------------------------------
def takenback(ui):
    step("a call, which the customer ends")
    call_id, chip = wrap_up(ui)
    wait_for("the stream live", lambda: streaming(ui), timeout=30)

    step("the stream is refused for its token while the gateway answers every renewal 503")
    post(ui.base + "/sandbox/answers/override", {
        "operation": "RefreshTokenV5", "status": 503, "seconds": 120,
        "body": {"errors": [{"message": "Service Unavailable"}]}})
    post(ui.base + "/sandbox/streams/end", {"status": 16})
    wait_for("a renewal answered 503", lambda: overridden(ui, "RefreshTokenV5"), timeout=30)
    wait_for("the session waiting for its credentials",
             lambda: "waiting for the session's credentials" in ui.log_text(), timeout=30)

    step("a disposition: the save is kept")
    ui.click(chip)
    wait_for("the save kept", lambda: "unsent_saves=" in open(settings_path(ui), encoding="utf-8").read(),
             timeout=30)

    step("Reload, answered with the stored token")
    before = ui.backend_state()["seq"] if "seq" in ui.backend_state() else max(
        [o["seq"] for o in ui.backend_state()["operations"] + ui.backend_state()["overridden"]] or [0])
    ui.click(ui.wait_node("Reload (reconnect)", "push button"))
    reload = wait_for("the Reload's first request",
                      lambda: sorted((o for o in ui.backend_state()["operations"] + ui.backend_state()["overridden"]
                                      if o["seq"] > before), key=lambda o: o["seq"]), timeout=30)[0]
    save = wait_for("the kept save at the backend", lambda: operations(ui, "SaveCallData"), timeout=60)[0]
    took = save["mono"] - reload["mono"]
    print(f"the kept save reached the backend {took:.2f} s after the Reload's first request ({reload['operation']})")
    if took > 5 * SCALE:
        raise UiError(f"the kept save went {took:.1f} s after the Reload:\n{session_lines(ui)}")
    wait_for("the disposition at the backend", lambda: call_data(ui, call_id).get("disposition") == DISPOSITION[0],
             timeout=30)
    check_still_signed_in(ui)


def main():
    binary, source_dir, out_dir, mode = sys.argv[1:5]
    state = os.path.join(tempfile.mkdtemp(prefix="quorba-onerequest-"), "state.pickle")
    common = ["--otp", OTP, "--secret", SECRET, "--state-file", state]
    settings = {"presence_mode": "dnd"}
    if mode in ("saves", "takenback"):
        ice = uikit.call_audio_address()
        if not ice:
            return 1
        body = saves if mode == "saves" else takenback
        return uikit.run_test(f"onerequest-{mode}", body, binary, source_dir, out_dir,
                              sandbox_args=common + ["--ring-seconds", "1", "--hangup-after", "4",
                                                     "--ice-address", ice],
                              seed_phone=AGENT_PHONE, seed_settings=dict(settings, wrapup_seconds=300))
    if mode == "renewal":
        return uikit.run_test("onerequest-renewal", renewal, binary, source_dir, out_dir,
                              sandbox_args=common + ["--access-ttl", "20"], seed_phone=AGENT_PHONE,
                              seed_settings=settings,
                              program_env={"QUORBAVINTH_RENEWAL_SECONDS": str(RENEWAL_SECONDS)})
    print(f"unknown mode {mode}")
    return 2


if __name__ == "__main__":
    sys.exit(main())

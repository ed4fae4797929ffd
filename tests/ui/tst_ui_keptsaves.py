"""Saves of call data kept from an earlier run reach the backend once, under
the agent's own renewed session, whatever stood in the way: the real program
against the stand-in backend (no window needed: what is checked is what the
backend received, the settings file and the program's log).

- overnight: the save is an hour old and the stored access token expired
  overnight; the backend is away at the start (the start's renewal gets no
  answer) and comes back. The save arrives once, with a renewed token (it
  may have gone once with the expired one, which the backend refused for
  the session, not for the data), and the agent stays signed in.
- renewalfails: the renewal service answers 500 for a minute while the
  stored token is valid: the kept save goes at once with it (within 5 s of
  the start's renewal), and the agent stays signed in.
- gateway: a gateway answers the save 503 with an error body of its own
  for a while, then the service answers: the save arrives once (it was kept,
  not taken for the service's refusal).
- slowdown: a front answers 429 (with an error body) to every save for 30 s
  while two saves are kept: the program sends them no more often than its
  pauses between tries allow (5 s, then twice as long each time), however
  many other requests are answered meanwhile; then both arrive once.

    dbus-run-session -- /usr/bin/python3 tst_ui_keptsaves.py BINARY SOURCE_DIR OUT_DIR MODE
"""

import base64
import hashlib
import hmac
import json
import os
import re
import sys
import tempfile
import time
import urllib.request

import uikit
from uikit import UiError, get, settings_path, step, wait_for

AGENT_PHONE = "+919811177745"
OTP = "123456"
SECRET = "5a" * 32
# The program's pauses between tries of a kept save: 5 s, doubling.
FIRST_PAUSE = 5.0
SLOWDOWN_SECONDS = 30
# What the kept saves carry: no row of the backend's own holds it.
NOTE = "kept " + os.urandom(4).hex()


def _b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def _unb64(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def claims_of(token):
    return json.loads(_unb64(token.split(".")[1]))


def aged(token, seconds):
    """The token as the stand-in would have issued it `seconds` earlier
    (signed with its --secret)."""
    header, payload, _ = token.split(".")
    claims = json.loads(_unb64(payload))
    claims["iat"] -= seconds
    claims["exp"] -= seconds
    body = _b64(json.dumps(claims, separators=(",", ":")).encode())
    sig = hmac.new(bytes.fromhex(SECRET), f"{header}.{body}".encode(), hashlib.sha256).digest()
    return f"{header}.{body}.{_b64(sig)}"


def ini_quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Seed:
    """The signed-in agent's session as the settings file holds it, and
    saves kept there as an earlier run would have left them."""

    def __init__(self, ui):
        self.ui = ui
        self.path = settings_path(ui)
        text = open(self.path, encoding="utf-8").read()
        self.token = re.search(r"^auth_token=(.+)$", text, re.M).group(1).strip()
        self.user = re.search(r"^id=(.+)$", text, re.M).group(1).strip()

    def calls(self, n):
        """Ids of n calls the backend holds for the agent's account."""
        req = urllib.request.Request(self.ui.env["QUORBAVINTH_GQL"], json.dumps({
            "query": "query GetCalls { x }", "variables": {"client_id": self.user, "limit": n, "offset": 0}}).encode(),
            {"Content-Type": "application/json", "Authorization": "Bearer " + self.token})
        with urllib.request.urlopen(req, timeout=10) as r:
            return [c["id"] for c in json.loads(r.read())["data"]["quorbavinth_calls"]]

    def write(self, saves, token=None):
        """saves: (call id, key, value, age in seconds) each."""
        now = time.time()
        kept = {"saves": [{"id": f"kept-{i}", "user": self.user, "callId": cid,
                           "items": [{"key": key, "value": value}], "at": (now - age) * 1000}
                          for i, (cid, key, value, age) in enumerate(saves)]}
        text = open(self.path, encoding="utf-8").read()
        if token:
            text = text.replace("auth_token=" + self.token, "auth_token=" + token)
        text = text.replace("[General]\n", "[General]\nunsent_saves="
                            + ini_quoted(json.dumps(kept, separators=(",", ":"))) + "\n", 1)
        with open(self.path, "w", encoding="utf-8") as f:
            f.write(text)


def values_at_backend(ui, call_id, key, value):
    """The rows of the call's data at the backend that hold this value (the
    backend's own rows of the call left out)."""
    return [r["value"] for r in get(f"{ui.base}/sandbox/calls/{call_id}").get("call_data", [])
            if r["key"] == key and r["value"] == value]


def saves_taken(ui):
    return [o for o in ui.backend_state()["operations"] if o["operation"] == "SaveCallData"]


def kept_in_settings(ui):
    return "unsent_saves=" in open(settings_path(ui), encoding="utf-8").read()


def check_still_signed_in(ui):
    text = open(settings_path(ui), encoding="utf-8").read()
    if "[auth]" not in text or "signing out" in ui.log_text():
        raise UiError("the agent was signed out")


def overnight(ui, seed):
    step("the start's renewal gets no answer: the backend is away")
    wait_for("the start's renewal failing", lambda: "[Auth] refresh FAILED" in ui.log_text(), timeout=40)
    step("the backend comes back")
    ui.start_sandbox_again()
    wait_for("the kept save at the backend", lambda: values_at_backend(ui, seed.call, "disposition_note", NOTE),
             timeout=60)
    wait_for("the kept save gone from the settings", lambda: not kept_in_settings(ui), timeout=30)
    if len(values_at_backend(ui, seed.call, "disposition_note", NOTE)) != 1:
        raise UiError(f"the save did not arrive once: {values_at_backend(ui, seed.call, 'disposition_note', NOTE)}")
    taken = saves_taken(ui)
    if len(taken) != 1 or not taken[0]["token_iat"] or taken[0]["token_iat"] <= seed.iat:
        raise UiError(f"the save was not taken once under a renewed token (seeded iat {seed.iat}): {taken}")
    # A save waits for a renewal only once it was itself refused for the
    # session: it may go once with the expired token, never after that.
    refused = [r for r in ui.backend_state()["refused"] if r["operation"] == "SaveCallData"]
    if len(refused) > 1 or (refused and refused[0]["seq"] > taken[0]["seq"]):
        raise UiError(f"saves went with the expired token: {refused}")
    check_still_signed_in(ui)
    print("\n".join(l for l in ui.log_text().splitlines()
                    if re.search(r"\[Auth\]|renewing|save_call_data|kept saves", l)))


def gateway(ui, seed):
    wait_for("the gateway's 503 to the kept save", lambda: ui.backend_state()["overridden"], timeout=40)
    wait_for("the kept save at the backend", lambda: values_at_backend(ui, seed.call, "disposition_note", NOTE),
             timeout=60)
    wait_for("the kept save gone from the settings", lambda: not kept_in_settings(ui), timeout=30)
    if len(values_at_backend(ui, seed.call, "disposition_note", NOTE)) != 1:
        raise UiError(f"the save did not arrive once: {values_at_backend(ui, seed.call, 'disposition_note', NOTE)}")
    log = ui.log_text()
    if "refused by the backend" in log or "got no answer from the backend" not in log:
        raise UiError("the gateway's 503 was not taken for no answer:\n"
                      + "\n".join(l for l in log.splitlines() if "save" in l))
    check_still_signed_in(ui)


def slowdown(ui, seed):
    first = wait_for("the front's first 429", lambda: ui.backend_state()["overridden"], timeout=40)[0]
    # Tries while the front says 429: at 0 s, after each pause, doubling.
    tries, at, pause = 0, 0.0, FIRST_PAUSE
    while at < SLOWDOWN_SECONDS:
        tries, at, pause = tries + 1, at + pause, pause * 2
    allowed = tries * len(seed.calls_kept)
    for cid, key, value in seed.calls_kept:
        wait_for(f"the kept save of {cid} at the backend", lambda: values_at_backend(ui, cid, key, value),
                 timeout=(SLOWDOWN_SECONDS + 40))
    wait_for("the kept saves gone from the settings", lambda: not kept_in_settings(ui), timeout=30)
    answered = [o for o in ui.backend_state()["overridden"] if o["mono"] - first["mono"] < SLOWDOWN_SECONDS]
    print(f"{len(answered)} saves answered 429 in the {SLOWDOWN_SECONDS} s after the first; "
          f"the pauses allow {allowed}")
    if len(answered) > allowed:
        raise UiError(f"{len(answered)} saves in the {SLOWDOWN_SECONDS} s of 429s; the pauses allow {allowed}")
    if len(answered) < 2 * len(seed.calls_kept):
        raise UiError(f"the kept saves were not tried again while the front said 429: {answered}")
    for cid, key, value in seed.calls_kept:
        if len(values_at_backend(ui, cid, key, value)) != 1:
            raise UiError(f"the save of {cid} did not arrive once: {values_at_backend(ui, cid, key, value)}")
    check_still_signed_in(ui)


def renewal_fails(ui, seed):
    first = wait_for("the start's renewal answered 500", lambda: ui.backend_state()["overridden"], timeout=40)[0]
    wait_for("the kept save at the backend", lambda: values_at_backend(ui, seed.call, "disposition_note", NOTE),
             timeout=30)
    taken = saves_taken(ui)
    took = taken[0]["mono"] - first["mono"]
    print(f"the kept save was taken {took:.1f} s after the renewal answered 500")
    if took > 5 * uikit.DEADLINE_SCALE:
        raise UiError(f"the kept save waited {took:.1f} s for a renewal while the stored token was taken")
    if len(taken) != 1 or taken[0]["token_iat"] != seed.iat:
        raise UiError(f"the save was not taken once with the stored token (iat {seed.iat}): {taken}")
    wait_for("the kept save gone from the settings", lambda: not kept_in_settings(ui), timeout=30)
    check_still_signed_in(ui)


def main():
    binary, source_dir, out_dir, mode = sys.argv[1:5]
    state = os.path.join(tempfile.mkdtemp(prefix="quorba-keptsaves-"), "state.pickle")
    holder = {}

    def prepare(ui):
        seed = Seed(ui)
        holder["seed"] = seed
        calls = seed.calls(2)
        seed.call = calls[0]
        if mode == "overnight":
            # Stored an hour and a half ago, expired half an hour ago.
            token = aged(seed.token, 5400)
            seed.iat = claims_of(token)["iat"]
            seed.write([(seed.call, "disposition_note", NOTE, 3600)], token=token)
            ui.stop_sandbox()
        elif mode == "gateway":
            seed.write([(seed.call, "disposition_note", NOTE, 60)])
            uikit.post(ui.base + "/sandbox/answers/override", {
                "operation": "SaveCallData", "status": 503, "seconds": 8,
                "body": {"errors": [{"message": "Service Unavailable"}]}})
        elif mode == "slowdown":
            seed.calls_kept = [(calls[0], "disposition", "callback " + NOTE), (calls[1], "disposition_note", NOTE)]
            seed.write([(cid, key, value, 120) for cid, key, value in seed.calls_kept])
            uikit.post(ui.base + "/sandbox/answers/override", {
                "operation": "SaveCallData", "status": 429, "seconds": SLOWDOWN_SECONDS,
                "body": {"errors": [{"message": "Too Many Requests"}]}})
        elif mode == "renewalfails":
            seed.iat = claims_of(seed.token)["iat"]
            seed.write([(seed.call, "disposition_note", NOTE, 60)])
            uikit.post(ui.base + "/sandbox/answers/override", {
                "operation": "RefreshTokenV5", "status": 500, "seconds": 60,
                "body": {"errors": [{"message": "Internal Server Error", "extensions": {"code": "unexpected"}}]}})
        else:
            raise UiError(f"unknown mode {mode}")

    body = {"overnight": overnight, "gateway": gateway, "slowdown": slowdown, "renewalfails": renewal_fails}[mode]
    args = ["--otp", OTP, "--state-file", state, "--secret", SECRET]
    return uikit.run_test(f"keptsaves-{mode}", lambda ui: body(ui, holder["seed"]), binary, source_dir, out_dir,
                          sandbox_args=args, seed_phone=AGENT_PHONE, platform="offscreen", accessibility=False,
                          before_program=prepare, seed_settings={"presence_mode": "dnd"})


if __name__ == "__main__":
    sys.exit(main())

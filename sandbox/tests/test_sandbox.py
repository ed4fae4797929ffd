"""Self-test of the stand-in backend: every service spoken to over HTTP/WebSocket on 127.0.0.1."""
import asyncio
import base64
import datetime as dt
import hashlib
import json
import math
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

import aiohttp

HERE = os.path.dirname(os.path.abspath(__file__))
SANDBOX = os.path.dirname(HERE)
sys.path.insert(0, SANDBOX)

from quorba_sandbox import gateway, media, services  # noqa: E402

MEMBER = "+91 98765 00042"


def start_backend(*extra):
    tmp = tempfile.mkdtemp(prefix="quorba-sandbox-test-")
    env = dict(os.environ, PYTHONPATH=SANDBOX)
    proc = subprocess.Popen(
        [sys.executable, "-m", "quorba_sandbox", "--port", "0", "--log-file", os.path.join(tmp, "sandbox.log"),
         "--ring-seconds", "0.3", "--heartbeat-seconds", "0.5", "--cap-c", "2", "--cap-d", "3",
         "--member", MEMBER, *extra],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env, cwd=tmp)
    env_vars = {}
    deadline = time.time() + 20
    while time.time() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        if line.startswith("export "):
            k, v = line[7:].strip().split("=", 1)
            env_vars[k] = v
        if line.startswith("# sandbox ready"):
            # keep reading its console (one-time codes) so the pipe never fills up
            threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
            return proc, env_vars
    proc.kill()
    raise RuntimeError("the sandbox did not start")


def stop_backend(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    proc.stdout.close()


def solve(token, c, s, d):
    out = []
    for i in range(1, c + 1):
        salt = services.cap_prng(f"{token}{i}", s)
        target = services.cap_prng(f"{token}{i}d", d)
        n = 0
        while not hashlib.sha256(f"{salt}{n}".encode()).hexdigest().startswith(target):
            n += 1
        out.append(n)
    return out


def claims_of(token):
    part = token.split(".")[1]
    return json.loads(base64.urlsafe_b64decode(part + "=" * (-len(part) % 4)))


def tone_frame(samples=160, rate=8000, freq=440.0, amp=8000):
    return struct.pack(f"<{samples}h", *(int(amp * math.sin(2 * math.pi * freq * i / rate)) for i in range(samples)))


class Client:
    """Talks to one running sandbox as the program would."""

    def __init__(self, http, env):
        self.http = http
        self.env = env
        self.base = env["QUORBAVINTH_PELIX"]
        self.state_otps = {}

    async def gql(self, name, body, variables=None, token="", legacy=False, kind="query"):
        url = self.env["QUORBAVINTH_LEGACY_GQL" if legacy else "QUORBAVINTH_GQL"]
        headers = {"Authorization": f"Bearer {token}"} if token else {}
        query = f"{kind} {name}{body}"
        async with self.http.post(url, json={"query": query, "variables": variables or {}}, headers=headers) as r:
            reply = await r.json()
        if "errors" in reply:
            return None, reply["errors"][0]["message"]
        return reply["data"], ""

    async def post(self, path, body=None, headers=None):
        async with self.http.post(self.base + path, json=body if body is not None else {}, headers=headers or {}) as r:
            return r.status, await r.json(content_type=None)

    async def get(self, path):
        async with self.http.get(self.base + path) as r:
            return r.status, await r.json(content_type=None)

    async def proof(self):
        cap = self.env["QUORBAVINTH_CAP"]
        async with self.http.post(cap + "challenge", json={}) as r:
            ch = await r.json()
        c = ch["challenge"]
        sol = solve(ch["token"], c["c"], c["s"], c["d"])
        async with self.http.post(cap + "redeem", json={"token": ch["token"], "solutions": sol}) as r:
            return (await r.json())["token"]

    async def sign_in(self, phone):
        proof = await self.proof()
        data, err = await self.gql("RegisterV5", "($phone: String!, $recaptcha_token: String!) { x }",
                                   {"phone": phone, "recaptcha_token": proof}, kind="mutation")
        assert not err, err
        _, state = await self.get("/sandbox/state")
        code = state["otps"]["".join(ch for ch in phone if ch.isdigit())]
        data, err = await self.gql("VerifyOTPV5", "(...) { x }",
                                   {"otp": code, "phone": phone, "device_data": {}, "device_id": "dev-1",
                                    "ip_address": "0.0.0.0", "version": 20106, "lang": "en"}, kind="mutation")
        assert not err, err
        return data["verifyOTP_v5"]


class SandboxTest(unittest.IsolatedAsyncioTestCase):
    @classmethod
    def setUpClass(cls):
        cls.proc, cls.env = start_backend()

    @classmethod
    def tearDownClass(cls):
        stop_backend(cls.proc)

    async def asyncSetUp(self):
        self.http = aiohttp.ClientSession()
        self.c = Client(self.http, self.env)

    async def asyncTearDown(self):
        await self.http.close()

    def test_challenge_check_matches_the_worked_example(self):
        self.assertEqual(services.cap_prng("abc", 20), "0bb9adb8ffd8e55f8d1d")
        self.assertEqual(services.cap_prng("abc", 3), "0bb")
        self.assertEqual(services.cap_prng("abc1", 32), "a240feb00f42af1b0e9dab2bc4ea4c37")
        self.assertTrue(services.cap_check("abc", 2, 32, 4, [153697, 16484]))
        self.assertFalse(services.cap_check("abc", 2, 32, 4, [153697, 16485]))
        self.assertFalse(services.cap_check("abc", 2, 32, 4, [153697]))

    def test_mulaw_reference_values(self):
        enc = lambda v: media.ulaw_encode(struct.pack("<h", v))[0]  # noqa: E731
        self.assertEqual([enc(v) for v in (0, 3, -1, -8, 32767, -32768)], [0xFF, 0xFF, 0x7E, 0x7E, 0x80, 0x00])
        dec = [struct.unpack("<h", media.ulaw_decode(bytes([u])))[0] for u in (0xFF, 0x7F, 0x80, 0x00)]
        self.assertEqual(dec, [0, 0, 32124, -32124])

    async def test_sign_in_refresh_and_logout(self):
        c = self.c
        # a proof is needed, and it works once
        _, err = await c.gql("RegisterV5", "{ x }", {"phone": "+919812300001", "recaptcha_token": "forged"})
        self.assertIn("Captcha", err)
        status, body = await c.post(self.env["QUORBAVINTH_CAP"].replace(c.base, "") + "redeem",
                                    {"token": "nope", "solutions": [1, 2]})
        self.assertEqual(status, 404)
        proof = await c.proof()
        phone = "+91 98123 00001"
        _, err = await c.gql("RegisterV5", "{ x }", {"phone": phone, "recaptcha_token": proof}, kind="mutation")
        self.assertEqual(err, "")
        _, err = await c.gql("RegisterV5", "{ x }", {"phone": phone, "recaptcha_token": proof}, kind="mutation")
        self.assertIn("Captcha", err)
        verify = {"otp": "000000x", "phone": phone, "device_data": {"platform": "windows-desktop"},
                  "device_id": "dev-1", "ip_address": "0.0.0.0", "version": 20106, "lang": "en"}
        _, err = await c.gql("VerifyOTPV5", "{ x }", verify, kind="mutation")
        self.assertEqual(err, "Invalid OTP")
        _, state = await c.get("/sandbox/state")
        verify["otp"] = state["otps"]["919812300001"]
        data, err = await c.gql("VerifyOTPV5", "{ x }", verify, kind="mutation")
        self.assertEqual(err, "")
        signed = data["verifyOTP_v5"]
        claims = claims_of(signed["auth_token"])
        for key in ("fullname", "email", "username", "role", "dp"):
            self.assertTrue(isinstance(claims[key], str) and claims[key], key)
        self.assertEqual(claims["sub"], signed["id"])
        # the code is single-use
        _, err = await c.gql("VerifyOTPV5", "{ x }", verify, kind="mutation")
        self.assertIn("No verification code", err)

        data, err = await c.gql("RefreshTokenV5", "{ x }", {"refresh_token": signed["refresh_token"],
                                                            "user_id": signed["id"]}, kind="mutation")
        self.assertEqual(err, "")
        renewed = data["refreshToken_v5"]
        self.assertEqual(renewed["id"], signed["id"])
        _, err = await c.gql("RefreshTokenV5", "{ x }", {"refresh_token": signed["refresh_token"],
                                                         "user_id": "someone-else"}, kind="mutation")
        self.assertIn("invalid refresh token", err.lower())

        # Another session of the same user lives on after this one's logout.
        other = await c.sign_in(phone)
        data, err = await c.gql("RbacMePermissions", "{ x }", token=renewed["auth_token"])
        self.assertEqual(err, "")
        data, err = await c.gql("Logout", "{ x }", {"refreshToken": renewed["refresh_token"]}, kind="mutation")
        self.assertTrue(data["undervale"]["logout"]["success"])
        _, err = await c.gql("RefreshTokenV5", "{ x }", {"refresh_token": renewed["refresh_token"],
                                                         "user_id": signed["id"]}, kind="mutation")
        self.assertIn("invalid refresh token", err.lower())
        # The logout ended the session: its access tokens, the first and the
        # renewed one, are refused from now on, and the refusals are listed
        # after the logout.
        for token in (signed["auth_token"], renewed["auth_token"]):
            _, err = await c.gql("RbacMePermissions", "{ x }", token=token)
            self.assertEqual(err, "Could not verify JWT: JWTExpired")
        status, _ = await c.post("/rbac_client_tokens", {}, {"Authorization": f"Bearer {renewed['auth_token']}"})
        self.assertEqual(status, 401)
        _, state = await c.get("/sandbox/state")
        logout = [o for o in state["operations"] if o["operation"] == "Logout"][-1]
        refused = [r for r in state["refused"] if r["seq"] > logout["seq"]]
        self.assertEqual([(r["operation"], r["reason"]) for r in refused],
                         [("RbacMePermissions", "Could not verify JWT: JWTExpired")] * 2
                         + [("/rbac_client_tokens", "Could not verify JWT: JWTExpired")])
        data, err = await c.gql("RbacMePermissions", "{ x }", token=other["auth_token"])
        self.assertEqual(err, "")

        # bearer checks
        _, err = await c.gql("RbacMePermissions", "{ x }")
        self.assertIn("authorization", err.lower())
        forged = signed["auth_token"][:-4] + "AAAA"
        _, err = await c.gql("RbacMePermissions", "{ x }", token=forged)
        self.assertIn("JWS", err)
        _, err = await c.gql("NoSuchOperation", "{ x }", token=signed["auth_token"])
        self.assertIn("not found in type", err)

    async def test_availability_mapping_and_readiness(self):
        c = self.c
        own = await c.sign_in("+919812300002")
        data, err = await c.gql("RbacMePermissions", "{ x }", token=own["auth_token"])
        self.assertEqual(data["rbac_me_permissions"]["account_admin_id"], own["id"])

        member = await c.sign_in(MEMBER)
        tok = member["auth_token"]
        data, _ = await c.gql("RbacMePermissions", "{ x }", token=tok)
        admin = data["rbac_me_permissions"]["account_admin_id"]
        self.assertNotEqual(admin, member["id"])
        data, _ = await c.gql("RbacMyAvailability", "{ x }", token=tok)
        self.assertTrue(data["rbac_my_availability"]["has_mapping"])
        data, _ = await c.gql("GetMyMapping", "{ x }", {"member_user_id": member["id"]}, token=tok)
        row = data["quorbavinth_rbac_user_mapping"][0]
        self.assertEqual(row["account_admin_id"], admin)
        data, _ = await c.gql("GetMyMappingLegacy", "{ x }", {"member_user_id": member["id"]}, token=tok, legacy=True)
        self.assertEqual(data["rbac_user_mapping"], [])
        _, err = await c.gql("GetSignedAuth", "{ x }", {"mapped_id": admin, "user_id": member["id"]}, token=tok)
        self.assertIn("not found in type", err)      # only the legacy API mints tenant tokens
        data, err = await c.gql("GetSignedAuth", "{ x }", {"mapped_id": admin, "user_id": member["id"]},
                                token=tok, legacy=True, kind="mutation")
        effective = data["getSignedAuth_v3"]["auth_token"]
        self.assertEqual(claims_of(effective)["client_id"], admin)
        _, err = await c.gql("GetSignedAuth", "{ x }", {"mapped_id": own["id"], "user_id": member["id"]},
                             token=tok, legacy=True, kind="mutation")
        self.assertIn("not authorized", err)
        data, _ = await c.gql("UpdateMyAvailability", "{ x }", {"member_user_id": member["id"], "is_available": False},
                              token=tok, kind="mutation")
        self.assertEqual(data["update_quorbavinth_rbac_user_mapping"]["returning"][0]["is_available"], False)
        data, _ = await c.gql("RbacMyAvailability", "{ x }", token=tok)
        self.assertFalse(data["rbac_my_availability"]["is_available"])
        # caller lines of the admin's account through the role path, GraphQL and REST
        data, _ = await c.gql("RbacClientTokens", "{ x }", token=effective)
        self.assertEqual(len(data["rbac_client_tokens"]["tokens"]), 3)
        status, body = await c.post("/rbac_client_tokens", {}, {"Authorization": f"Bearer {effective}"})
        self.assertEqual((status, len(body["tokens"])), (200, 3))

        key = {"X-API-KEY": "q7vmx2kp9wz"}
        q = f"/set_availability?client_id={own['id']}&device_id=dev-1&ready=true"
        self.assertEqual((await c.post(q, headers=key))[0], 200)
        self.assertEqual((await c.post(q, headers={"X-API-KEY": "wrong"}))[0], 401)
        self.assertEqual((await c.post(q))[0], 401)
        self.assertEqual((await c.post("/set_availability?client_id=x&ready=true", headers=key))[0], 400)
        _, state = await c.get("/sandbox/state")
        ops = [(o["operation"], o["endpoint"]) for o in state["operations"] if o["user"] == member["id"]]
        self.assertIn(("GetSignedAuth", "legacy"), ops)
        self.assertIn({"client_id": own["id"], "device_id": "dev-1", "ready": True},
                      [{k: r[k] for k in ("client_id", "device_id", "ready")} for r in state["readiness"]])

    async def test_dialler_history_and_analytics(self):
        c = self.c
        me = await c.sign_in("+919812300003")
        tok, cid = me["auth_token"], me["id"]
        data, _ = await c.gql("GetTokens", "{ x }", {"client_id": cid}, token=tok)
        tokens = data["quorbavinth_client_tokens"]
        self.assertEqual(len(tokens), 3)
        self.assertTrue(any(r["is_spam"] for r in data["quorbavinth_phone_numbers"]))
        data, _ = await c.gql("GetTokens", "{ x }", {"client_id": "00000000-0000-0000-0000-000000000000"}, token=tok)
        self.assertEqual(data["quorbavinth_client_tokens"], [])          # another account's rows are hidden
        data, _ = await c.gql("GetAgents", "{ x }", {"client_id": cid, "limit": 50, "offset": 0}, token=tok)
        agents = data["quorbavinth_agent"]
        self.assertEqual(len(agents), 2)
        for a in agents:
            data, _ = await c.gql("AgentSchema", "{ x }", {"agent_id": a["id"]}, token=tok)
            dc = data["quorbavinth_agent_by_pk"]["data_collection"]
            dc = json.loads(dc) if isinstance(dc, str) else dc
            self.assertTrue(dc["required_values"])
        data, _ = await c.gql("GetDispositions", "{ quorbavinth_dispositions { key } }", {"client_id": cid}, token=tok)
        rows = data["quorbavinth_dispositions"]
        self.assertEqual(sum(1 for r in rows if r["is_default"]), 1)
        self.assertTrue(any(r["children"] for r in rows))

        data, _ = await c.gql("GetCalls", "{ x }", {"client_id": cid, "limit": 15, "offset": 0}, token=tok)
        page = data["quorbavinth_calls"]
        self.assertEqual(len(page), 15)
        self.assertEqual(page, sorted(page, key=lambda r: r["created_at"], reverse=True))
        done = next(r for r in page if r["call_status"] == "completed")
        data, _ = await c.gql("GetCallDetail", "{ x }", {"call_id": done["id"]}, token=tok)
        self.assertTrue(data["quorbavinth_call_message"])
        data, _ = await c.gql("GetAnalyticsCalls", "{ x }", {"client_id": cid, "since": "2000-01-01T00:00:00Z",
                                                             "limit": 2000}, token=tok)
        self.assertGreaterEqual(len(data["quorbavinth_calls"]), 30)
        data, _ = await c.gql("GetDispositions", "{ quorbavinth_call_data { call_id value } }",
                              {"client_id": cid, "since": "2000-01-01T00:00:00Z"}, token=tok)
        self.assertTrue(data["quorbavinth_call_data"])
        data, _ = await c.gql("SearchContacts", "{ x }", {"client_id": cid, "search_term": "a"}, token=tok)
        self.assertTrue(data["SearchContact"]["results"])

        data, _ = await c.gql("InboundNumbers", "{ x }", {"ids": [t["id"] for t in tokens]}, token=tok)
        numbers = data["quorbavinth_phone_numbers"]
        self.assertTrue(any(n["assigned_to"] != cid for n in numbers))
        mine = next(n for n in numbers if n["assigned_to"] == cid and not n["need_incoming"])
        data, _ = await c.gql("EnableInbound", "{ x }", {"id": mine["id"]}, token=tok, kind="mutation")
        self.assertEqual(data["update_quorbavinth_phone_numbers"]["affected_rows"], 1)

        # a prospect is found by "91" and the last ten digits; its data can be replaced
        data, _ = await c.gql("GetCalls", "{ x }", {"client_id": cid, "limit": 50, "offset": 0}, token=tok)
        with_prospect = next(r for r in data["quorbavinth_calls"] if r["prospect"])
        prospect_phone = with_prospect["prospect"]["phone"]
        data, _ = await c.gql("GetProspect", "{ x }", {"client_id": cid, "phone": "91" + prospect_phone[-10:]}, token=tok)
        prospect = data["quorbavinth_prospects"][0]
        data, _ = await c.gql("UpdateProspectData", "{ x }", {"id": prospect["id"], "data": {"city": "Pune"}},
                              token=tok, kind="mutation")
        self.assertEqual(data["update_quorbavinth_prospects_by_pk"]["id"], prospect["id"])

        # an outbound call: create, status, hang up, collected data, report
        data, _ = await c.gql("MakeDirectCall", "{ x }", {"number": "+91" + prospect_phone[-10:],
                                                          "client_token_id": tokens[0]["id"]}, token=tok)
        made = data["QuorbavinthCreateDirectCall"]
        self.assertTrue(made["websocket"].startswith("ws://127.0.0.1:"))
        call_id = made["call_id"]
        data, _ = await c.gql("CallStatus", "{ x }", {"call_id": call_id}, token=tok)
        self.assertEqual(data["quorbavinth_calls"][0]["call_status"], "initiated")
        data, _ = await c.gql("MakeDirectCall", "{ x }", {"number": "abc", "client_token_id": tokens[0]["id"]},
                              token=tok)
        self.assertEqual(data["QuorbavinthCreateDirectCall"]["websocket"], "")
        data, _ = await c.gql("SaveCallData", "{ x }", {"call_id": call_id, "data": [
            {"key": "disposition", "value": "interested", "type": "external"}]}, token=tok, kind="mutation")
        self.assertEqual(len(data["quorbavinth_save_call_data"]), 1)
        data, _ = await c.gql("CallCustomer", "{ x }", {"id": call_id}, token=tok)
        self.assertEqual(data["quorbavinth_calls_by_pk"]["type"], "outbound")
        data, _ = await c.gql("HangUpCall", "{ x }", {"call_id": call_id, "client_id": cid}, token=tok,
                              kind="mutation")
        self.assertEqual(data["quorbavinthCallHangUp"]["affected_rows"], 1)
        # The leg is already ended: the call's row is still the one affected.
        data, _ = await c.gql("HangUpCall", "{ x }", {"call_id": call_id, "client_id": cid}, token=tok,
                              kind="mutation")
        self.assertEqual(data["quorbavinthCallHangUp"]["affected_rows"], 1)
        # No such call: no leg was ended.
        data, _ = await c.gql("HangUpCall", "{ x }", {"call_id": str(uuid.uuid4()), "client_id": cid}, token=tok,
                              kind="mutation")
        self.assertEqual(data["quorbavinthCallHangUp"]["affected_rows"], 0)
        status, body = await c.post("/quorbavinth/merge-into-call", {"call_id": call_id, "number": "+919000",
                                                                     "client_token_id": tokens[0]["id"]},
                                    {"Authorization": f"Bearer {tok}"})
        self.assertEqual(body["error"], "Call is not active")
        report = {"CallStatus": "completed", "Direction": "outbound", "Duration": 0, "call_id": call_id,
                  "env": "prod", "HangupSource": "user"}
        status, _ = await c.post("/quorbavinth/sip-direct-webhook", {"input": {"request": report}})
        self.assertEqual(status, 200)

    async def test_history_pages_names_and_analytics(self):
        c = self.c
        me = await c.sign_in("+919812300017")
        tok, cid = me["auth_token"], me["id"]
        # the seeded calls fill several pages of 15, newest first, each call once
        pages = []
        for offset in (0, 15, 30, 45):
            data, _ = await c.gql("GetCalls", "{ x }", {"client_id": cid, "limit": 15, "offset": offset}, token=tok)
            pages.append(data["quorbavinth_calls"])
        self.assertEqual([len(p) for p in pages], [15, 15, 6, 0])
        rows = [r for p in pages for r in p]
        self.assertEqual(len({r["id"] for r in rows}), 36)
        self.assertEqual(rows, sorted(rows, key=lambda r: (r["created_at"], r["id"]), reverse=True))
        self.assertTrue(any(isinstance(r["duration"], float) for r in rows))
        # calls without a linked prospect are named through their number's last ten digits
        unnamed = [r for r in rows if not r["prospect"]]
        keys = {"".join(ch for ch in (r["phone_to"] if r["type"] == "outbound" else r["phone_from"])
                        if ch.isdigit())[-10:] for r in unnamed}
        phones = [p for k in sorted(keys) for p in ("+91" + k, "91" + k)]
        data, _ = await c.gql("GetProspectNames", "{ x }", {"client_id": cid, "phones": phones}, token=tok)
        named = data["quorbavinth_prospects"]
        self.assertTrue(named)
        self.assertTrue(all(p["name"] and p["phone"][-10:] in keys for p in named))
        # the detail of a completed call: transcript in order and only external data
        done = next(r for r in rows if r["call_status"] == "completed")
        data, _ = await c.gql("GetCallDetail", "{ x }", {"call_id": done["id"]}, token=tok)
        msgs = data["quorbavinth_call_message"]
        self.assertEqual(msgs, sorted(msgs, key=lambda m: m["created_at"]))
        self.assertTrue({m["role"] for m in msgs} & {"user", "user_1"})
        self.assertTrue(any(d["key"] == "disposition" for d in data["quorbavinth_call_data"]))
        # analytics: the calls and disposition records since a moment, and only those
        # a moment between the 18th and the 19th newest call
        times = sorted(dt.datetime.fromisoformat(r["created_at"]) for r in rows)
        since = (times[17] + (times[18] - times[17]) / 2).isoformat(timespec="microseconds")
        data, _ = await c.gql("GetAnalyticsCalls", "{ x }", {"client_id": cid, "since": since, "limit": 2000},
                              token=tok)
        recent = data["quorbavinth_calls"]
        self.assertEqual(len(recent), 18)
        self.assertEqual(set(recent[0]), {"id", "call_status", "type", "duration", "created_at"})
        data, _ = await c.gql("GetDispositions", "{ quorbavinth_call_data { call_id value } }",
                              {"client_id": cid, "since": since}, token=tok)
        records = data["quorbavinth_call_data"]
        self.assertTrue(records)
        self.assertEqual(records, sorted(records, key=lambda r: r["created_at"]))
        self.assertTrue(all(r["created_at"] >= since for r in records))
        data, err = await c.gql("GetAnalyticsCalls", "{ x }", {"client_id": cid, "since": "last week", "limit": 2000},
                                token=tok)
        self.assertIsNone(data)
        self.assertIn("timestamp", err)

    async def test_outbound_call_over_the_media_websocket(self):
        c = self.c
        me = await c.sign_in("+919812300004")
        tok = me["auth_token"]
        data, _ = await c.gql("GetTokens", "{ x }", {"client_id": me["id"]}, token=tok)
        line = data["quorbavinth_client_tokens"][0]["id"]
        data, _ = await c.gql("MakeDirectCall", "{ x }", {"number": "+919811112222", "client_token_id": line},
                              token=tok)
        made = data["QuorbavinthCreateDirectCall"]
        url = made["websocket"] + "&role=human&transcriptionLanguage=hi&wire=bin&codec=ulaw"
        seen = {"audio": 0, "events": []}
        async with self.http.ws_connect(url) as ws:
            first = json.loads((await ws.receive(timeout=5)).data)
            self.assertEqual(first, {"event": "wireAck", "codec": "ulaw"})

            async def talk():
                for _ in range(100):
                    await ws.send_bytes(media.pack_frame(1, 1, media.ulaw_encode(tone_frame())))
                    await asyncio.sleep(0.02)
            talker = asyncio.ensure_future(talk())
            sent_hold = sent_lang = False
            deadline = time.time() + 12
            while time.time() < deadline:
                msg = await ws.receive(timeout=5)
                if msg.type == aiohttp.WSMsgType.BINARY:
                    kind, codec, payload = media.parse_frame(msg.data)
                    self.assertEqual((kind, codec, len(payload)), (2, 1, 160))
                    seen["audio"] += 1
                    continue
                event = json.loads(msg.data)
                seen["events"].append(event)
                name = event["event"]
                if name == "checkpoint":
                    await ws.send_str(json.dumps({"event": "playedStream", "name": "audio"}))
                    if not sent_hold:
                        sent_hold = True
                        await ws.send_str('{"event":"hold"}')
                elif name == "holdChanged" and event["held"] and not sent_lang:
                    sent_lang = True
                    await ws.send_str('{"event":"unhold"}')
                    await ws.send_str('{"data":{"language":"Klingon"},"event":"setTranscriptionLanguage"}')
                    await ws.send_str('{"data":{"language":"Hindi"},"event":"setTranscriptionLanguage"}')
                elif name == "transcriptionLanguageChanged":
                    break
            talker.cancel()
            names = [e["event"] for e in seen["events"]]
            self.assertGreater(seen["audio"], 20)
            finals = [e for e in seen["events"] if e["event"] == "transcript" and e["is_final"]]
            self.assertTrue(finals and all(e["speaker"] == 0 for e in finals))
            self.assertIn({"event": "holdChanged", "held": True}, seen["events"])
            self.assertIn("unsupported_language", [e.get("reason") for e in seen["events"]])
            self.assertEqual(seen["events"][-1], {"event": "transcriptionLanguageChanged", "language": "Hindi"})
            self.assertNotIn("wireAck", names)          # acknowledged once, first
            data, _ = await c.gql("CallStatus", "{ x }", {"call_id": made["call_id"]}, token=tok)
            self.assertEqual(data["quorbavinth_calls"][0]["call_status"], "in-progress")
            await ws.send_str('{"event":"hangup","reason":"user"}')
            await asyncio.sleep(0.3)
        data, _ = await c.gql("CallStatus", "{ x }", {"call_id": made["call_id"]}, token=tok)
        self.assertEqual(data["quorbavinth_calls"][0]["call_status"], "completed")
        _, call = await c.get(f"/sandbox/calls/{made['call_id']}")
        self.assertGreater(call["media"]["rx_speech_frames"], 10)
        self.assertGreaterEqual(call["media"]["played_stream"], 1)
        self.assertEqual(call["hang_up_source"], "agent")
        self.assertTrue(any(m["role"] == "user" for m in call["messages"]))

    async def test_customer_hangs_up_and_busy_number(self):
        c = self.c
        me = await c.sign_in("+919812300005")
        tok = me["auth_token"]
        data, _ = await c.gql("GetTokens", "{ x }", {"client_id": me["id"]}, token=tok)
        line = data["quorbavinth_client_tokens"][0]["id"]
        # JSON audio when binary frames are not asked for
        data, _ = await c.gql("MakeDirectCall", "{ x }", {"number": "+919811113333", "client_token_id": line},
                              token=tok)
        made = data["QuorbavinthCreateDirectCall"]
        async with self.http.ws_connect(made["websocket"] + "&role=human") as ws:
            msg = json.loads((await ws.receive(timeout=5)).data)
            self.assertEqual(msg["event"], "playAudio")
            pcm = base64.b64decode(msg["media"]["payload"])
            self.assertEqual(len(pcm), 320)
            status, _ = await c.post(f"/sandbox/calls/{made['call_id']}/hangup")
            events = []
            while True:
                m = await ws.receive(timeout=5)
                if m.type != aiohttp.WSMsgType.TEXT:
                    break
                events.append(json.loads(m.data)["event"])
            self.assertIn("callEnded", events)
            self.assertEqual(ws.close_code, 1000)
        data, _ = await c.gql("MakeDirectCall", "{ x }", {"number": "+919811110999", "client_token_id": line},
                              token=tok)
        made = data["QuorbavinthCreateDirectCall"]
        async with self.http.ws_connect(made["websocket"] + "&role=human&wire=bin&codec=ulaw") as ws:
            events = []
            while True:
                m = await ws.receive(timeout=5)
                if m.type != aiohttp.WSMsgType.TEXT:
                    break
                events.append(json.loads(m.data))
            self.assertIn({"event": "callStatus", "status": "busy"}, events)

    async def test_notification_stream_and_inbound_call(self):
        c = self.c
        me = await c.sign_in("+919812300006")
        tok, cid = me["auth_token"], me["id"]
        envoy = self.env["QUORBAVINTH_ENVOY"] + "/notification.NotificationService/"
        hdrs = {"Content-Type": "application/grpc-web+proto", "Accept": "application/grpc-web+proto",
                "X-Grpc-Web": "1", "Authorization": f"Bearer {tok}"}
        req = gateway.frame(gateway.field_bytes(1, cid) + gateway.field_bytes(2, "dev-9"))
        async with self.http.post(envoy + "AddConnection", data=req, headers=hdrs) as r:
            body = await r.read()
        conn_id = gateway.first_message(body)[3]
        async with self.http.post(envoy + "AddConnection", data=req,
                                  headers=dict(hdrs, Authorization="Bearer bad")) as r:
            self.assertIn(b"grpc-status:16", await r.read())

        await c.post(f"/set_availability?client_id={cid}&device_id=dev-9&ready=true",
                     headers={"X-API-KEY": "q7vmx2kp9wz"})
        stream = await self.http.post(envoy + "StreamNotifications",
                                      data=gateway.frame(gateway.field_bytes(1, conn_id)), headers=hdrs)
        self.assertEqual(stream.headers.get("Transfer-Encoding"), "chunked")
        buf = b""

        async def next_frame():
            nonlocal buf
            while True:
                if len(buf) >= 5:
                    flag, n = struct.unpack(">BI", buf[:5])
                    if len(buf) >= 5 + n:
                        payload, buf = buf[5:5 + n], buf[5 + n:]
                        return flag, payload
                chunk = await asyncio.wait_for(stream.content.readany(), 5)
                if not chunk:
                    raise EOFError
                buf += chunk

        flag, payload = await next_frame()
        self.assertEqual(gateway.decode(payload)[9], "heartbeat")
        ack = f"/heartbeat_ack?client_device={conn_id}"
        self.assertEqual((await c.post(ack, headers={"X-API-KEY": "q7vmx2kp9wz"}))[0], 200)
        self.assertEqual((await c.post(ack, headers={"X-API-KEY": "nope"}))[0], 401)
        self.assertEqual((await c.post("/heartbeat_ack?client_device=gone", headers={"X-API-KEY": "q7vmx2kp9wz"}))[0],
                         404)
        self.assertEqual((await c.post("/heartbeat_ack", headers={"X-API-KEY": "q7vmx2kp9wz"}))[0], 400)

        status, pushed = await c.post("/sandbox/inbound", {"from": "+919822223333", "name": "Asha", "client_id": cid})
        self.assertEqual(status, 200)
        while True:
            flag, payload = await next_frame()
            msg = gateway.decode(payload)
            if msg.get(9) != "heartbeat":
                break
        self.assertEqual((msg[6], msg[5], msg[9]), (pushed["call_id"], cid, "incoming_call"))
        details = json.loads(msg[10])
        self.assertEqual((details["caller_number"], details["caller_name"], details["queued"]),
                         ("+919822223333", "Asha", False))
        data, _ = await c.gql("GetCallMetadata", "{ x }", {"id": pushed["call_id"]}, token=tok)
        self.assertEqual(data["quorbavinth_calls_by_pk"]["call_status"], "ringing")
        data, _ = await c.gql("RingStatus", "{ x }", {"id": pushed["call_id"]}, token=tok)
        self.assertEqual(data["quorbavinth_notified_calls"], [])
        data, _ = await c.gql("InsertCallFcmToken", "{ x }", {"platform": "app.quorbavinth.com",
                                                              "token": "desktop-grpc-dev-9", "type": "website",
                                                              "client_id": cid, "device_id": "dev-9"},
                              token=tok, kind="mutation")
        self.assertEqual(data["insert_quorbavinth_call_fcm_token"]["affected_rows"], 1)

        # another agent takes it: the pickup shows and the bridge refuses this agent's offer
        await c.post(f"/sandbox/calls/{pushed['call_id']}/answered-elsewhere")
        data, _ = await c.gql("RingStatus", "{ x }", {"id": pushed["call_id"]}, token=tok)
        self.assertEqual(len(data["quorbavinth_notified_calls"]), 1)
        async with self.http.post(self.env["QUORBAVINTH_BRIDGE"] + "/webrtc/offer",
                                  json={"call_id": pushed["call_id"], "type": "offer", "sdp": "v=0"}) as r:
            self.assertEqual((r.status, (await r.json())["error"]), (409, "already_answered"))

        # a second call, answered over the media socket: the customer talks at once
        _, pushed2 = await c.post("/sandbox/inbound", {"client_id": cid})
        data, _ = await c.gql("UpsertNotifiedCallStatus", "{ x }", {"call_id": pushed2["call_id"], "client_id": cid,
                                                                    "status": "picked"}, token=tok, kind="mutation")
        ws_url = (self.env["QUORBAVINTH_BRIDGE"].replace("http", "ws") +
                  f"/ws?callId={pushed2['call_id']}&sampleRate=8000&role=human&transcriptionLanguage=hi")
        async with self.http.ws_connect(ws_url) as ws:
            msg = json.loads((await ws.receive(timeout=5)).data)
            self.assertEqual(msg["event"], "playAudio")
        # the gateway ends streams with the status it is told
        await c.post("/sandbox/streams/end", {"status": 9})
        while True:
            flag, payload = await next_frame()
            if flag & 0x80:
                break
        self.assertIn(b"grpc-status:9", payload)
        stream.release()
        # an unknown or empty connection id gets a trailers-only reply
        async with self.http.post(envoy + "StreamNotifications", data=gateway.frame(gateway.field_bytes(1, "")),
                                  headers=hdrs) as r:
            self.assertIn(b"grpc-status:3", await r.read())

    async def test_update_manifest_names_the_installer_digest(self):
        async with self.http.get(self.env["QUORBAVINTH_UPDATE_MANIFEST"]) as r:
            self.assertEqual(r.headers.get("Cache-Control"), "no-cache")
            manifest = await r.json()
        self.assertEqual(manifest["version"], "1.4.3")
        self.assertTrue(manifest["url"].startswith(self.env["QUORBAVINTH_PELIX"]))
        async with self.http.get(manifest["url"]) as r:
            data = await r.read()
        self.assertEqual(hashlib.sha256(data).hexdigest(), manifest["sha256"])

    async def test_silent_network_takes_requests_and_never_answers(self):
        me = await self.c.sign_in("+919812300010")
        tok = me["auth_token"]
        _, state = await self.c.get("/sandbox/state")
        mark = max((o["seq"] for o in state["operations"]), default=0)
        status, body = await self.c.post("/sandbox/network", {"silent": True})
        self.assertEqual((status, body), (200, {"silent": True}))
        try:
            asked = asyncio.ensure_future(self.c.gql("GetTokens", "{ x }", {"client_id": me["id"]}, token=tok))
            webhook = asyncio.ensure_future(self.c.post("/quorbavinth/sip-direct-webhook", {"input": {}}))

            async def taken():
                while True:
                    _, state = await self.c.get("/sandbox/state")
                    if len(state["unanswered"]) >= 2:
                        return state["unanswered"]
                    await asyncio.sleep(0.05)
            unanswered = await asyncio.wait_for(taken(), 5)
            self.assertEqual(sorted((u["path"], u["operation"]) for u in unanswered[-2:]),
                             [("/quorbavinth/sip-direct-webhook", ""), ("/v1/graphql", "GetTokens")])
            self.assertFalse(asked.done() or webhook.done())
            _, state = await self.c.get("/sandbox/state")
            self.assertFalse(any(o["seq"] > mark for o in state["operations"]))
            asked.cancel()
            webhook.cancel()
        finally:
            status, body = await self.c.post("/sandbox/network", {"silent": False})
        self.assertEqual(body, {"silent": False})
        data, err = await self.c.gql("GetTokens", "{ x }", {"client_id": me["id"]}, token=tok)
        self.assertEqual(err, "")

    async def test_an_operation_answered_in_the_services_place(self):
        me = await self.c.sign_in("+919812300012")
        tok = me["auth_token"]
        data, _ = await self.c.gql("GetCalls", "{ x }", {"client_id": me["id"], "limit": 1}, token=tok)
        call_id = data["quorbavinth_calls"][0]["id"]
        save = {"call_id": call_id, "data": [{"key": "note", "value": "through the front"}]}
        url = self.env["QUORBAVINTH_GQL"]

        async def raw_save():
            async with self.http.post(url, json={"query": "mutation SaveCallData { x }", "variables": save},
                                      headers={"Authorization": f"Bearer {tok}"}) as r:
                return r.status, r.headers.get("Retry-After"), await r.text()

        for bad in ({}, {"operation": "SaveCallData", "status": 42}, {"operation": "SaveCallData", "status": 503,
                                                                      "seconds": -1}):
            status, _ = await self.c.post("/sandbox/answers/override", bad)
            self.assertEqual(status, 400, bad)
        status, body = await self.c.post("/sandbox/answers/override", {
            "operation": "SaveCallData", "status": 429, "body": {"errors": [{"message": "rate limited"}]},
            "headers": {"Retry-After": "7"}, "seconds": 0.6})
        self.assertEqual(status, 200)
        self.assertEqual(body["overrides"]["SaveCallData"], {"status": 429, "seconds": 0.6})
        # Other operations are the service's as ever.
        _, err = await self.c.gql("GetTokens", "{ x }", {"client_id": me["id"]}, token=tok)
        self.assertEqual(err, "")
        # Its time counts from the first request answered so.
        status, retry, text = await raw_save()
        self.assertEqual((status, retry, json.loads(text)), (429, "7", {"errors": [{"message": "rate limited"}]}))
        started = time.monotonic()
        while time.monotonic() - started < 0.5:
            status, _, _ = await raw_save()
            self.assertEqual(status, 429)
        while (await raw_save())[0] == 429:
            self.assertLess(time.monotonic() - started, 5)
        _, call = await self.c.get(f"/sandbox/calls/{call_id}")
        self.assertEqual([r["value"] for r in call["call_data"] if r["key"] == "note"], ["through the front"])
        _, state = await self.c.get("/sandbox/state")
        answered = [o for o in state["overridden"] if o["operation"] == "SaveCallData"]
        self.assertGreaterEqual(len(answered), 2)
        self.assertTrue(all(o["status"] == 429 for o in answered))
        saved = [o for o in state["operations"] if o["operation"] == "SaveCallData"]
        self.assertEqual(len(saved), 1)
        self.assertEqual(saved[0]["token_iat"], claims_of(tok)["iat"])

        # A plain text body, until cleared.
        await self.c.post("/sandbox/answers/override", {"operation": "SaveCallData", "status": 503,
                                                        "body": "Service Unavailable"})
        self.assertEqual((await raw_save())[::2], (503, "Service Unavailable"))
        _, body = await self.c.post("/sandbox/answers/override", {"operation": "SaveCallData", "clear": True})
        self.assertEqual(body, {"cleared": True})
        self.assertEqual((await raw_save())[0], 200)

    async def test_silent_connections_to_the_bridge_are_counted(self):
        port = int(self.env["QUORBAVINTH_BRIDGE"].rsplit(":", 1)[1])
        _, state = await self.c.get("/sandbox/state")
        before = state["bridge_bare_connects"]
        start = before["now"]
        # Two handshakes without a byte, one of them reset; a request that
        # speaks is not counted.
        for linger in (False, True):
            _, w = await asyncio.open_connection("127.0.0.1", port)
            if linger:
                w.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            w.close()
            await w.wait_closed()
        r, w = await asyncio.open_connection("127.0.0.1", port)
        w.write(b"GET /sandbox/state HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
        self.assertIn(b" 200 ", await r.readline())
        await r.read()
        w.close()
        await w.wait_closed()
        deadline = time.monotonic() + 10
        while True:
            _, state = await self.c.get("/sandbox/state")
            seen = state["bridge_bare_connects"]
            if len(seen["at"]) >= len(before["at"]) + 2 or time.monotonic() > deadline:
                break
            await asyncio.sleep(0.05)
        new = seen["at"][len(before["at"]):]
        self.assertEqual(len(new), 2, seen)
        self.assertTrue(all(start <= t <= seen["now"] for t in new), seen)

    async def test_webrtc_call_with_the_customer(self):
        import aioice.ice
        from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription
        from aiortc.mediastreams import AudioStreamTrack

        saved = aioice.ice.get_host_addresses
        aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]
        bridge = self.env["QUORBAVINTH_BRIDGE"]
        pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
        try:
            async with self.http.get(bridge + "/webrtc/ice") as r:
                ice = await r.json()
            self.assertTrue(ice["ice_servers"][0]["urls"][0].startswith("stun:127.0.0.1:"))
            c = self.c
            me = await c.sign_in("+919812300007")
            tok = me["auth_token"]
            data, _ = await c.gql("GetTokens", "{ x }", {"client_id": me["id"]}, token=tok)
            line = data["quorbavinth_client_tokens"][0]["id"]
            data, _ = await c.gql("MakeDirectCall", "{ x }", {"number": "+919811114444", "client_token_id": line},
                                  token=tok)
            call_id = data["QuorbavinthCreateDirectCall"]["call_id"]

            events = asyncio.Queue()
            channel = pc.createDataChannel("control")
            channel.on("message", lambda m: events.put_nowait(json.loads(m)))
            pc.addTrack(AudioStreamTrack())          # silence from the agent
            received = []

            @pc.on("track")
            def on_track(track):
                async def read():
                    while True:
                        try:
                            frame = await track.recv()
                        except Exception:
                            return
                        received.append(frame.to_ndarray())
                asyncio.ensure_future(read())

            await pc.setLocalDescription(await pc.createOffer())
            async with self.http.post(bridge + "/webrtc/offer", json={
                    "call_id": call_id, "type": "offer", "sdp": pc.localDescription.sdp, "role": "human",
                    "transcription_language": "hi", "agent_id": ""}) as r:
                self.assertEqual(r.status, 200)
                answer = await r.json()
            self.assertIn("a=candidate", answer["sdp"])
            await pc.setRemoteDescription(RTCSessionDescription(sdp=answer["sdp"], type="answer"))
            final = None
            deadline = time.time() + 12
            while time.time() < deadline and final is None:
                event = await asyncio.wait_for(events.get(), 10)
                if event["event"] == "transcript" and event["is_final"]:
                    final = event
            self.assertEqual(final["speaker"], 0)
            self.assertGreater(len(received), 25)

            # Hold and resume over the data channel, confirmed each in turn;
            # the call's media record keeps the control events in order.
            async def held_changed():
                while True:
                    event = await asyncio.wait_for(events.get(), 10)
                    if event["event"] == "holdChanged":
                        return event["held"]
            channel.send('{"event":"hold"}')
            self.assertIs(await held_changed(), True)
            channel.send('{"event":"unhold"}')
            self.assertIs(await held_changed(), False)
            _, record = await c.get(f"/sandbox/calls/{call_id}")
            self.assertEqual(record["media"]["transport"], "webrtc")
            self.assertEqual(record["media"]["controls"], ["hold", "unhold"])
            channel.send('{"event":"hangup","reason":"user"}')
            await asyncio.sleep(0.3)
            data, _ = await c.gql("CallStatus", "{ x }", {"call_id": call_id}, token=tok)
            self.assertEqual(data["quorbavinth_calls"][0]["call_status"], "completed")
        finally:
            await pc.close()
            aioice.ice.get_host_addresses = saved


class ToneTest(unittest.IsolatedAsyncioTestCase):
    """--tone: the far end of every media session sends a steady 1 kHz tone
    for that long at the bridge's pace, then silence."""

    @staticmethod
    async def tone_of(ws, seconds):
        """The frames of the session's first `seconds` (plus half a second),
        as (arrival on the monotonic clock, 16-bit PCM)."""
        frames = []
        end = None
        while end is None or time.monotonic() < end:
            msg = await ws.receive(timeout=5)
            if msg.type == aiohttp.WSMsgType.BINARY:
                kind, codec, payload = media.parse_frame(msg.data)
                frames.append((time.monotonic(), media.ulaw_decode(payload)))
                if end is None:
                    end = time.monotonic() + seconds + 0.5
        return frames

    def check_tone(self, frames, seconds, session):
        import numpy as np
        expected = round(seconds * 50)
        loud = [i for i, (_, pcm) in enumerate(frames) if media.level(pcm) > 5000]
        self.assertEqual(loud, list(range(expected)))   # the tone first, whole, then silence
        self.assertTrue(all(media.level(pcm) == 0 for _, pcm in frames[expected:]))
        self.assertGreater(len(frames), expected)
        # At the bridge's pace: a frame every 20 ms, not all at once.
        span = frames[expected - 1][0] - frames[0][0]
        self.assertAlmostEqual(span, (expected - 1) * 0.02, delta=0.15)
        # 1 kHz with its phase running on across frames (8 samples a cycle).
        tone = np.frombuffer(b"".join(pcm for _, pcm in frames[:expected]), dtype="<i2").astype(float)
        spectrum = np.abs(np.fft.rfft(tone))
        self.assertAlmostEqual(np.argmax(spectrum) * 8000 / len(tone), 1000.0, delta=5.0)
        self.assertEqual(session["tone_frames"], expected)
        # The frames' moments, on the same monotonic clock as the client's.
        sent = session["tone_sent_at"]
        self.assertEqual(len(sent), expected)
        self.assertEqual(sent[0], session["tone_first_at"])
        for (arrived, _), left in zip(frames, sent):
            self.assertLessEqual(left, arrived)
            self.assertGreater(left, arrived - 0.5)
        self.assertEqual(sent, sorted(sent))

    async def test_loopback_and_customer_send_the_tone(self):
        proc, env = start_backend("--tone", "0.6")
        try:
            async with aiohttp.ClientSession() as http:
                c = Client(http, env)
                # The loopback's far end: the tone instead of the agent's echo.
                url = env["QUORBAVINTH_TAMBOREL_BASE"] + "/ws?callId=loop-tone&sampleRate=8000&role=human&wire=bin"
                async with http.ws_connect(url) as ws:
                    self.assertEqual(json.loads((await ws.receive(timeout=5)).data)["event"], "wireAck")
                    await ws.send_bytes(media.pack_frame(1, 1, media.ulaw_encode(tone_frame())))
                    frames = await self.tone_of(ws, 0.6)
                    _, state = await c.get("/sandbox/state")
                    session = next(s for s in state["sessions"] if s["mode"] == "echo")
                    self.check_tone(frames, 0.6, session)
                    self.assertEqual(session["rx_frames"], 1)

                # An outbound call's customer answers with the tone.
                me = await c.sign_in("+919812300010")
                tok = me["auth_token"]
                data, _ = await c.gql("GetTokens", "{ x }", {"client_id": me["id"]}, token=tok)
                line = data["quorbavinth_client_tokens"][0]["id"]
                data, _ = await c.gql("MakeDirectCall", "{ x }", {"number": "+919811115555", "client_token_id": line},
                                      token=tok)
                made = data["QuorbavinthCreateDirectCall"]
                async with http.ws_connect(made["websocket"] + "&role=human&wire=bin&codec=ulaw") as ws:
                    self.assertEqual(json.loads((await ws.receive(timeout=5)).data)["event"], "wireAck")
                    frames = await self.tone_of(ws, 0.6)
                    _, call = await c.get(f"/sandbox/calls/{made['call_id']}")
                    self.check_tone(frames, 0.6, call["media"])
                    self.assertEqual(call["call_status"], "in-progress")
        finally:
            stop_backend(proc)


    async def test_tone_after_a_silent_start(self):
        """--tone-after: nothing at all until that long after wireAck, then
        the tone at its pace; an outbound customer who answers sooner waits
        for it too."""
        proc, env = start_backend("--tone", "0.4", "--tone-after", "0.8", "--ring-seconds", "0.2")
        try:
            async with aiohttp.ClientSession() as http:
                c = Client(http, env)
                me = await c.sign_in("+919812300011")
                tok = me["auth_token"]
                data, _ = await c.gql("GetTokens", "{ x }", {"client_id": me["id"]}, token=tok)
                line = data["quorbavinth_client_tokens"][0]["id"]
                loop_url = env["QUORBAVINTH_TAMBOREL_BASE"] + "/ws?callId=loop-late&sampleRate=8000&role=human&wire=bin"
                for what in ("loopback", "outbound"):
                    if what == "loopback":
                        url, call_id = loop_url, None
                    else:
                        data, _ = await c.gql("MakeDirectCall", "{ x }", {"number": "+919811115556",
                                                                          "client_token_id": line}, token=tok)
                        made = data["QuorbavinthCreateDirectCall"]
                        url, call_id = made["websocket"] + "&role=human&wire=bin&codec=ulaw", made["call_id"]
                    async with http.ws_connect(url) as ws:
                        self.assertEqual(json.loads((await ws.receive(timeout=5)).data)["event"], "wireAck", what)
                        acked = time.monotonic()
                        frames = await self.tone_of(ws, 0.4)
                        if call_id:
                            _, call = await c.get(f"/sandbox/calls/{call_id}")
                            session = call["media"]
                        else:
                            _, state = await c.get("/sandbox/state")
                            session = next(s for s in state["sessions"] if s["mode"] == "echo" and not s["ended"])
                        self.check_tone(frames, 0.4, session)
                        # The first frame of all is the tone's, sent 0.8 s after the session opened.
                        self.assertAlmostEqual(session["tone_first_at"] - session["opened_at"], 0.8, delta=0.1,
                                               msg=what)
                        self.assertGreater(frames[0][0] - acked, 0.6, what)
        finally:
            stop_backend(proc)


class LateAnswersTest(unittest.IsolatedAsyncioTestCase):
    """--answer-delay and --renewal-permissions-delay: answers held back while
    the backend's state has moved on."""

    async def test_late_call_creation_and_renewal_permissions(self):
        proc, env = start_backend("--answer-delay", "MakeDirectCall=30", "--renewal-permissions-delay", "0.8")
        try:
            async with aiohttp.ClientSession() as http:
                c = Client(http, env)
                me = await c.sign_in("+919812300009")
                tok = me["auth_token"]
                started = time.monotonic()
                await c.gql("RbacMePermissions", "{ x }", token=tok)
                self.assertLess(time.monotonic() - started, 0.6)        # the session's first question
                started = time.monotonic()
                data, err = await c.gql("RbacMePermissions", "{ x }", token=tok)
                self.assertEqual(err, "")
                self.assertGreaterEqual(time.monotonic() - started, 0.8)  # a renewal's

                data, _ = await c.gql("GetTokens", "{ x }", {"client_id": me["id"]}, token=tok)
                line = data["quorbavinth_client_tokens"][0]["id"]
                made = asyncio.ensure_future(c.gql("MakeDirectCall", "{ x }", {"number": "+919811115555",
                                                                               "client_token_id": line},
                                                   token=tok, kind="mutation"))
                # The call exists before its answer, which waits for the release.
                async def held():
                    while True:
                        _, state = await c.get("/sandbox/state")
                        ops = [o for o in state["operations"] if o["operation"] == "MakeDirectCall"]
                        if ops:
                            return ops[-1]
                        await asyncio.sleep(0.05)
                op = await asyncio.wait_for(held(), 5)
                self.assertNotIn("answered_seq", op)
                await asyncio.sleep(0.3)
                self.assertFalse(made.done())
                status, body = await c.post("/sandbox/answers/release")
                self.assertEqual(status, 200)
                call_id = body["released"][0]["QuorbavinthCreateDirectCall"]["call_id"]
                data, err = await asyncio.wait_for(made, 5)
                self.assertEqual(err, "")
                self.assertEqual(data["QuorbavinthCreateDirectCall"]["call_id"], call_id)
                _, state = await c.get("/sandbox/state")
                op = [o for o in state["operations"] if o["operation"] == "MakeDirectCall"][-1]
                self.assertGreater(op["answered_seq"], op["seq"])
                data, _ = await c.gql("HangUpCall", "{ x }", {"call_id": call_id, "client_id": me["id"]},
                                      token=tok, kind="mutation")
                self.assertEqual(data["quorbavinthCallHangUp"]["affected_rows"], 1)
                _, call = await c.get(f"/sandbox/calls/{call_id}")
                self.assertEqual(call["call_status"], "cancelled")
        finally:
            stop_backend(proc)

    async def test_catalogue_of_a_file_and_a_held_update_manifest(self):
        tmp = tempfile.mkdtemp(prefix="quorba-sandbox-test-")
        path = os.path.join(tmp, "dispositions.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump([{"key": "d0", "label": "First", "color": "#22c55e", "is_default": True,
                        "children": [{"key": "s0", "label": "Sub"}]},
                       {"key": "d1", "label": "Second"}], f)
        proc, env = start_backend("--dispositions", path, "--answer-delay", "UpdateManifest=30")
        try:
            async with aiohttp.ClientSession() as http:
                c = Client(http, env)
                me = await c.sign_in("+919812300010")
                data, err = await c.gql("GetDispositions", "{ quorbavinth_dispositions { key } }",
                                        {"client_id": me["id"]}, token=me["auth_token"])
                self.assertEqual(err, "")
                self.assertEqual(data["quorbavinth_dispositions"], [
                    {"key": "d0", "label": "First", "color": "#22c55e", "icon": "", "is_default": True,
                     "children": [{"key": "s0", "label": "Sub", "color": "#22c55e", "icon": ""}]},
                    {"key": "d1", "label": "Second", "color": "", "icon": "", "is_default": False, "children": []}])

                async def manifest():
                    async with http.get(env["QUORBAVINTH_UPDATE_MANIFEST"]) as r:
                        return await r.json()
                asked = asyncio.ensure_future(manifest())

                # Held until released (the release finds it once it came).
                async def release():
                    while True:
                        self.assertFalse(asked.done())
                        _, body = await c.post("/sandbox/answers/release")
                        if body["released"]:
                            return body["released"]
                        await asyncio.sleep(0.05)
                self.assertEqual(await asyncio.wait_for(release(), 10), [{"manifest": "1.4.3"}])
                self.assertEqual((await asyncio.wait_for(asked, 5))["version"], "1.4.3")
        finally:
            stop_backend(proc)


class StateFileTest(unittest.IsolatedAsyncioTestCase):
    """--state-file: a backend stopped and started again on the same port
    knows the calls and sessions of its earlier run."""

    async def test_a_call_of_the_earlier_run_takes_its_data(self):
        tmp = tempfile.mkdtemp(prefix="quorba-sandbox-test-")
        path = os.path.join(tmp, "state.pickle")
        secret = "ab" * 32
        proc, env = start_backend("--state-file", path, "--secret", secret)
        port = env["QUORBAVINTH_PELIX"].rsplit(":", 1)[1]
        try:
            async with aiohttp.ClientSession() as http:
                c = Client(http, env)
                me = await c.sign_in("+919812300011")
                tok = me["auth_token"]
                data, _ = await c.gql("GetTokens", "{ x }", {"client_id": me["id"]}, token=tok)
                line = data["quorbavinth_client_tokens"][0]["id"]
                data, err = await c.gql("MakeDirectCall", "{ x }", {"number": "+919811115556",
                                                                    "client_token_id": line},
                                        token=tok, kind="mutation")
                self.assertEqual(err, "")
                call_id = data["QuorbavinthCreateDirectCall"]["call_id"]
        finally:
            stop_backend(proc)
        self.assertTrue(os.path.exists(path))
        proc, env = start_backend("--state-file", path, "--secret", secret, "--port", port)
        try:
            self.assertEqual(env["QUORBAVINTH_PELIX"].rsplit(":", 1)[1], port)
            async with aiohttp.ClientSession() as http:
                c = Client(http, env)
                data, err = await c.gql("SaveCallData", "{ x }",
                                        {"call_id": call_id, "data": [{"key": "disposition", "value": "callback"}]},
                                        token=tok, kind="mutation")
                self.assertEqual(err, "")
                _, call = await c.get(f"/sandbox/calls/{call_id}")
                self.assertEqual([(r["key"], r["value"]) for r in call["call_data"]], [("disposition", "callback")])
        finally:
            stop_backend(proc)


class ShutdownTest(unittest.IsolatedAsyncioTestCase):
    async def test_sigterm_closes_streams_and_sockets(self):
        proc, env = start_backend()
        try:
            async with aiohttp.ClientSession() as http:
                c = Client(http, env)
                me = await c.sign_in("+919812300008")
                hdrs = {"Content-Type": "application/grpc-web+proto", "Authorization": f"Bearer {me['auth_token']}"}
                envoy = env["QUORBAVINTH_ENVOY"] + "/notification.NotificationService/"
                async with http.post(envoy + "AddConnection", headers=hdrs, data=gateway.frame(
                        gateway.field_bytes(1, me["id"]) + gateway.field_bytes(2, "d"))) as r:
                    conn_id = gateway.first_message(await r.read())[3]
                stream = await http.post(envoy + "StreamNotifications", headers=hdrs,
                                         data=gateway.frame(gateway.field_bytes(1, conn_id)))
                ws = await http.ws_connect(env["QUORBAVINTH_TAMBOREL_BASE"] + "/ws?callId=loop-1&sampleRate=8000")
                await asyncio.sleep(0.2)
                started = time.time()
                proc.send_signal(signal.SIGTERM)
                rest = await asyncio.wait_for(stream.content.read(), 5)
                self.assertIn(b"grpc-status:14", rest)
                msg = await ws.receive(timeout=5)
                self.assertEqual(msg.type, aiohttp.WSMsgType.CLOSE)
                self.assertEqual(msg.data, 1001)        # "going away"
                await ws.close()
                stream.release()
            rc = await asyncio.get_running_loop().run_in_executor(None, proc.wait, 10)
            self.assertEqual(rc, 0)
            self.assertLess(time.time() - started, 5)
        finally:
            stop_backend(proc)


if __name__ == "__main__":
    unittest.main()

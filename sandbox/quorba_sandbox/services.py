"""REST services: challenge, routing, control, campaign, update host, and the sandbox's own controls."""
import hashlib
import logging
import secrets
import time

from aiohttp import web

from .state import digits, iso
from .tokens import TokenError

log = logging.getLogger("sandbox.rest")


# ---------------------------------------------------------------------------------- challenge service
def cap_prng(seed: str, length: int) -> str:
    h = 2166136261
    for b in seed.encode("utf-8"):
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    out = []
    total = 0
    while total < length:
        h ^= (h << 13) & 0xFFFFFFFF
        h ^= h >> 17
        h ^= (h << 5) & 0xFFFFFFFF
        out.append(f"{h:08x}")
        total += 8
    return "".join(out)[:length]


def cap_check(token: str, c: int, s: int, d: int, solutions) -> bool:
    if not isinstance(solutions, list) or len(solutions) != c:
        return False
    for i, n in enumerate(solutions, start=1):
        if isinstance(n, bool) or not isinstance(n, (int, float)) or n != int(n) or n < 0:
            return False
        salt = cap_prng(f"{token}{i}", s)
        target = cap_prng(f"{token}{i}d", d)
        if not hashlib.sha256(f"{salt}{int(n)}".encode("latin-1")).hexdigest().startswith(target):
            return False
    return True


def json_error(status, message):
    return web.json_response({"success": False, "error": message}, status=status)


async def read_json(request):
    try:
        body = await request.json()
    except Exception:
        return None
    return body if isinstance(body, dict) else None


async def cap_challenge(request):
    backend = request.app["backend"]
    if request.match_info["site"] != backend.opts.cap_site_key:
        return json_error(404, "unknown site key")
    o = backend.opts
    token = secrets.token_hex(16)
    backend.state.challenges[token] = (o.cap_c, o.cap_s, o.cap_d, time.time() + 600)
    log.info("challenge issued (c=%d s=%d d=%d)", o.cap_c, o.cap_s, o.cap_d)
    return web.json_response({"token": token, "challenge": {"c": o.cap_c, "s": o.cap_s, "d": o.cap_d},
                              "expires": int((time.time() + 600) * 1000)})


async def cap_redeem(request):
    backend = request.app["backend"]
    if request.match_info["site"] != backend.opts.cap_site_key:
        return json_error(404, "unknown site key")
    body = await read_json(request)
    if body is None or not isinstance(body.get("token"), str):
        return json_error(400, "token and solutions are required")
    entry = backend.state.challenges.pop(body["token"], None)
    if entry is None or entry[3] < time.time():
        return json_error(404, "challenge not found or expired")
    c, s, d, _ = entry
    if not cap_check(body["token"], c, s, d, body.get("solutions")):
        log.info("redeem refused: wrong solutions")
        return json_error(403, "invalid solution")
    proof = secrets.token_urlsafe(24)
    backend.state.proofs[proof] = time.time() + 300
    log.info("challenge redeemed")
    return web.json_response({"success": True, "token": proof, "expires": int((time.time() + 300) * 1000)})


# ---------------------------------------------------------------------------------- routing service
def check_api_key(request):
    key = request.headers.get("X-API-KEY", "")
    expected = request.app["backend"].opts.api_key
    return secrets.compare_digest(key.encode(), expected.encode())


async def pelix_set_availability(request):
    backend = request.app["backend"]
    if not check_api_key(request):
        log.warning("set_availability refused: bad API key")
        return web.json_response({"error": "invalid api key"}, status=401)
    q = request.query
    client_id, device_id, ready = q.get("client_id", ""), q.get("device_id", ""), q.get("ready", "")
    if not client_id or not device_id or ready not in ("true", "false"):
        return web.json_response({"error": "client_id, device_id and ready=true|false are required"}, status=400)
    backend.state.readiness[(client_id, device_id)] = {"ready": ready == "true", "at": iso(time.time())}
    log.info("device %s of %s ready=%s", device_id, client_id, ready)
    return web.json_response({"ok": True, "client_id": client_id, "device_id": device_id, "ready": ready == "true"})


async def pelix_heartbeat_ack(request):
    backend = request.app["backend"]
    if not check_api_key(request):
        log.warning("heartbeat_ack refused: bad API key")
        return web.json_response({"error": "invalid api key"}, status=401)
    conn_id = request.query.get("client_device", "")
    if not conn_id:
        return web.json_response({"error": "client_device is required"}, status=400)
    conn = backend.gateway.connections.get(conn_id)
    if conn is None:
        return web.json_response({"error": "connection not found"}, status=404)
    conn.acks += 1
    conn.last_ack = time.time()
    return web.json_response({"ok": True, "client_device": conn_id})


# ---------------------------------------------------------------------------------- control service
async def call_webhook(request):
    backend = request.app["backend"]
    body = await read_json(request)
    report = (body or {}).get("input", {}).get("request") if isinstance((body or {}).get("input"), dict) else None
    if not isinstance(report, dict) or not report.get("call_id"):
        return web.json_response({"error": "input.request.call_id is required"}, status=400)
    backend.state.record_report(report)
    log.info("call report %s: %s (%ss, hangup by %s)", report.get("call_id"), report.get("CallStatus"),
             report.get("Duration"), report.get("HangupSource"))
    return web.json_response({"ok": True})


def bearer_claims(request):
    backend = request.app["backend"]
    header = request.headers.get("Authorization", "")
    if not header.startswith("Bearer "):
        backend.state.record_refusal(request.path, "rest", "no bearer")
        return None
    try:
        return backend.tokens.check_access(header[7:].strip())
    except TokenError as e:
        backend.state.record_refusal(request.path, "rest", str(e))
        return None


async def merge_into_call(request):
    backend = request.app["backend"]
    claims = bearer_claims(request)
    if claims is None:
        return web.json_response({"error": "unauthorized"}, status=401)
    body = await read_json(request) or {}
    call = backend.state.calls.get(str(body.get("call_id", "")))
    number = str(body.get("number", ""))
    if call is None or call.client_id not in backend.state.tenants_of(claims):
        return web.json_response({"error": "Call not found"})
    if call.call_status not in ("ringing", "in-progress"):
        return web.json_response({"error": "Call is not active"})
    if not digits(number):
        return web.json_response({"error": "Invalid phone number"})
    backend.state.merges.append({"call_id": call.id, "number": number,
                                 "client_token_id": body.get("client_token_id")})
    backend.bridge.participant_joined(call, number)
    return web.json_response({"success": True, "error": ""})


# ---------------------------------------------------------------------------------- campaign service
async def rbac_tokens(request):
    backend = request.app["backend"]
    claims = bearer_claims(request)
    if claims is None:
        return web.json_response({"error": "unauthorized"}, status=401)
    user = backend.state.user(claims.get("sub"))
    cid = claims.get("client_id")
    if user and user.admin_id and cid == user.id:
        cid = user.admin_id
    t = backend.state.tenants.get(cid)
    return web.json_response({"tokens": [{"id": x["id"], "name": x["name"], "service": x["service"],
                                          "is_spam": x["is_spam"]} for x in (t.tokens if t else [])]})


# ---------------------------------------------------------------------------------- update host
async def update_manifest(request):
    backend = request.app["backend"]
    u = backend.update
    body = {"version": u["version"], "url": u["url"], "notes": u["notes"]}
    if u["sha256"]:
        body["sha256"] = u["sha256"]
    # Held back like a GraphQL answer (--answer-delay UpdateManifest=SECONDS).
    delay = backend.answer_delays.get("UpdateManifest", 0)
    if delay > 0:
        log.info("update manifest asked; its answer held for %.1f s", delay)
        await backend.held_answers.hold(delay, {"manifest": body["version"]})
    return web.json_response(body, headers={"Cache-Control": "no-cache"})


async def installer(request):
    backend = request.app["backend"]
    if request.match_info["name"] != backend.update["file"]:
        raise web.HTTPNotFound()
    return web.Response(body=backend.update["bytes"], content_type="application/octet-stream",
                        headers={"Content-Disposition": f'attachment; filename="{backend.update["file"]}"'})


async def avatar(request):
    backend = request.app["backend"]
    user = backend.state.user(request.match_info["uid"])
    if user is None:
        raise web.HTTPNotFound()
    initials = "".join(w[0] for w in user.fullname.split()[:2]).upper()
    svg = ('<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128">'
           '<rect width="128" height="128" rx="64" fill="#7c3aed"/>'
           f'<text x="64" y="78" font-size="44" text-anchor="middle" fill="#fff" font-family="sans-serif">{initials}</text>'
           '</svg>')
    return web.Response(text=svg, content_type="image/svg+xml")


# ---------------------------------------------------------------------------------- sandbox controls
async def sandbox_state(request):
    backend = request.app["backend"]
    out = backend.state.summary()
    out["connections"] = backend.gateway.describe()
    out["stream_refused"] = backend.gateway.describe_refusals()
    out["sessions"] = backend.bridge.describe()
    out["bridge_bare_connects"] = backend.bare_connects.describe()
    out["held"] = [data for _, data in backend.held_answers.waiting]
    return web.json_response(out)


async def sandbox_inbound(request):
    backend = request.app["backend"]
    body = await read_json(request) or {}
    result = backend.push_inbound(body)
    return web.json_response(result, status=200 if result.get("call_id") else 409)


async def sandbox_call(request):
    backend = request.app["backend"]
    call = backend.state.calls.get(request.match_info["cid"])
    if call is None:
        raise web.HTTPNotFound()
    out = call.row()
    out["messages"] = backend.state.messages.get(call.id, [])
    out["call_data"] = backend.state.call_data.get(call.id, [])
    out["notified"] = backend.state.notified.get(call.id, {})
    out["media"] = backend.bridge.session_stats(call.id)
    return web.json_response(out)


async def sandbox_call_action(request):
    backend = request.app["backend"]
    call = backend.state.calls.get(request.match_info["cid"])
    if call is None:
        raise web.HTTPNotFound()
    action = request.match_info["action"]
    if action == "hangup":
        ok = backend.bridge.hang_up(call, source="customer")
    elif action == "answered-elsewhere":
        ok = backend.bridge.answered_elsewhere(call)
    else:
        raise web.HTTPNotFound()
    return web.json_response({"ok": ok, "call_status": call.call_status})


async def sandbox_release_answers(request):
    backend = request.app["backend"]
    released = backend.held_answers.release()
    return web.json_response({"released": released})


async def sandbox_override_answers(request):
    """{"operation": NAME, "status": 503, "body": {...} or "text", "headers":
    {...}, "seconds": 30}: requests of the GraphQL operation NAME are
    answered so in the service's place (not done), for "seconds" counted
    from the first one so answered (absent: until cleared);
    {"operation": NAME, "clear": true} ends it at once."""
    backend = request.app["backend"]
    body = await read_json(request) or {}
    operation = body.get("operation")
    if not isinstance(operation, str) or not operation:
        return web.json_response({"error": "an operation name is needed"}, status=400)
    if body.get("clear"):
        return web.json_response({"cleared": backend.answer_overrides.clear(operation)})
    status = body.get("status")
    seconds = body.get("seconds")
    headers = body.get("headers") or {}
    if not isinstance(status, int) or not 100 <= status <= 599 or not isinstance(headers, dict) \
            or not (seconds is None or (isinstance(seconds, (int, float)) and seconds > 0)):
        return web.json_response({"error": "status 100-599, headers an object, seconds above 0"}, status=400)
    backend.answer_overrides.set(operation, status, body.get("body", ""),
                                 {str(k): str(v) for k, v in headers.items()}, seconds)
    return web.json_response({"overrides": backend.answer_overrides.describe()})


async def sandbox_network(request):
    """{"silent": true}: from now on requests are taken and never answered
    (those already waiting stay so); {"silent": false}: answered again."""
    backend = request.app["backend"]
    body = await read_json(request) or {}
    backend.silent = bool(body.get("silent"))
    log.info("network %s", "silent: requests are taken and never answered" if backend.silent else "answering")
    return web.json_response({"silent": backend.silent})


async def sandbox_end_streams(request):
    backend = request.app["backend"]
    body = await read_json(request) or {}
    status = body.get("status", 14)
    n = await backend.gateway.end_all(int(status) if isinstance(status, int) else 14,
                                      str(body.get("message", "ended by the sandbox")))
    return web.json_response({"ended": n})


def add_routes(app):
    r = app.router
    r.add_post("/{site}/challenge", cap_challenge)
    r.add_post("/{site}/redeem", cap_redeem)
    r.add_post("/set_availability", pelix_set_availability)
    r.add_post("/heartbeat_ack", pelix_heartbeat_ack)
    r.add_post("/quorbavinth/sip-direct-webhook", call_webhook)
    r.add_post("/quorbavinth/merge-into-call", merge_into_call)
    r.add_post("/rbac_client_tokens", rbac_tokens)
    r.add_get("/releases/dialer/win-version.json", update_manifest)
    r.add_get("/releases/dialer/{name}", installer)
    r.add_get("/avatars/{uid}.svg", avatar)
    r.add_get("/sandbox/state", sandbox_state)
    r.add_post("/sandbox/inbound", sandbox_inbound)
    r.add_get("/sandbox/calls/{cid}", sandbox_call)
    r.add_post("/sandbox/calls/{cid}/{action}", sandbox_call_action)
    r.add_post("/sandbox/streams/end", sandbox_end_streams)
    r.add_post("/sandbox/answers/release", sandbox_release_answers)
    r.add_post("/sandbox/answers/override", sandbox_override_answers)
    r.add_post("/sandbox/network", sandbox_network)

"""The primary and legacy GraphQL APIs, dispatched on the operation name."""
import asyncio
import logging
import re
import time
import uuid

from aiohttp import web

from .state import Call, digits, iso, parse_iso
from .tokens import TokenError

log = logging.getLogger("sandbox.gql")

OPS = {}
OP_RE = re.compile(r"^\s*(query|mutation)\s+([A-Za-z_][A-Za-z0-9_]*)", re.S)


class GqlError(Exception):
    def __init__(self, message, code="unexpected"):
        super().__init__(message)
        self.message = message
        self.code = code


def op(name, endpoint="primary", auth=True):
    def wrap(fn):
        OPS[(name, endpoint)] = (fn, auth)
        return fn
    return wrap


class Ctx:
    def __init__(self, backend, claims, query, endpoint):
        self.backend = backend
        self.state = backend.state
        self.claims = claims or {}
        self.query = query
        self.endpoint = endpoint

    @property
    def user(self):
        return self.state.user(self.claims.get("sub"))

    def tenants(self):
        return self.state.tenants_of(self.claims)

    def tenant(self, client_id):
        """The tenant when the bearer may see it, else None (rows are filtered, not refused)."""
        if client_id in self.tenants():
            return self.state.tenants.get(client_id)
        return None

    def call(self, call_id):
        c = self.state.calls.get(call_id)
        if c and c.client_id in self.tenants():
            return c
        return None


def error_body(message, code):
    return {"errors": [{"message": message, "extensions": {"code": code, "path": "$"}}]}


async def handle(request: web.Request, endpoint: str):
    backend = request.app["backend"]
    try:
        body = await request.json()
    except Exception:
        return web.json_response(error_body("invalid JSON body", "invalid-json"), status=400)
    if not isinstance(body, dict) or not isinstance(body.get("query"), str):
        return web.json_response(error_body("the key 'query' was not present", "parse-failed"), status=200)
    query = body["query"]
    variables = body.get("variables") or {}
    if not isinstance(variables, dict):
        return web.json_response(error_body("variables must be an object", "parse-failed"))
    m = OP_RE.match(query)
    name = m.group(2) if m else ""
    entry = OPS.get((name, endpoint))
    if entry is None:
        log.warning("%s: unknown operation %r", endpoint, name or query[:60])
        return web.json_response(error_body(
            f"field '{name or 'unknown'}' not found in type: '{'mutation_root' if m and m.group(1) == 'mutation' else 'query_root'}'",
            "validation-failed"))
    fn, needs_auth = entry
    # A front or gateway answering in the service's place (POST
    # /sandbox/answers/override): the operation is not done.
    override = backend.answer_overrides.take(name, backend.state)
    if override is not None:
        return override
    claims = None
    if needs_auth:
        header = request.headers.get("Authorization", "")
        if not header.startswith("Bearer ") or not header[7:].strip():
            log.info("%s %s refused: no bearer", endpoint, name)
            backend.state.record_refusal(name, endpoint, "no bearer")
            return web.json_response(error_body("Missing Authorization header in JWT authentication mode",
                                                "invalid-headers"))
        try:
            claims = backend.tokens.check_access(header[7:].strip())
        except TokenError as e:
            log.info("%s %s refused: %s", endpoint, name, e)
            backend.state.record_refusal(name, endpoint, str(e))
            return web.json_response(error_body(str(e), "invalid-jwt"))
    ctx = Ctx(backend, claims, query, endpoint)
    record = backend.state.record_operation(name, endpoint, claims, variables.get("client_id"))
    try:
        data = fn(ctx, variables)
        if hasattr(data, "__await__"):
            data = await data
        # Done at once, answered late (--answer-delay): the program hears of
        # it only then, or when the test releases the answers.
        delay = backend.answer_delays.get(name, 0)
        if delay > 0:
            log.info("%s %s done; its answer held for %.1f s", endpoint, name, delay)
            await backend.held_answers.hold(delay, data)
    except GqlError as e:
        log.info("%s %s -> error: %s", endpoint, name, e.message)
        record["answered_seq"] = backend.state.next_seq()
        return web.json_response(error_body(e.message, e.code))
    except Exception as e:  # a fault of the sandbox itself: say so instead of a bare 500 page
        log.exception("%s %s failed", endpoint, name)
        return web.json_response(error_body(f"sandbox fault in {name}: {e}", "unexpected"), status=500)
    log.info("%s %s ok", endpoint, name)
    record["answered_seq"] = backend.state.next_seq()
    return web.json_response({"data": data})


def need(variables, key, kind=str):
    v = variables.get(key)
    if not isinstance(v, kind) or (kind is str and v == ""):
        raise GqlError(f"expecting a value for non-nullable variable: \"{key}\"", "validation-failed")
    return v


def is_uuid(text):
    try:
        uuid.UUID(str(text))
        return True
    except ValueError:
        return False


def need_uuid(variables, key):
    v = need(variables, key)
    if not is_uuid(v):
        raise GqlError(f"invalid input syntax for type uuid: \"{v}\"", "data-exception")
    return v


# ---------------------------------------------------------------------------------- sign-in
@op("RegisterV5", auth=False)
def register(ctx, v):
    phone = need(v, "phone")
    proof = need(v, "recaptcha_token")
    expiry = ctx.state.proofs.pop(proof, None)
    if expiry is None or expiry < time.time():
        raise GqlError("Captcha verification failed", "captcha-failed")
    if len(digits(phone)) < 6:
        raise GqlError("Please enter a valid mobile number", "invalid-phone")
    code = ctx.state.new_otp(phone)
    ctx.backend.announce_otp(phone, code)
    return {"registerWithoutPassword_v5": {"request_id": str(uuid.uuid4()), "status": "otp_sent"}}


@op("VerifyOTPV5", auth=False)
def verify(ctx, v):
    phone = need(v, "phone")
    otp = need(v, "otp")
    entry = ctx.state.otps.get(digits(phone))
    if entry is None:
        raise GqlError("No verification code was requested for this number", "otp-not-requested")
    if entry["expires"] < time.time():
        ctx.state.otps.pop(digits(phone), None)
        raise GqlError("Verification code expired. Please request a new one", "otp-expired")
    entry["attempts"] += 1
    if entry["attempts"] > 5:
        ctx.state.otps.pop(digits(phone), None)
        raise GqlError("Too many attempts. Please request a new code", "otp-attempts")
    if otp.strip() != entry["code"]:
        raise GqlError("Invalid OTP", "invalid-otp")
    ctx.state.otps.pop(digits(phone), None)
    user = ctx.state.user_for_phone(phone)
    device_id = v.get("device_id") or ""
    user.devices[device_id] = {"device_data": v.get("device_data"), "version": v.get("version"),
                               "lang": v.get("lang"), "at": iso(time.time())}
    log.info("sign-in: %s as %s (%s)", phone, user.fullname, user.id)
    sid = ctx.backend.tokens.new_session()
    return {"verifyOTP_v5": {"auth_token": ctx.backend.tokens.access_token(user, user.id, sid),
                             "refresh_token": ctx.backend.tokens.refresh_token(user.id, sid),
                             "id": user.id, "status": "success", "deviceInfoSaved": bool(device_id)}}


@op("RefreshTokenV5", auth=False)
def refresh(ctx, v):
    token = v.get("refresh_token") or ""
    user_id = v.get("user_id") or ""
    try:
        claims = ctx.backend.tokens.check_refresh(token)
    except TokenError as e:
        raise GqlError(str(e), "invalid-refresh-token")
    user = ctx.state.user(claims["sub"])
    if user is None or claims["sub"] != user_id:
        raise GqlError("Invalid refresh token", "invalid-refresh-token")
    sid = claims.get("sid", "")
    return {"refreshToken_v5": {"auth_token": ctx.backend.tokens.access_token(user, user.id, sid),
                                "refresh_token": ctx.backend.tokens.refresh_token(user.id, sid),
                                "status": "success", "id": user.id, "deviceInfoSaved": True}}


@op("Logout", auth=False)
def logout(ctx, v):
    # As the real backend does, the logout ends the session: its access
    # tokens are refused from now on (unless --keep-tokens-at-logout).
    claims = ctx.backend.tokens.revoke(v.get("refreshToken") or "",
                                       end_session=not ctx.backend.opts.keep_tokens_at_logout)
    ok = claims is not None
    if ok:
        log.info("logout: session of %s ended", claims.get("sub"))
    return {"undervale": {"logout": {"success": ok,
                                     "message": "Logged out" if ok else "Refresh token not found"}}}


# ---------------------------------------------------------------------------------- availability
@op("RbacMePermissions")
async def me_permissions(ctx, v):
    user = ctx.user
    if user is None:
        raise GqlError("user not found", "not-found")
    # A session's first question is answered at once; a renewal's (the same
    # session asking again) after --renewal-permissions-delay.
    sid = ctx.claims.get("sid") or ctx.claims.get("sub")
    delay = ctx.backend.opts.renewal_permissions_delay
    if sid in ctx.state.permissions_asked and delay > 0:
        log.info("permissions of a renewal: answered in %.1f s", delay)
        await asyncio.sleep(delay)
    ctx.state.permissions_asked.add(sid)
    return {"rbac_me_permissions": {"member_user_id": user.id, "account_admin_id": user.admin_id or user.id}}


@op("RbacMyAvailability")
def my_availability(ctx, v):
    user = ctx.user
    mapped = bool(user and user.admin_id)
    return {"rbac_my_availability": {"mapping_id": user.mapping_id if mapped else None,
                                     "is_available": user.mapping_available if mapped else True,
                                     "has_mapping": mapped}}


def mapping_rows(ctx, member_id):
    user = ctx.state.user(member_id)
    if not user or not user.admin_id or member_id not in ctx.tenants():
        return []
    return [{"id": user.mapping_id, "is_available": user.mapping_available, "account_admin_id": user.admin_id}]


@op("GetMyMapping")
def get_my_mapping(ctx, v):
    return {"quorbavinth_rbac_user_mapping": mapping_rows(ctx, need(v, "member_user_id"))}


@op("GetMyMappingLegacy", endpoint="legacy")
def get_my_mapping_legacy(ctx, v):
    need(v, "member_user_id")
    return {"rbac_user_mapping": []}


@op("GetSignedAuth", endpoint="legacy")
def signed_auth(ctx, v):
    mapped_id = v.get("mapped_id") or ""
    user_id = v.get("user_id") or ""
    user = ctx.user
    if user is None or user_id != user.id:
        raise GqlError("user_id does not match the signed-in user", "permission-error")
    if mapped_id not in (user.admin_id, user.id):
        raise GqlError("not authorized to act for this account", "permission-error")
    token = ctx.backend.tokens.access_token(user, mapped_id, ctx.claims.get("sid", ""))
    return {"getSignedAuth_v3": {"auth_token": token, "id": user.id, "refresh_token": None, "status": "success"}}


@op("RbacSetMyAvailability")
def set_my_availability(ctx, v):
    value = v.get("is_available")
    if not isinstance(value, bool):
        raise GqlError("expecting a value for non-nullable variable: \"is_available\"", "validation-failed")
    user = ctx.user
    if user and user.admin_id:
        user.mapping_available = value
    return {"rbac_set_my_availability": {"is_available": value}}


def update_mapping(ctx, v, root):
    member = need(v, "member_user_id")
    value = v.get("is_available")
    if not isinstance(value, bool):
        raise GqlError("expecting a value for non-nullable variable: \"is_available\"", "validation-failed")
    rows = mapping_rows(ctx, member) if root == "update_quorbavinth_rbac_user_mapping" else []
    if rows:
        ctx.state.user(member).mapping_available = value
        rows[0]["is_available"] = value
    return {root: {"affected_rows": len(rows), "returning": [{"id": r["id"], "is_available": r["is_available"]}
                                                             for r in rows]}}


@op("UpdateMyAvailability")
def update_my_availability(ctx, v):
    return update_mapping(ctx, v, "update_quorbavinth_rbac_user_mapping")


@op("UpdateMyAvailabilityLegacy", endpoint="legacy")
def update_my_availability_legacy(ctx, v):
    return update_mapping(ctx, v, "update_rbac_user_mapping")


# ---------------------------------------------------------------------------------- dialler
def token_row(t):
    return {"id": t["id"], "name": t["name"], "service": t["service"], "is_spam": t["is_spam"]}


@op("GetTokens")
def get_tokens(ctx, v):
    t = ctx.tenant(need(v, "client_id"))
    if t is None:
        return {"quorbavinth_client_tokens": [], "quorbavinth_phone_numbers": []}
    tokens = sorted((x for x in t.tokens if x["is_active"]), key=lambda x: (x["service"], x["name"]))
    return {"quorbavinth_client_tokens": [{"id": x["id"], "name": x["name"], "service": x["service"]} for x in tokens],
            "quorbavinth_phone_numbers": [{"client_token_id": n["client_token_id"], "is_spam": n["is_spam"]}
                                          for n in t.phone_numbers if n["assigned_to"] == t.id]}


def rbac_tenant(ctx):
    user = ctx.user
    cid = ctx.claims.get("client_id")
    if user and user.admin_id and cid == user.id:
        cid = user.admin_id
    return ctx.state.tenants.get(cid)


@op("RbacClientTokens")
def rbac_client_tokens(ctx, v):
    t = rbac_tenant(ctx)
    return {"rbac_client_tokens": {"tokens": [token_row(x) for x in (t.tokens if t else []) if x["is_active"]]}}


@op("GetAgents")
def get_agents(ctx, v):
    t = ctx.tenant(need(v, "client_id"))
    limit = v.get("limit") if isinstance(v.get("limit"), int) else 50
    offset = v.get("offset") if isinstance(v.get("offset"), int) else 0
    rows = sorted((a for a in (t.agents if t else []) if a["active"]), key=lambda a: a["created_at"], reverse=True)
    return {"quorbavinth_agent": [{"id": a["id"], "name": a["name"], "purpose": a["purpose"]}
                                  for a in rows[offset:offset + limit]]}


def find_agent(ctx, agent_id):
    for tid in ctx.tenants():
        t = ctx.state.tenants.get(tid)
        for a in (t.agents if t else []):
            if a["id"] == agent_id:
                return a
    return None


@op("AgentSchema")
def agent_schema(ctx, v):
    a = find_agent(ctx, need_uuid(v, "agent_id"))
    return {"quorbavinth_agent_by_pk": {"data_collection": a["data_collection"]} if a else None}


@op("GetDispositions")
def get_dispositions(ctx, v):
    t = ctx.tenant(need(v, "client_id"))
    if "quorbavinth_call_data" in ctx.query:
        since = parse_iso(v.get("since") or "") or 0
        rows = []
        for cid, items in ctx.state.call_data.items():
            call = ctx.state.calls.get(cid)
            if t is None or call is None or call.client_id != t.id:
                continue
            rows += [r for r in items if r["key"] == "disposition" and (parse_iso(r["created_at"]) or 0) >= since]
        rows.sort(key=lambda r: r["created_at"])
        return {"quorbavinth_call_data": [{"call_id": r["call_id"], "value": r["value"],
                                           "created_at": r["created_at"]} for r in rows]}
    return {"quorbavinth_dispositions": [
        {k: d[k] for k in ("key", "label", "color", "icon", "is_default", "children")}
        for d in (t.dispositions if t else [])]}


@op("MakeDirectCall")
def make_direct_call(ctx, v):
    number = v.get("number") or ""
    token_id = v.get("client_token_id") or ""
    agent_id = v.get("agent_id") or ""
    result = {"status": "failed", "call_id": None, "message": "", "websocket": ""}
    if not digits(number):
        result["message"] = "Invalid phone number"
        return {"QuorbavinthCreateDirectCall": result}
    t = ctx.state.tenant_of_token(token_id) if is_uuid(token_id) else None
    if t is None or t.id not in ctx.tenants():
        result["message"] = "Calling number not found for this account"
        return {"QuorbavinthCreateDirectCall": result}
    if agent_id and not find_agent(ctx, agent_id):
        result["message"] = "AI agent not found"
        return {"QuorbavinthCreateDirectCall": result}
    line = next(n for n in t.phone_numbers if n["client_token_id"] == token_id)
    call = Call(client_id=t.id, type="outbound", phone_from=line["did"], phone_to=number,
                call_status="initiated", agent_id=agent_id or None, client_token_id=token_id)
    p = t.prospect_by_phone(number)
    call.prospect_id = p["id"] if p else None
    call.caller_name = p["name"] if p else ""
    ctx.state.calls[call.id] = call
    url = ctx.backend.media_url(call, agent_id)
    log.info("call %s created: %s -> %s%s", call.id, line["did"], number, f" (agent {agent_id})" if agent_id else "")
    ctx.backend.bridge.expect_call(call)
    return {"QuorbavinthCreateDirectCall": {"status": "initiated", "call_id": call.id, "message": "Call initiated",
                                            "websocket": url}}


@op("HangUpCall")
def hang_up_call(ctx, v):
    call_id = v.get("call_id") or ""
    client_id = v.get("client_id") or ""
    call = ctx.call(call_id) if is_uuid(call_id) else None
    if call is None or (client_id and client_id != call.client_id and client_id not in ctx.tenants()):
        return {"quorbavinthCallHangUp": {"affected_rows": 0, "call_id": call_id}}
    # The call's row is the one affected: its carrier leg is ended now, or
    # was already (the agent's hang-up over the media often gets there
    # first). Zero rows means the leg was not ended: no such call of this
    # account.
    ctx.backend.bridge.hang_up(call, source="agent")
    return {"quorbavinthCallHangUp": {"affected_rows": 1, "call_id": call_id}}


@op("CallStatus")
def call_status(ctx, v):
    call = ctx.call(need_uuid(v, "call_id"))
    return {"quorbavinth_calls": [{"call_status": call.call_status}] if call else []}


def prospect_row(p):
    return {"id": p["id"], "name": p["name"], "phone": p["phone"], "data": p["data"],
            "prospect_group": p["prospect_group"]}


@op("GetProspect")
def get_prospect(ctx, v):
    t = ctx.tenant(need(v, "client_id"))
    phone = need(v, "phone")
    rows = [p for p in (t.prospects if t else []) if p["phone"] == phone]
    rows.sort(key=lambda p: p["created_at"], reverse=True)
    return {"quorbavinth_prospects": [prospect_row(p) for p in rows[:1]]}


@op("CallCustomer")
def call_customer(ctx, v):
    call = ctx.call(need_uuid(v, "id"))
    return {"quorbavinth_calls_by_pk": {"phone_from": call.phone_from, "phone_to": call.phone_to,
                                        "type": call.type} if call else None}


@op("UpdateProspectData")
def update_prospect(ctx, v):
    pid = need_uuid(v, "id")
    data = v.get("data")
    if not isinstance(data, dict):
        raise GqlError("expecting a value for non-nullable variable: \"data\"", "validation-failed")
    for tid in ctx.tenants():
        for p in (ctx.state.tenants[tid].prospects if tid in ctx.state.tenants else []):
            if p["id"] == pid:
                p["data"] = data
                return {"update_quorbavinth_prospects_by_pk": {"id": pid}}
    return {"update_quorbavinth_prospects_by_pk": None}


@op("SaveCallData")
def save_call_data(ctx, v):
    call_id = need_uuid(v, "call_id")
    items = v.get("data")
    if not isinstance(items, list):
        raise GqlError("expecting a value for non-nullable variable: \"data\"", "validation-failed")
    call = ctx.call(call_id)
    if call is None:
        raise GqlError("call not found", "not-found")
    out = []
    for item in items:
        if isinstance(item, dict) and str(item.get("key", "")).strip():
            row = ctx.state.add_call_data(call_id, str(item["key"]).strip(), str(item.get("value", "")),
                                          str(item.get("type") or "external"))
            out.append({"id": row["id"], "key": row["key"], "value": row["value"]})
    return {"quorbavinth_save_call_data": out}


@op("SearchContacts")
def search_contacts(ctx, v):
    t = ctx.tenant(v.get("client_id") or "")
    term = (v.get("search_term") or "").strip().lower()
    results = []
    if t and term:
        for p in t.prospects:
            if term in p["name"].lower() or (digits(term) and digits(term) in p["phone"]):
                results.append({"name": p["name"], "full_name": p["name"], "phone": "+" + p["phone"],
                                "phone_number": "", "mobile": ""})
        for c in t.contacts:
            hay = (c["name"] + " " + c["full_name"]).lower()
            if term in hay or (digits(term) and digits(term) in digits(c["phone"] + c["mobile"])):
                results.append(dict(c))
    return {"SearchContact": {"results": results}}


def number_row(n):
    return {k: n[k] for k in ("id", "did", "need_incoming", "client_token_id", "incoming_agent_id", "assigned_to")}


@op("InboundNumbers")
def inbound_numbers(ctx, v):
    ids = v.get("ids")
    if not isinstance(ids, list):
        raise GqlError("expecting a value for non-nullable variable: \"ids\"", "validation-failed")
    rows = []
    for tid in ctx.tenants():
        t = ctx.state.tenants.get(tid)
        rows += [n for n in (t.phone_numbers if t else []) if n["client_token_id"] in ids]
    rows.sort(key=lambda n: n["did"])
    return {"quorbavinth_phone_numbers": [number_row(n) for n in rows]}


def update_number(ctx, v, changes):
    nid = need_uuid(v, "id")
    for tid in ctx.tenants():
        t = ctx.state.tenants.get(tid)
        for n in (t.phone_numbers if t else []):
            if n["id"] == nid and n["assigned_to"] in ctx.tenants():
                n.update(changes)
                return {"update_quorbavinth_phone_numbers": {"affected_rows": 1}}
    return {"update_quorbavinth_phone_numbers": {"affected_rows": 0}}


@op("EnableInbound")
def enable_inbound(ctx, v):
    return update_number(ctx, v, {"need_incoming": True, "incoming_routing_mode": "dashboard",
                                  "incoming_agent_id": None})


@op("DisableInbound")
def disable_inbound(ctx, v):
    return update_number(ctx, v, {"need_incoming": False})


@op("UnassignInbound")
def unassign_inbound(ctx, v):
    return update_number(ctx, v, {"incoming_agent_id": None, "incoming_routing_mode": "dashboard"})


# ---------------------------------------------------------------------------------- history, analytics
def history_row(ctx, c):
    agent = find_agent(ctx, c.agent_id) if c.agent_id else None
    p = ctx.state.prospect_for_call(c)
    row = c.row()
    row["agent"] = {"name": agent["name"]} if agent else None
    row["prospect"] = ({"name": p["name"], "phone": p["phone"], "data": p["data"],
                        "prospect_group": p["prospect_group"]} if p else None)
    return row


@op("GetCalls")
def get_calls(ctx, v):
    t = ctx.tenant(need(v, "client_id"))
    limit = v.get("limit") if isinstance(v.get("limit"), int) else 15
    offset = v.get("offset") if isinstance(v.get("offset"), int) else 0
    rows = [c for c in ctx.state.calls.values() if t and c.client_id == t.id]
    rows.sort(key=lambda c: (c.created_at, c.id), reverse=True)
    return {"quorbavinth_calls": [history_row(ctx, c) for c in rows[offset:offset + limit]]}


@op("GetProspectNames")
def get_prospect_names(ctx, v):
    t = ctx.tenant(need(v, "client_id"))
    phones = v.get("phones") if isinstance(v.get("phones"), list) else []
    return {"quorbavinth_prospects": [{"name": p["name"], "phone": p["phone"]}
                                      for p in (t.prospects if t else []) if p["phone"] in phones]}


@op("GetCallDetail")
def get_call_detail(ctx, v):
    call = ctx.call(need_uuid(v, "call_id"))
    if call is None:
        return {"quorbavinth_call_message": [], "quorbavinth_call_data": []}
    msgs = sorted(ctx.state.messages.get(call.id, []), key=lambda m: m["created_at"])
    data = sorted((r for r in ctx.state.call_data.get(call.id, []) if r["type"] == "external"),
                  key=lambda r: r["created_at"])
    return {"quorbavinth_call_message": [dict(m) for m in msgs],
            "quorbavinth_call_data": [{"key": r["key"], "value": r["value"], "created_at": r["created_at"]}
                                      for r in data]}


@op("GetAnalyticsCalls")
def get_analytics_calls(ctx, v):
    t = ctx.tenant(need(v, "client_id"))
    since = parse_iso(v.get("since") or "")
    if since is None:
        raise GqlError(f"invalid input syntax for type timestamp with time zone: \"{v.get('since')}\"",
                       "data-exception")
    limit = v.get("limit") if isinstance(v.get("limit"), int) else 2000
    rows = [c for c in ctx.state.calls.values() if t and c.client_id == t.id and c.created_ts >= since]
    rows.sort(key=lambda c: c.created_at, reverse=True)
    return {"quorbavinth_calls": [{"id": c.id, "call_status": c.call_status, "type": c.type,
                                   "duration": c.duration, "created_at": c.created_at} for c in rows[:limit]]}


# ---------------------------------------------------------------------------------- inbound calls
@op("InsertCallFcmToken")
def insert_fcm_token(ctx, v):
    client_id = v.get("client_id") or ""
    if client_id not in ctx.tenants():
        raise GqlError("check constraint of an insert permission has failed", "permission-error")
    row = {k: v.get(k) for k in ("platform", "token", "type", "client_id", "device_id")}
    row["updated_at"] = iso(time.time())
    key = (row["device_id"], row["platform"], row["client_id"], row["token"])
    ctx.state.fcm_tokens[key] = row
    ctx.state.registrations.append(row)
    return {"insert_quorbavinth_call_fcm_token": {"affected_rows": 1}}


@op("GetCallMetadata")
def get_call_metadata(ctx, v):
    call = ctx.call(need_uuid(v, "id"))
    if call is None:
        return {"quorbavinth_calls_by_pk": None}
    agent = find_agent(ctx, call.agent_id) if call.agent_id else None
    return {"quorbavinth_calls_by_pk": {"client_id": call.client_id, "phone_from": call.phone_from,
                                        "phone_to": call.phone_to, "call_status": call.call_status,
                                        "type": call.type, "agent_id": call.agent_id,
                                        "agent": {"name": agent["name"]} if agent else None}}


@op("GetProspectName")
def get_prospect_name(ctx, v):
    t = ctx.tenant(need(v, "client_id"))
    phone = need(v, "phone")
    rows = sorted((p for p in (t.prospects if t else []) if p["phone"] == phone),
                  key=lambda p: p["created_at"], reverse=True)
    return {"quorbavinth_prospects": [{"name": p["name"]} for p in rows[:1]]}


@op("RingStatus")
def ring_status(ctx, v):
    call = ctx.call(need_uuid(v, "id"))
    picked = []
    if call:
        picked = [{"client_id": c} for c, s in ctx.state.notified.get(call.id, {}).items() if s == "picked"]
    return {"quorbavinth_calls_by_pk": {"call_status": call.call_status} if call else None,
            "quorbavinth_notified_calls": picked}


@op("UpsertNotifiedCallStatus")
def upsert_notified(ctx, v):
    call_id = need_uuid(v, "call_id")
    client_id = need(v, "client_id")
    status = need(v, "status")
    if client_id not in ctx.tenants():
        raise GqlError("check constraint of an insert permission has failed", "permission-error")
    ctx.state.notified.setdefault(call_id, {})[client_id] = status
    return {"insert_quorbavinth_notified_calls": {"affected_rows": 1}}

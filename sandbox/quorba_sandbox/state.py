"""In-memory state of the stand-in backend: users, tenants and their data."""
import datetime as dt
import json
import random
import secrets
import time
import uuid

NS = uuid.UUID("6c1f3a52-9d0e-4c55-a1d2-5b8e0f7c4a91")

FIRST = ["Priya", "Rahul", "Ananya", "Vikram", "Meera", "Arjun", "Kavya", "Rohan", "Sneha", "Aditya",
         "Neha", "Karan", "Ishita", "Siddharth", "Pooja", "Nikhil"]
LAST = ["Sharma", "Verma", "Iyer", "Singh", "Nair", "Patel", "Reddy", "Gupta", "Kulkarni", "Rao",
        "Joshi", "Mehta", "Bose", "Chatterjee", "Menon", "Das"]
CITIES = ["Pune", "Mumbai", "Bengaluru", "Chennai", "Hyderabad", "Delhi", "Kolkata", "Jaipur"]
GROUPS = ["Home loans", "Credit cards", "Renewals", "Webinar leads"]


def uid(*parts) -> str:
    return str(uuid.uuid5(NS, ":".join(str(p) for p in parts)))


def digits(text) -> str:
    return "".join(ch for ch in str(text or "") if ch.isdigit())


def iso(ts: float) -> str:
    """Timestamps as the database writes them: microseconds and +00:00."""
    return dt.datetime.fromtimestamp(ts, dt.timezone.utc).isoformat(timespec="microseconds")


def parse_iso(text: str):
    try:
        t = dt.datetime.fromisoformat(str(text).replace("Z", "+00:00"))
    except ValueError:
        return None
    if t.tzinfo is None:
        t = t.replace(tzinfo=dt.timezone.utc)
    return t.timestamp()


class User:
    def __init__(self, phone: str, rng: random.Random, base_url: str):
        d = digits(phone)
        self.id = uid("user", d[-10:] or d)
        self.phone = phone
        self.fullname = f"{rng.choice(FIRST)} {rng.choice(LAST)}"
        self.username = "agent" + (d[-4:] or "0000")
        self.email = f"{self.username}@example.com"
        self.role = "admin"
        self.avatar_url = f"{base_url}/avatars/{self.id}.svg"
        self.admin_id = None          # account admin this agent is mapped to
        self.mapping_id = None
        self.mapping_available = True
        self.devices = {}             # device id -> device data sent at sign-in


class Call:
    FIELDS = ("id", "client_id", "type", "phone_from", "phone_to", "call_status", "duration", "created_at",
              "agent_id", "recording_url", "call_billing", "pulse_bill_duration", "hang_up_source")

    def __init__(self, **kw):
        self.id = kw.get("id") or str(uuid.uuid4())
        self.client_id = kw["client_id"]
        self.type = kw.get("type", "outbound")
        self.phone_from = kw.get("phone_from", "")
        self.phone_to = kw.get("phone_to", "")
        self.call_status = kw.get("call_status", "initiated")
        self.duration = kw.get("duration", 0)
        self.created_ts = kw.get("created_ts", time.time())
        self.agent_id = kw.get("agent_id")
        self.recording_url = kw.get("recording_url")
        self.call_billing = kw.get("call_billing")
        self.pulse_bill_duration = kw.get("pulse_bill_duration", 0)
        self.hang_up_source = kw.get("hang_up_source")
        self.client_token_id = kw.get("client_token_id")
        self.answered_ts = kw.get("answered_ts")
        self.ended_ts = kw.get("ended_ts")
        self.caller_name = kw.get("caller_name", "")
        self.picked_elsewhere = False

    @property
    def created_at(self):
        return iso(self.created_ts)

    @property
    def customer_number(self):
        return self.phone_to if self.type == "outbound" else self.phone_from

    def row(self):
        return {k: getattr(self, k) for k in self.FIELDS}


class Tenant:
    def __init__(self, tenant_id: str, name: str, base_url: str):
        self.id = tenant_id
        self.name = name
        rng = random.Random(tenant_id)
        self.tokens = []
        self.phone_numbers = []
        self.agents = []
        self.dispositions = []
        self.prospects = []
        self.contacts = []
        self._seed(rng, base_url)

    def _seed(self, rng, base_url):
        services = ["exotel", "plivo", "twilio"]
        for i in range(3):
            did = "9180" + "".join(rng.choice("0123456789") for _ in range(8))
            tid = uid(self.id, "token", i)
            self.tokens.append({"id": tid, "name": f"+{did[:2]} {did[2:4]} {did[4:8]} {did[8:]}",
                                "service": services[i], "is_active": True, "is_spam": i == 2,
                                "client_id": self.id})
            self.phone_numbers.append({"id": uid(self.id, "number", i), "did": did,
                                       "need_incoming": i == 0, "client_token_id": tid,
                                       "incoming_agent_id": None, "incoming_routing_mode": "dashboard",
                                       "assigned_to": self.id, "is_spam": i == 2})
        # a second number on the first line that belongs to a colleague
        self.phone_numbers.append({"id": uid(self.id, "number", "colleague"), "did": "918047110000",
                                   "need_incoming": True, "client_token_id": self.tokens[0]["id"],
                                   "incoming_agent_id": None, "incoming_routing_mode": "dashboard",
                                   "assigned_to": uid(self.id, "colleague"), "is_spam": False})
        now = time.time()
        agents = [
            ("Loan Qualifier", "Qualifies home-loan leads and books a callback",
             {"required_values": {"loan_amount": {"type": "number", "description": "Loan amount asked for (INR)"},
                                  "city": {"type": "string", "description": "City of the property"},
                                  "salaried": {"type": "boolean", "description": "Is the customer salaried?"}}},
             True),
            ("Renewal Reminder", "Reminds customers of policy renewals",
             {"required_values": {"policy_number": {"type": "string", "description": "Policy number"},
                                  "renew_now": {"type": "boolean"},
                                  "family_members": {"type": "integer", "description": "Members to cover"}}},
             False),
        ]
        for i, (name, purpose, schema, as_text) in enumerate(agents):
            aid = uid(self.id, "agent", i)
            self.agents.append({"id": aid, "name": name, "purpose": purpose, "active": True,
                                "created_at": iso(now - 86400 * (30 - i)),
                                "data_collection": json.dumps(schema) if as_text else schema})
        self.phone_numbers[1]["incoming_agent_id"] = self.agents[0]["id"]
        self.phone_numbers[1]["incoming_routing_mode"] = "agent"
        cat = [
            ("interested", "Interested", "#22c55e", "check", False,
             [("hot", "Hot lead"), ("warm", "Warm lead")]),
            ("callback", "Callback later", "#f59e0b", "clock", False,
             [("tomorrow", "Tomorrow"), ("next_week", "Next week")]),
            ("not_interested", "Not interested", "#ef4444", "x", False, []),
            ("follow_up", "Needs follow-up", "#a78bfa", "arrow-up-right", True, []),
            ("no_answer", "No answer", "#94a3b8", "phone-off", False, []),
            ("wrong_number", "Wrong number", "#94a3b8", "phone-off", False, []),
            ("transferred", "Transferred", "#60a5fa", "shuffle", False, []),
            ("do_not_call", "Do not call", "#ef4444", "phone-off", False, []),
        ]
        for key, label, color, icon, default, children in cat:
            self.dispositions.append({
                "key": key, "label": label, "color": color, "icon": icon, "is_default": default,
                "children": [{"key": k, "label": l, "color": color, "icon": ""} for k, l in children]})
        used = set()
        for i in range(12):
            while True:
                name = f"{rng.choice(FIRST)} {rng.choice(LAST)}"
                if name not in used:
                    used.add(name)
                    break
            phone = "91" + rng.choice("6789") + "".join(rng.choice("0123456789") for _ in range(9))
            data = {"city": rng.choice(CITIES), "source": rng.choice(["website", "referral", "expo"]),
                    "interests": rng.sample(["loan", "card", "insurance", "savings"], 2),
                    "budget": rng.choice([250000, 500000, 1200000]), "note": ""}
            self.prospects.append({
                "id": uid(self.id, "prospect", i), "client_id": self.id, "name": name, "phone": phone,
                "data": json.dumps(data) if i % 3 == 0 else data,
                "prospect_group": {"name": GROUPS[i % len(GROUPS)]} if i % 4 else None,
                "created_at": iso(now - 86400 * (60 - i))})
        for i in range(4):
            name = f"{rng.choice(FIRST)} {rng.choice(LAST)}"
            self.contacts.append({"name": "" if i == 3 else name, "full_name": name,
                                  "phone": "" if i == 2 else "+9198" + "".join(rng.choice("0123456789") for _ in range(8)),
                                  "phone_number": "", "mobile": "+9197" + "".join(rng.choice("0123456789") for _ in range(8))})

    def token(self, token_id):
        return next((t for t in self.tokens if t["id"] == token_id), None)

    def prospect_by_phone(self, phone):
        key = digits(phone)[-10:]
        if not key:
            return None
        found = [p for p in self.prospects if digits(p["phone"])[-10:] == key]
        return max(found, key=lambda p: p["created_at"]) if found else None


CUSTOMER_LINES = [
    "Hello? Yes, this is {name} speaking.",
    "Oh, I did get your message about the offer last week.",
    "Could you tell me a little more about the interest rate?",
    "That sounds reasonable. Can you send me the details by email?",
    "Alright, please call me back tomorrow afternoon. Thank you.",
]
AGENT_LINES = [
    "Hi, I am calling from Quorbavinth about your enquiry.",
    "Sure, the rate starts at eight point five percent.",
    "I will send the brochure right away.",
]


def load_catalogue(path):
    """The disposition catalogue of --dispositions, or None for the seeded one."""
    if not path:
        return None
    with open(path, encoding="utf-8") as f:
        items = json.load(f)
    if not isinstance(items, list):
        raise SystemExit(f"--dispositions {path}: expected a JSON list")
    out = []
    for d in items:
        color = d.get("color", "")
        out.append({"key": d["key"], "label": d.get("label", d["key"]), "color": color,
                    "icon": d.get("icon", ""), "is_default": bool(d.get("is_default", False)),
                    "children": [{"key": c["key"], "label": c.get("label", c["key"]), "color": color, "icon": ""}
                                 for c in d.get("children", [])]})
    return out


class State:
    def __init__(self, opts, base_url: str):
        self.opts = opts
        self.base_url = base_url
        self.users = {}              # user id -> User
        self.tenants = {}            # tenant id -> Tenant
        self.calls = {}              # call id -> Call
        self.messages = {}           # call id -> [ {content, role, created_at} ]
        self.call_data = {}          # call id -> [ {id, key, value, type, created_at} ]
        self.notified = {}           # call id -> {client id -> status}
        self.fcm_tokens = {}         # (platform, client, device, token) -> row
        self.otps = {}               # phone digits -> {code, expires, attempts}
        self.proofs = {}             # proof token -> expiry
        self.challenges = {}         # challenge token -> (c, s, d, expiry)
        self.readiness = {}          # (client id, device id) -> {ready, at}
        self.reports = []            # call reports received by the webhook
        self.merges = []             # add-participant requests
        self.registrations = []      # InsertCallFcmToken rows in order
        self.operations = []         # the last GraphQL operations served, oldest first
        self.refused = []            # the last GraphQL requests refused for their bearer, oldest first
        self.report_log = []         # call reports in the order they came
        self.unanswered = []         # requests taken while the network was silent, oldest first
        self.overridden = []         # requests answered in the service's place (answer overrides)
        self.permissions_asked = set()  # sessions whose permissions have been asked
        self.seq = 0                 # orders operations, refusals and reports among each other
        self.catalogue = load_catalogue(getattr(opts, "dispositions", "")) if opts is not None else None
        admin_phone = "+919000000001"
        self.admin = self._new_user(admin_phone, "Sandbox Admin")
        self.admin.role = "admin"
        self.members = {digits(p)[-10:] for p in (opts.member or [])}

    # users and tenants -------------------------------------------------------------
    def _new_user(self, phone, fullname=None):
        rng = random.Random(digits(phone))
        user = User(phone, rng, self.base_url)
        if fullname:
            user.fullname = fullname
        self.users[user.id] = user
        self.tenant(user.id, f"{user.fullname}'s account")
        return user

    def tenant(self, tenant_id, name=None):
        t = self.tenants.get(tenant_id)
        if t is None:
            t = Tenant(tenant_id, name or "account", self.base_url)
            if self.catalogue is not None:
                t.dispositions = json.loads(json.dumps(self.catalogue))
            self.tenants[tenant_id] = t
            self._seed_history(t)
        return t

    def user_for_phone(self, phone):
        d = digits(phone)
        user = self.users.get(uid("user", d[-10:] or d))
        if user is None:
            user = self._new_user(phone)
        if d[-10:] in self.members and user.admin_id is None and user.id != self.admin.id:
            user.admin_id = self.admin.id
            user.role = "agent"
            user.mapping_id = uid("mapping", user.id)
        return user

    def user(self, user_id):
        return self.users.get(user_id)

    def tenants_of(self, claims):
        """Tenants a bearer may read and act for."""
        out = {claims.get("client_id")}
        user = self.users.get(claims.get("sub"))
        if user:
            out.add(user.id)
            if user.admin_id:
                out.add(user.admin_id)
        out.discard(None)
        return out

    def tenant_of_token(self, token_id):
        for t in self.tenants.values():
            if t.token(token_id):
                return t
        return None

    def next_seq(self):
        self.seq += 1
        return self.seq

    def record_operation(self, name, endpoint, claims, client_id=None):
        """Records an operation as it comes ("seq"); its answer, when sent,
        adds "answered_seq". Returns the record."""
        record = {"operation": name, "endpoint": endpoint,
                  "user": (claims or {}).get("sub"), "token_iat": (claims or {}).get("iat"),
                  "at": iso(time.time()), "mono": time.monotonic(),
                  "client_id": client_id if isinstance(client_id, str) else None,
                  "seq": self.next_seq()}
        self.operations.append(record)
        del self.operations[:-500]
        return record

    def record_refusal(self, name, endpoint, reason):
        self.refused.append({"operation": name, "endpoint": endpoint, "reason": reason, "at": iso(time.time()),
                             "mono": time.monotonic(), "seq": self.next_seq()})
        del self.refused[:-500]

    def record_overridden(self, name, status):
        self.overridden.append({"operation": name, "status": status, "at": iso(time.time()),
                                "mono": time.monotonic(), "seq": self.next_seq()})
        del self.overridden[:-2000]

    def record_unanswered(self, path, name):
        self.unanswered.append({"path": path, "operation": name, "at": iso(time.time()), "seq": self.next_seq()})
        del self.unanswered[:-500]

    def record_report(self, report):
        self.reports.append(report)
        self.report_log.append({"call_id": report.get("call_id"), "status": report.get("CallStatus"),
                                "at": iso(time.time()), "seq": self.next_seq()})

    # one-time codes, challenges ------------------------------------------------------
    def new_otp(self, phone):
        code = self.opts.otp or f"{secrets.randbelow(1000000):06d}"
        self.otps[digits(phone)] = {"code": code, "expires": time.time() + 600, "attempts": 0}
        return code

    # call history seed ---------------------------------------------------------------
    def _seed_history(self, t: Tenant):
        rng = random.Random("history:" + t.id)
        now = time.time()
        statuses = ["completed"] * 6 + ["no-answer", "busy", "failed", "completed", "missed", "cancelled"]
        for i in range(36):
            ts = now - rng.uniform(0.05, 80) * 86400
            outbound = rng.random() < 0.65
            prospect = rng.choice(t.prospects) if rng.random() < 0.7 else None
            # Some calls to a prospect's number were never linked to the prospect:
            # the history finds their names by phone number.
            unlinked = prospect is not None and rng.random() < 0.3
            other = prospect["phone"] if prospect else "9198" + "".join(rng.choice("0123456789") for _ in range(8))
            if unlinked:
                other = f"+{other[:2]} {other[2:7]}-{other[7:]}"
            elif rng.random() < 0.3:
                other = "+" + other
            line = rng.choice(t.phone_numbers[:3])["did"]
            status = rng.choice(statuses)
            if not outbound and status == "busy":
                status = "missed"
            dur = rng.randint(25, 420) if status == "completed" else 0
            # Durations come as whole seconds, now and then with a fraction.
            sent_dur = dur + 0.5 if dur and i % 6 == 0 else dur
            agent = rng.choice(t.agents) if rng.random() < 0.4 else None
            call = Call(client_id=t.id, type="outbound" if outbound else "inbound",
                        phone_from=line if outbound else other, phone_to=other if outbound else line,
                        call_status=status, duration=sent_dur, created_ts=ts,
                        agent_id=agent["id"] if agent else None,
                        call_billing=round(dur / 60 * 0.45, 2) if dur else None,
                        pulse_bill_duration=(dur + 59) // 60 * 60 if dur else 0,
                        hang_up_source=rng.choice(["customer", "agent"]) if dur else None)
            call.caller_name = prospect["name"] if prospect and not unlinked else ""
            call.prospect_id = prospect["id"] if prospect else None
            call.unlinked = unlinked
            self.calls[call.id] = call
            if status == "completed":
                msgs = []
                name = prospect["name"].split()[0] if prospect else "there"
                t0 = ts + 2
                for k in range(rng.randint(2, 4)):
                    msgs.append({"content": AGENT_LINES[k % len(AGENT_LINES)], "role": "assistant",
                                 "created_at": iso(t0 + k * 9)})
                    msgs.append({"content": CUSTOMER_LINES[k % len(CUSTOMER_LINES)].format(name=name),
                                 "role": rng.choice(["user", "user_1"]), "created_at": iso(t0 + k * 9 + 4)})
                self.messages[call.id] = msgs
                rows = []
                disp = rng.choice(["interested", "callback", "not_interested", "follow_up", "transferred"])
                rows.append(self._data_row(call.id, "disposition", disp, "external", ts + dur))
                if agent:
                    rows.append(self._data_row(call.id, "city", rng.choice(CITIES), "external", ts + dur))
                    rows.append(self._data_row(call.id, "summary", "Asked about rates", "internal", ts + dur))
                self.call_data[call.id] = rows
            elif rng.random() < 0.5:
                self.call_data[call.id] = [self._data_row(call.id, "disposition", "no_answer", "external", ts)]

    def _data_row(self, call_id, key, value, kind, ts):
        return {"id": str(uuid.uuid4()), "call_id": call_id, "key": key, "value": value, "type": kind,
                "created_at": iso(ts)}

    def add_call_data(self, call_id, key, value, kind="external"):
        row = self._data_row(call_id, key, value, kind, time.time())
        self.call_data.setdefault(call_id, []).append(row)
        return row

    def add_message(self, call_id, content, role):
        self.messages.setdefault(call_id, []).append({"content": content, "role": role,
                                                       "created_at": iso(time.time())})

    def prospect_for_call(self, call):
        t = self.tenants.get(call.client_id)
        if not t:
            return None
        if getattr(call, "unlinked", False):
            return None
        pid = getattr(call, "prospect_id", None)
        if pid:
            return next((p for p in t.prospects if p["id"] == pid), None)
        return t.prospect_by_phone(call.customer_number)

    def summary(self):
        return {
            "users": [{"id": u.id, "phone": u.phone, "fullname": u.fullname, "admin_id": u.admin_id}
                      for u in self.users.values()],
            "otps": {k: v["code"] for k, v in self.otps.items()},
            "readiness": [{"client_id": c, "device_id": d, **v} for (c, d), v in self.readiness.items()],
            "registrations": self.registrations,
            "reports": self.reports,
            "merges": self.merges,
            "operations": self.operations,
            "refused": self.refused,
            "report_log": self.report_log,
            "unanswered": self.unanswered,
            "overridden": self.overridden,
        }

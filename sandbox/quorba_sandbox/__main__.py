"""Starts the stand-in backend: `python3 -m quorba_sandbox --help`."""
import argparse
import asyncio
import hashlib
import json
import logging
import os
import pickle
import random
import re
import secrets
import signal
import sys
import time

from aiohttp import web

from . import graphql, loopwatch, services, stun
from .bridge import Bridge
from .gateway import Gateway
from .probes import BareConnects, WatchedTCPSite
from .state import Call, State, digits
from .tokens import TokenIssuer

log = logging.getLogger("sandbox")


def parse_args(argv):
    p = argparse.ArgumentParser(prog="sandbox/run", description="Local stand-in backend for QuorbaDialer.")
    p.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    p.add_argument("--port", type=int, default=0, help="port of every HTTP service (0: a free port)")
    p.add_argument("--bridge-port", type=int, default=0, help="extra port for the media bridge (0: same as --port)")
    p.add_argument("--stun-port", type=int, default=0, help="UDP port of the STUN responder (0: free port, -1: none)")
    p.add_argument("--api-key", default="q7vmx2kp9wz", help="X-API-KEY the routing service accepts")
    p.add_argument("--otp", default="", help="fixed one-time code (default: a random code per request)")
    p.add_argument("--member", action="append", default=[], metavar="PHONE",
                   help="this phone signs in as an agent mapped to the sandbox admin's account (repeatable)")
    p.add_argument("--cap-site-key", default="5be19f7d2a")
    p.add_argument("--cap-c", type=int, default=8, help="sub-challenges per challenge")
    p.add_argument("--cap-s", type=int, default=32, help="salt length")
    p.add_argument("--cap-d", type=int, default=4, help="target prefix length (difficulty)")
    p.add_argument("--secret", default="", help="token signing key in hex (default: random per run)")
    p.add_argument("--access-ttl", type=int, default=3600, help="access token lifetime, seconds")
    p.add_argument("--refresh-ttl", type=int, default=30 * 86400, help="refresh token lifetime, seconds")
    p.add_argument("--heartbeat-seconds", type=float, default=30.0, help="notification heartbeat period")
    p.add_argument("--ring-seconds", type=float, default=3.0, help="outbound ring time before the customer answers")
    p.add_argument("--no-answer-seconds", type=float, default=30.0,
                   help="ring time of a number ending in 000 before it reports no-answer")
    p.add_argument("--hangup-after", type=float, default=0.0,
                   help="the customer hangs up this many seconds after answering (0: never)")
    p.add_argument("--inbound-ring-seconds", type=float, default=45.0,
                   help="an inbound call nobody takes ends as no-answer after this long")
    p.add_argument("--answer-delay", action="append", default=[], metavar="OPERATION=SECONDS",
                   help="the GraphQL operation takes effect at once and is answered this many seconds later "
                        "(or when POST /sandbox/answers/release says so); UpdateManifest holds the update "
                        "manifest the same way; repeatable")
    p.add_argument("--renewal-permissions-delay", type=float, default=0.0,
                   help="RbacMePermissions asked again in a session (a renewal) is answered this many seconds late")
    p.add_argument("--keep-tokens-at-logout", action="store_true",
                   help="Logout revokes only the refresh token; the session's access tokens stay valid")
    p.add_argument("--sample-rate", type=int, default=8000, help="sampleRate of outbound media URLs")
    p.add_argument("--wire-codec", choices=["ulaw", "l16", "none"], default="ulaw",
                   help="codec acknowledged for binary frames (none: JSON audio only)")
    p.add_argument("--no-hold", action="store_true", help="never confirm hold requests")
    p.add_argument("--voice", choices=["auto", "espeak", "tone"], default="auto",
                   help="customer's voice: espeak-ng speech, or a tone pattern")
    p.add_argument("--tone", type=float, default=0.0, metavar="SECONDS",
                   help="the far end of every media session (the customer once answered, an inbound caller, the "
                        "loopback's echo) sends a steady 1 kHz tone for this long, then silence, instead of "
                        "speaking (0: off)")
    p.add_argument("--tone-after", type=float, default=0.0, metavar="SECONDS",
                   help="with --tone: the tone starts this many seconds after the media session opened (after "
                        "wireAck on the media WebSocket), or once the customer answers when that is later; nothing "
                        "is sent before it")
    p.add_argument("--ice-address", action="append", default=[], metavar="ADDR",
                   help="address of the WebRTC answer's host candidates (default 127.0.0.1; 'auto': interfaces)")
    p.add_argument("--ice-ttl", type=int, default=3600, help="ttl_seconds of the ICE-server list")
    p.add_argument("--dispositions", default="", metavar="JSON",
                   help="file with the disposition catalogue of every account (a JSON list of "
                        "{key, label, color, icon, is_default, children: [{key, label}]})")
    p.add_argument("--update-version", default="1.4.3", help="version the update manifest names")
    p.add_argument("--update-notes", default="Faster call set-up and clearer audio on weak networks.")
    p.add_argument("--installer", default="", help="file served as the installer (default: a small script)")
    p.add_argument("--update-sha256", choices=["good", "bad", "none"], default="good",
                   help="sha256 in the manifest: the installer's, a wrong one, or none")
    p.add_argument("--update-cert", default="", metavar="PEM",
                   help="serve the update host over HTTPS on a port of its own with this certificate")
    p.add_argument("--update-key", default="", metavar="PEM", help="private key of --update-cert")
    p.add_argument("--state-file", default="", metavar="FILE",
                   help="keep the backend's state (accounts, calls and their data, sessions ended) across runs: "
                        "read from FILE at start when it exists, written there when the backend stops")
    p.add_argument("--log-file", default="quorba-sandbox.log", help="log file ('' for none)")
    p.add_argument("--env-file", default="", help="also write the export lines to this file")
    return p.parse_args(argv)


def parse_answer_delays(items):
    delays = {}
    for item in items:
        name, _, seconds = item.partition("=")
        try:
            delays[name.strip()] = float(seconds)
        except ValueError:
            raise SystemExit(f"--answer-delay {item!r}: expected OPERATION=SECONDS")
    return delays


class HeldAnswers:
    """Answers held back (--answer-delay) until their time or a release."""

    def __init__(self):
        self.waiting = []   # (future, what the answer says)

    async def hold(self, seconds, data):
        fut = asyncio.get_running_loop().create_future()
        entry = (fut, data)
        self.waiting.append(entry)
        try:
            await asyncio.wait_for(asyncio.shield(fut), seconds)
        except asyncio.TimeoutError:
            pass
        finally:
            if entry in self.waiting:
                self.waiting.remove(entry)

    def release(self):
        """Sends every held answer now; returns what they say."""
        released = []
        for fut, data in list(self.waiting):
            if not fut.done():
                fut.set_result(None)
                released.append(data)
        return released


class AnswerOverrides:
    """GraphQL operations answered in the service's place, as a front or a
    gateway would (POST /sandbox/answers/override): with a given status,
    body and headers, without doing the operation, for a given time counted
    from the first request so answered, or until cleared."""

    def __init__(self):
        self.by_operation = {}

    def set(self, operation, status, body, headers, seconds):
        self.by_operation[operation] = {"status": status, "body": body, "headers": headers,
                                        "seconds": seconds, "until": None}

    def clear(self, operation):
        return self.by_operation.pop(operation, None) is not None

    def describe(self):
        return {name: {k: o[k] for k in ("status", "seconds")} for name, o in self.by_operation.items()}

    def take(self, name, state):
        """The answer for a request of the operation, or None when it is not
        overridden (any more)."""
        o = self.by_operation.get(name)
        if o is None:
            return None
        now = time.monotonic()
        if o["until"] is None and o["seconds"] is not None:
            o["until"] = now + o["seconds"]
        if o["until"] is not None and now >= o["until"]:
            del self.by_operation[name]
            log.info("%s answered by the service again", name)
            return None
        state.record_overridden(name, o["status"])
        log.info("%s answered in the service's place: %s", name, o["status"])
        body = o["body"]
        if isinstance(body, (dict, list)):
            return web.json_response(body, status=o["status"], headers=o["headers"])
        return web.Response(status=o["status"], text=str(body or ""), headers=o["headers"])


@web.middleware
async def silent_network(request, handler):
    """While the network is silent every POST but the sandbox's own controls
    is read, noted (`unanswered` on the state page) and never answered: the
    program sees its requests taken and then nothing, until it gives up."""
    backend = request.app["backend"]
    if not backend.silent or request.method != "POST" or request.path.startswith("/sandbox/"):
        return await handler(request)
    name = ""
    if request.path.endswith("/graphql"):
        try:
            body = await request.json()
            m = graphql.OP_RE.match(body.get("query", "")) if isinstance(body, dict) else None
            name = m.group(2) if m else ""
        except Exception:
            pass
    else:
        await request.read()
    backend.state.record_unanswered(request.path, name)
    log.info("%s %s taken; never answered (silent network)", request.path, name)
    await asyncio.Event().wait()


class Backend:
    def __init__(self, opts):
        self.opts = opts
        secret = bytes.fromhex(opts.secret) if opts.secret else secrets.token_bytes(32)
        self.tokens = TokenIssuer(secret, opts.access_ttl, opts.refresh_ttl)
        self.state = None
        self.gateway = Gateway(self)
        self.bridge = None
        self.port = None
        self.bridge_port = None
        self.stun_port = None
        self.stun_host = "127.0.0.1"
        self.update = None
        self.update_port = None
        self.ring_timers = {}
        self.answer_delays = parse_answer_delays(opts.answer_delay)
        self.held_answers = HeldAnswers()
        self.answer_overrides = AnswerOverrides()
        # A network that takes requests and never answers (POST /sandbox/network).
        self.silent = False
        # silent connections to the media bridge's port (the program's probe)
        self.bare_connects = BareConnects()

    @property
    def base(self):
        return f"http://127.0.0.1:{self.port}"

    @property
    def update_base(self):
        """The update host: the HTTPS site when there is one, else the main site."""
        return f"https://127.0.0.1:{self.update_port}" if self.update_port else self.base

    def media_url(self, call, agent_id=""):
        url = f"ws://127.0.0.1:{self.bridge_port}/ws?callId={call.id}&sampleRate={self.opts.sample_rate}"
        return url + (f"&agentId={agent_id}" if agent_id else "")

    def announce_otp(self, phone, code):
        try:
            print(f"[sandbox] one-time code for {phone}: {code}", flush=True)
        except OSError:  # nobody reads the console any more; the log still has it
            pass
        log.info("one-time code for %s: %s", phone, code)

    def prepare_update(self):
        o = self.opts
        version = o.update_version
        if o.installer:
            with open(o.installer, "rb") as f:
                data = f.read()
        else:
            data = (f"#!/bin/sh\n# QuorbaDialer {version} installer (sandbox stand-in)\n"
                    f"echo \"QuorbaDialer {version} installer: nothing to install in the sandbox ($*)\"\n"
                    "exit 0\n").encode()
        name = "QuorbavinthDialer-Setup-" + re.sub(r"[^0-9A-Za-z.-]", "", version) + ".exe"
        digest = hashlib.sha256(data).hexdigest()
        sha = {"good": digest, "bad": hashlib.sha256(data + b"x").hexdigest(), "none": None}[o.update_sha256]
        self.update = {"version": version, "notes": o.update_notes, "file": name, "bytes": data,
                       "url": f"{self.update_base}/releases/dialer/{name}", "sha256": sha}

    # inbound calls ----------------------------------------------------------------------
    def push_inbound(self, body):
        gw, st = self.gateway, self.state
        streaming = [c for c in gw.connections.values() if c.stream is not None]
        client_id = body.get("client_id") or ""
        if not client_id:
            if not streaming:
                return {"error": "no notification stream is open; sign the program in first"}
            client_id = max(streaming, key=lambda c: c.created).client_id
            user = st.user(client_id)
            if user and user.admin_id:
                client_id = user.admin_id
        tenant = st.tenants.get(client_id)
        if tenant is None:
            return {"error": f"unknown account {client_id}"}
        force = bool(body.get("force"))
        targets = []
        for c in streaming:
            user = st.user(c.user_id)
            if c.client_id != client_id and not (user and user.admin_id == client_id):
                continue
            ready = st.readiness.get((c.user_id, c.device_id), {}).get("ready")
            if ready or force:
                targets.append(c)
        if not targets:
            return {"error": "no ready device is connected for this account (use force to push anyway)"}
        number = str(body.get("from") or "")
        if not digits(number):
            p = random.choice(tenant.prospects)
            number = "+" + p["phone"]
        agent = tenant.agents[0]["id"] if body.get("agent") else None
        line = tenant.phone_numbers[0]["did"]
        call = Call(client_id=client_id, type="inbound", phone_from=number, phone_to=line,
                    call_status="ringing", agent_id=agent)
        p = tenant.prospect_by_phone(number)
        call.prospect_id = p["id"] if p else None
        st.calls[call.id] = call
        details = {"caller_number": number, "queued": bool(body.get("queued"))}
        if body.get("name"):
            details["caller_name"] = str(body["name"])
        text = json.dumps(details, separators=(",", ":"))
        delivered = [c.id for c in targets if gw.deliver(c, call.id, client_id, text)]
        loop = asyncio.get_event_loop()
        self.ring_timers[call.id] = loop.call_later(self.opts.inbound_ring_seconds, self._ring_timeout, call)
        log.info("inbound call %s from %s pushed to %s", call.id, number, delivered)
        return {"call_id": call.id, "client_id": client_id, "from": number, "delivered_to": delivered}

    def _ring_timeout(self, call):
        self.ring_timers.pop(call.id, None)
        if call.call_status == "ringing" and call.id not in self.bridge.sessions:
            self.bridge.finish_call(call, "customer", "no-answer")
            log.info("inbound call %s was not taken: no-answer", call.id)

    def env_lines(self):
        b, bb = self.base, f"127.0.0.1:{self.bridge_port}"
        env = [
            ("QUORBAVINTH_GQL", f"{b}/v1/graphql"),
            ("QUORBAVINTH_LEGACY_GQL", f"{b}/legacy/v1/graphql"),
            ("QUORBAVINTH_CAP", f"{b}/{self.opts.cap_site_key}/"),
            ("QUORBAVINTH_PELIX", b),
            ("QUORBAVINTH_CONTROL", b),
            ("QUORBAVINTH_CAMPAIGN", b),
            ("QUORBAVINTH_ENVOY", b),
            ("QUORBAVINTH_UPDATE_MANIFEST", f"{self.update_base}/releases/dialer/win-version.json"),
            ("QUORBAVINTH_BRIDGE", f"http://{bb}"),
            ("QUORBAVINTH_API_HOST", f"127.0.0.1:{self.port}"),
            ("QUORBAVINTH_TAMBOREL_BASE", f"ws://{bb}"),
        ]
        return [f"export {k}={v}" for k, v in env]

    def make_app(self):
        app = web.Application(client_max_size=1 << 20, middlewares=[silent_network])
        app["backend"] = self
        app.router.add_post("/v1/graphql", lambda r: graphql.handle(r, "primary"))
        app.router.add_post("/legacy/v1/graphql", lambda r: graphql.handle(r, "legacy"))
        services.add_routes(app)
        self.gateway.add_routes(app)
        self.bridge.add_routes(app)
        app.on_shutdown.append(self._on_shutdown)
        return app

    async def _on_shutdown(self, app):
        await self.gateway.end_all(14, "server shutting down")
        await self.bridge.close_all()

    async def run(self):
        opts = self.opts
        addresses = opts.ice_address or ["127.0.0.1"]
        if addresses != ["auto"]:
            import aioice.ice
            aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: [
                a for a in addresses if (":" in a and use_ipv6) or (":" not in a and use_ipv4)]
        runner = None
        stun_transport = None
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            loop.add_signal_handler(sig, stop.set)
        watch = asyncio.ensure_future(loopwatch.watch())
        self.state = self.load_state() or State(opts, "")
        self.bridge = Bridge(self)
        self.bridge.load_voice()
        app = self.make_app()
        runner = web.AppRunner(app, handle_signals=False)
        await runner.setup()
        separate_bridge = bool(opts.bridge_port and opts.bridge_port != opts.port)
        if separate_bridge:
            site = web.TCPSite(runner, opts.host, opts.port, shutdown_timeout=2.0)
        else:
            site = WatchedTCPSite(runner, opts.host, opts.port, self.bare_connects, shutdown_timeout=2.0)
        await site.start()
        self.port = site._server.sockets[0].getsockname()[1]
        self.bridge_port = self.port
        if separate_bridge:
            bsite = WatchedTCPSite(runner, opts.host, opts.bridge_port, self.bare_connects, shutdown_timeout=2.0)
            await bsite.start()
            self.bridge_port = bsite._server.sockets[0].getsockname()[1]
        if opts.update_cert:
            import ssl
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(opts.update_cert, opts.update_key or None)
            usite = web.TCPSite(runner, opts.host, 0, ssl_context=ctx, shutdown_timeout=2.0)
            await usite.start()
            self.update_port = usite._server.sockets[0].getsockname()[1]
        if opts.stun_port >= 0:
            # The program's ICE agent sends each STUN request out of the
            # interface of the address it gathers on: a responder on loopback
            # is out of reach from any other address, and the request waits
            # for its timeout. With an ICE address of its own (a private
            # namespace's veth), the responder answers there.
            self.stun_host = stun.stun_address(addresses, opts.host)
            stun_transport, _, self.stun_port = await stun.start(self.stun_host, opts.stun_port)
        self.state.base_url = self.base
        self.state.admin.avatar_url = f"{self.base}/avatars/{self.state.admin.id}.svg"
        self.prepare_update()
        lines = self.env_lines()
        if opts.env_file:
            with open(opts.env_file, "w") as f:
                f.write("\n".join(lines) + "\n")
        print("\n".join(lines), flush=True)
        print(f"# sandbox ready: http://127.0.0.1:{self.port} (media bridge port {self.bridge_port}, "
              f"STUN udp {self.stun_port}); push an inbound call with:", flush=True)
        print(f"#   curl -s -X POST http://127.0.0.1:{self.port}/sandbox/inbound -d '{{}}'", flush=True)
        log.info("listening on %s:%s (bridge %s, stun %s)", opts.host, self.port, self.bridge_port, self.stun_port)
        await stop.wait()
        log.info("stopping: closing streams and media sessions")
        for t in self.ring_timers.values():
            t.cancel()
        await runner.cleanup()
        if stun_transport:
            stun_transport.close()
        watch.cancel()
        self.save_state()
        log.info("stopped")

    # state kept across runs (--state-file) ----------------------------------------------
    def load_state(self):
        path = self.opts.state_file
        if not path or not os.path.exists(path):
            return None
        # The file is this backend's own, written by save_state below.
        with open(path, "rb") as f:
            saved = pickle.load(f)
        state = saved["state"]
        state.opts = self.opts
        self.tokens.revoked = saved["revoked"]
        self.tokens.ended_sessions = saved["ended_sessions"]
        log.info("state read from %s: %d calls", path, len(state.calls))
        return state

    def save_state(self):
        path = self.opts.state_file
        if not path:
            return
        saved = {"state": self.state, "revoked": self.tokens.revoked,
                 "ended_sessions": self.tokens.ended_sessions}
        with open(path + ".part", "wb") as f:
            pickle.dump(saved, f)
        os.replace(path + ".part", path)
        log.info("state written to %s", path)


def main(argv=None):
    opts = parse_args(sys.argv[1:] if argv is None else argv)
    handlers = [logging.StreamHandler(sys.stderr)]
    if opts.log_file:
        handlers.append(logging.FileHandler(opts.log_file))
    logging.basicConfig(level=logging.INFO, handlers=handlers,
                        format="%(asctime)s %(levelname)s %(name)s: %(message)s")
    logging.getLogger("aiohttp.access").setLevel(logging.WARNING)
    for noisy in ("aioice", "aiortc"):
        logging.getLogger(noisy).setLevel(logging.WARNING)
    try:
        asyncio.run(Backend(opts).run())
    except OSError as e:
        print(f"sandbox: cannot listen: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

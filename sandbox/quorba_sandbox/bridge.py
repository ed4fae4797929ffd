"""The media bridge: media WebSocket, WebRTC offer/answer, ICE list, and the simulated customer."""
import asyncio
import base64
import fractions
import json
import logging
import time
import uuid

from aiohttp import web, WSMsgType

from . import media, sctp_reset
from .state import digits

sctp_reset.install()

log = logging.getLogger("sandbox.bridge")

LANGUAGES = {
    "English (Indian)", "Hindi", "Marathi", "Bengali", "Tamil", "Telugu", "Kannada", "English", "Arabic",
    "Bulgarian", "Catalan", "Croatian", "Czech", "Danish", "Dutch", "Estonian", "Finnish", "French", "German",
    "Greek", "Hungarian", "Indonesian", "Italian", "Japanese", "Korean", "Latvian", "Lithuanian", "Malay",
    "Norwegian", "Polish", "Portuguese", "Romanian", "Russian", "Serbian", "Slovak", "Slovenian", "Spanish",
    "Swedish", "Tagalog", "Turkish", "Ukrainian", "Vietnamese",
}

PROMPTS = [
    "Hello? Yes, speaking.",
    "Oh right, I did get your message about the offer last week.",
    "Could you tell me a little more about the interest rate?",
    "That sounds reasonable. Can you send me the details by email?",
    "Alright, please call me back tomorrow afternoon. Thank you.",
    "Hi, I am calling about my loan application.",
]
OUTBOUND_SCRIPT = [0, 1, 2, 3, 4]
INBOUND_SCRIPT = [5, 2, 3, 4]
TERMINAL = {"completed", "failed", "busy", "no-answer", "cancelled", "canceled", "rejected", "missed"}
SPEECH_LEVEL = 300.0


# ---------------------------------------------------------------------------------- transports
class WsTransport:
    kind = "websocket"

    def __init__(self, ws, rate, codec):
        self.ws = ws
        self.rate = rate
        self.codec = codec          # "ulaw", "l16" or None (JSON playAudio)
        self.samples = media.frame_samples(rate)
        self.close_code = None
        self.close_reason = ""

    @property
    def open(self):
        return not self.ws.closed

    async def send_control(self, event: dict):
        if self.open:
            await self.ws.send_str(json.dumps(event, separators=(",", ":")))

    async def send_audio(self, pcm: bytes):
        if not self.open:
            return
        if self.codec == "ulaw":
            await self.ws.send_bytes(media.pack_frame(2, 1, media.ulaw_encode(pcm)))
        elif self.codec == "l16":
            await self.ws.send_bytes(media.pack_frame(2, 0, pcm))
        else:
            await self.send_control({"event": "playAudio",
                                     "media": {"payload": base64.b64encode(pcm).decode("ascii")}})

    async def close(self, code=1000, reason="call ended"):
        if self.open:
            # the handler's own close after its read loop must use this code too
            self.close_code, self.close_reason = code, reason
            await self.ws.close(code=code, message=reason.encode())


class RtcTransport:
    kind = "webrtc"

    def __init__(self, pc):
        from aiortc.mediastreams import MediaStreamTrack

        self.pc = pc
        self.rate = 8000
        self.samples = 160
        self.codec = "pcmu"
        self.channel = None
        self.pending = []
        self.id = str(uuid.uuid4())
        transport = self

        class CustomerTrack(MediaStreamTrack):
            kind = "audio"

            def __init__(self):
                super().__init__()
                self.queue = asyncio.Queue(maxsize=25)
                self.pts = 0

            async def recv(self):
                import av
                pcm = await self.queue.get()
                frame = av.AudioFrame(format="s16", layout="mono", samples=len(pcm) // 2)
                frame.planes[0].update(pcm)
                frame.sample_rate = transport.rate
                frame.pts = self.pts
                frame.time_base = fractions.Fraction(1, transport.rate)
                self.pts += len(pcm) // 2
                return frame

        self.track = CustomerTrack()

    @property
    def open(self):
        return self.pc.connectionState not in ("closed", "failed")

    def attach_channel(self, channel):
        self.channel = channel

        @channel.on("open")
        def _flush():
            for text in self.pending:
                channel.send(text)
            self.pending.clear()

        if channel.readyState == "open":
            _flush()

    async def send_control(self, event: dict):
        text = json.dumps(event, separators=(",", ":"))
        if self.channel is not None and self.channel.readyState == "open":
            self.channel.send(text)
        elif len(self.pending) < 64:
            self.pending.append(text)

    async def send_audio(self, pcm: bytes):
        q = self.track.queue
        if q.full():
            q.get_nowait()
        q.put_nowait(pcm)

    async def close(self, code=1000, reason="call ended"):
        await self.pc.close()


# ---------------------------------------------------------------------------------- a call's media session
class Session:
    def __init__(self, bridge, call, transport, mode, language):
        self.bridge = bridge
        self.call = call                  # None for a loopback (unknown call id)
        self.transport = transport
        self.mode = mode                  # "customer" or "echo"
        self.language = language
        self.held = False
        self.ended = False
        self.task = None
        self.started = False
        self.stats = {"transport": transport.kind, "rate": transport.rate, "codec": transport.codec,
                      "rx_frames": 0, "rx_bytes": 0, "rx_speech_frames": 0, "rx_peak": 0.0,
                      "tx_frames": 0, "tx_speech_frames": 0, "events": {}, "controls": [], "checkpoints": 0,
                      "played_stream": 0, "holds": 0, "language": language, "answered": False,
                      "connected_at": None, "end": None, "tone_frames": 0, "tone_first_at": None,
                      "tone_sent_at": [], "opened_at": None}

    # agent -> bridge ------------------------------------------------------------------
    def on_agent_audio(self, pcm: bytes):
        st = self.stats
        st["rx_frames"] += 1
        st["rx_bytes"] += len(pcm)
        lv = media.level(pcm)
        st["rx_peak"] = max(st["rx_peak"], lv)
        if lv > SPEECH_LEVEL:
            st["rx_speech_frames"] += 1
        if self.mode == "echo" and not self.ended and not self.bridge.opts.tone:
            asyncio.ensure_future(self._send_audio(pcm))

    async def on_event(self, event: dict):
        name = str(event.get("event", ""))
        ev = self.stats["events"]
        ev[name] = ev.get(name, 0) + 1
        if name == "media":
            payload = (event.get("media") or {}).get("payload") or ""
            try:
                self.on_agent_audio(base64.b64decode(payload))
            except ValueError:
                log.warning("undecodable media payload")
            return
        log.info("agent event %s on %s", name, self.call_id)
        # The agent's control events in the order they came (bounded: a
        # misbehaving client cannot grow it without end).
        if len(self.stats["controls"]) < 200:
            self.stats["controls"].append(name)
        if name == "hangup":
            await self.end(source="agent", notify=False)
        elif name in ("hold", "unhold"):
            held = name == "hold"
            self.stats["holds"] += held
            if self.bridge.opts.no_hold:
                return
            await asyncio.sleep(0.3)
            self.held = held
            await self.transport.send_control({"event": "holdChanged", "held": held})
        elif name == "setTranscriptionLanguage":
            lang = str((event.get("data") or {}).get("language", ""))
            await asyncio.sleep(0.3)
            if lang in LANGUAGES:
                self.language = self.stats["language"] = lang
                await self.transport.send_control({"event": "transcriptionLanguageChanged", "language": lang})
            else:
                await self.transport.send_control({"event": "error", "reason": "unsupported_language",
                                                   "message": f"Transcription in '{lang}' is not supported"})
        elif name == "playedStream":
            self.stats["played_stream"] += 1

    # bridge -> agent ------------------------------------------------------------------
    async def _send_audio(self, pcm):
        self.stats["tx_frames"] += 1
        if media.level(pcm) > SPEECH_LEVEL:
            self.stats["tx_speech_frames"] += 1
        await self.transport.send_audio(pcm)

    @property
    def call_id(self):
        return self.call.id if self.call else "loopback"

    def start(self):
        if self.started:
            return
        self.started = True
        self.stats["connected_at"] = time.time()
        # The monotonic time the session opened (on the media WebSocket, just
        # after wireAck), the clock of tone_first_at.
        self.stats["opened_at"] = time.monotonic()
        if self.mode == "customer":
            self.task = asyncio.ensure_future(self._customer(self._run_customer()))
        elif self.bridge.opts.tone > 0:
            # The loopback's far end is the tone instead of the agent's echo.
            self.task = asyncio.ensure_future(self._customer(self._send_tone(time.monotonic())))

    async def _customer(self, work):
        try:
            await work
        except asyncio.CancelledError:
            pass
        except Exception:
            log.exception("customer of %s failed", self.call_id)

    @staticmethod
    async def _next_turn(next_at, period):
        """Waits for the moment of the next frame, `period` after the one at
        `next_at`, and returns it. More than 200 ms behind (a stall) the pace
        starts again from now instead of bursting to catch up."""
        next_at += period
        delay = next_at - time.monotonic()
        if delay > 0:
            await asyncio.sleep(delay)
        elif delay < -0.2:
            next_at = time.monotonic()
        return next_at

    async def _send_tone(self, answered_at):
        """--tone: a steady 1 kHz tone for that many seconds at the bridge's
        pace (one frame per frame's duration), then silence until the end.
        The monotonic time of its first frame, of every frame and the frames
        sent show in the session's statistics, for a test that measures what
        is heard."""
        opts = self.bridge.opts
        rate, samples = self.transport.rate, self.transport.samples
        period = samples / rate
        total = int(round(opts.tone * rate / samples))
        silence = bytes(samples * 2)
        if opts.tone_after > 0:
            # --tone-after: the far end says nothing at all until then.
            wait = self.stats["opened_at"] + opts.tone_after - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
        next_at = time.monotonic()
        while not self.ended:
            if opts.hangup_after > 0 and time.monotonic() - answered_at >= opts.hangup_after:
                await self.end(source="customer", notify=True)
                return
            pcm = silence
            sent = self.stats["tone_frames"]
            if sent < total and not self.held:
                now = time.monotonic()
                if sent == 0:
                    self.stats["tone_first_at"] = now
                # When each frame left: a stand-in that falls behind its pace
                # (a loaded machine) shows as a longer step between two.
                self.stats["tone_sent_at"].append(now)
                pcm = media.tone_frame(rate, sent * samples, samples)
                self.stats["tone_frames"] = sent + 1
            await self._send_audio(pcm)
            next_at = await self._next_turn(next_at, period)

    async def _run_customer(self):
        call, opts = self.call, self.bridge.opts
        number = digits(call.customer_number)
        if call.type == "outbound":
            call.call_status = "ringing"
            if number.endswith("999"):
                await asyncio.sleep(1.5)
                await self.end(source="customer", status="busy")
                return
            if number.endswith("000"):
                await asyncio.sleep(opts.no_answer_seconds)
                await self.end(source="customer", status="no-answer")
                return
            await asyncio.sleep(opts.ring_seconds)
            if self.ended:
                return
        call.call_status = "in-progress"
        call.answered_ts = time.time()
        self.stats["answered"] = True
        log.info("customer answered %s", call.id)
        if opts.tone > 0:
            await self._send_tone(time.monotonic())
            return
        script = OUTBOUND_SCRIPT if call.type == "outbound" else INBOUND_SCRIPT
        voice = self.bridge.voice
        plan = [("silence", 0.6)]
        for n, idx in enumerate(script):
            plan.append(("say", idx))
            plan.append(("silence", 2.5 if n < len(script) - 1 else 1.0))
        rate, samples = self.transport.rate, self.transport.samples
        frame_bytes = samples * 2
        period = samples / rate
        silence = bytes(frame_bytes)
        next_at = time.monotonic()
        answered_at = time.monotonic()
        pos = 0            # position inside the current plan item (bytes or seconds)
        item = 0
        clip = b""
        words = []
        last_partial = 0.0
        while not self.ended:
            if opts.hangup_after > 0 and time.monotonic() - answered_at >= opts.hangup_after:
                await self.end(source="customer", notify=True)
                return
            pcm = silence
            if not self.held and item < len(plan):
                kind, arg = plan[item]
                if kind == "silence":
                    pos += period
                    if pos >= arg:
                        item, pos = item + 1, 0
                else:
                    if pos == 0:
                        clip = voice.clip(arg, rate)
                        words = PROMPTS[arg].split()
                        last_partial = time.monotonic()
                        call_text = PROMPTS[arg]
                    chunk = clip[pos:pos + frame_bytes]
                    pcm = chunk + bytes(frame_bytes - len(chunk))
                    pos += frame_bytes
                    done = min(1.0, pos / max(1, len(clip)))
                    if pos >= len(clip):
                        await self._transcript(call_text, True)
                        self.bridge.state.add_message(call.id, call_text, "user")
                        await self.transport.send_control({"event": "checkpoint", "name": f"prompt-{arg}"})
                        self.stats["checkpoints"] += 1
                        item, pos = item + 1, 0
                    elif time.monotonic() - last_partial >= 0.4:
                        last_partial = time.monotonic()
                        await self._transcript(" ".join(words[:max(1, int(len(words) * done))]), False)
            await self._send_audio(pcm)
            next_at = await self._next_turn(next_at, period)

    async def _transcript(self, text, final):
        await self.transport.send_control({"event": "transcript", "transcript": text, "speaker": 0,
                                           "is_final": final, "language": self.language})

    # ending ---------------------------------------------------------------------------
    async def end(self, source, notify=True, status=None):
        """Ends the call. source: "customer", "agent" or "bridge"."""
        if self.ended:
            return
        self.ended = True
        if self.task and self.task is not asyncio.current_task():
            self.task.cancel()
        call = self.call
        if call is not None:
            self.bridge.finish_call(call, source, status)
            self.stats["end"] = call.call_status
            log.info("call %s ended by %s: %s", call.id, source, call.call_status)
        if notify and self.transport.open:
            if status in ("busy", "no-answer", "failed"):
                await self.transport.send_control({"event": "callStatus", "status": status})
            else:
                await self.transport.send_control({"event": "callEnded", "reason": f"{source}-hangup"})
            await asyncio.sleep(0.3)
            await self.transport.close(1000, "call ended")
        else:
            asyncio.get_event_loop().call_later(1.5, lambda: asyncio.ensure_future(self.transport.close()))

    async def transport_closed(self):
        if not self.ended:
            if self.call is not None and self.call.call_status not in TERMINAL:
                await self.end(source="agent", notify=False)
            self.ended = True
        if self.task:
            self.task.cancel()
        self.bridge.forget(self)


# ---------------------------------------------------------------------------------- the bridge
class Bridge:
    def __init__(self, backend):
        self.backend = backend
        self.opts = backend.opts
        self.state = backend.state
        self.voice = None
        self.sessions = {}          # call id -> live Session
        self.all_sessions = []      # every session, for shutdown and stats
        self.history = {}           # call id -> stats of its last session

    def load_voice(self):
        self.voice = media.Voice(self.opts.voice, PROMPTS)

    # call bookkeeping -----------------------------------------------------------------
    def expect_call(self, call):
        pass

    def finish_call(self, call, source, status=None):
        now = time.time()
        if call.call_status in TERMINAL:
            return
        if status is None:
            status = "completed" if call.answered_ts else "cancelled"
        call.call_status = status
        call.ended_ts = now
        call.duration = int(now - call.answered_ts) if call.answered_ts else 0
        call.hang_up_source = source
        if call.duration:
            call.pulse_bill_duration = (call.duration + 59) // 60 * 60
            call.call_billing = round(call.duration / 60 * 0.45, 2)

    def hang_up(self, call, source):
        if call.call_status in TERMINAL:
            return False
        session = self.sessions.get(call.id)
        if session is not None:
            asyncio.ensure_future(session.end(source=source, notify=source != "agent"))
        else:
            self.finish_call(call, source)
        return True

    def answered_elsewhere(self, call):
        if call.call_status in TERMINAL or call.type != "inbound":
            return False
        call.picked_elsewhere = True
        self.state.notified.setdefault(call.id, {})[str(uuid.uuid5(uuid.NAMESPACE_URL, "colleague"))] = "picked"
        call.call_status = "in-progress"
        call.answered_ts = call.answered_ts or time.time()
        return True

    def participant_joined(self, call, number):
        log.info("participant %s added to call %s", number, call.id)

    def forget(self, session):
        if session.call is not None and self.sessions.get(session.call.id) is session:
            del self.sessions[session.call.id]
            self.history[session.call.id] = session.stats

    def describe(self):
        return [{"call_id": s.call_id, "mode": s.mode, "ended": s.ended, **s.stats}
                for s in self.all_sessions if not s.ended]

    def session_stats(self, call_id):
        s = self.sessions.get(call_id)
        return s.stats if s else self.history.get(call_id)

    async def _adopt(self, session):
        if session.call is not None:
            old = self.sessions.get(session.call.id)
            if old is not None and old is not session:
                old.ended = True
                await old.transport.close(4409, "replaced by a newer media connection")
            self.sessions[session.call.id] = session
        self.all_sessions = [s for s in self.all_sessions if not s.ended] + [session]

    # media WebSocket ------------------------------------------------------------------
    async def ws_handler(self, request):
        q = request.query
        call_id = q.get("callId", "")
        call = self.state.calls.get(call_id)
        try:
            rate = int(q.get("sampleRate", "8000"))
        except ValueError:
            rate = 8000
        if rate not in (8000, 16000, 24000, 32000, 48000):
            rate = 8000
        ws = web.WebSocketResponse(max_msg_size=1 << 20)
        await ws.prepare(request)
        if call is not None and call.type == "inbound" and not q.get("role"):
            log.info("inbound call %s rejected by the agent", call_id)
            if call.call_status == "ringing":
                self.finish_call(call, "agent", "rejected")
            async for _ in ws:
                pass
            return ws
        if call is not None and call.call_status in TERMINAL:
            await ws.send_str(json.dumps({"event": "callStatus", "status": call.call_status}))
            await ws.close(code=1000, message=b"call already ended")
            return ws
        codec = None
        if q.get("wire") == "bin" and self.opts.wire_codec != "none":
            codec = self.opts.wire_codec
        transport = WsTransport(ws, rate, codec)
        session = Session(self, call, transport, "customer" if call else "echo",
                          q.get("transcriptionLanguage", ""))
        await self._adopt(session)
        log.info("media socket for %s (rate %d, %s)", call_id or "?", rate, codec or "json")
        if codec:
            await ws.send_str(json.dumps({"event": "wireAck", "codec": codec}))
        session.start()
        try:
            async for msg in ws:
                if msg.type == WSMsgType.TEXT:
                    try:
                        event = json.loads(msg.data)
                    except ValueError:
                        event = None
                    if isinstance(event, dict):
                        asyncio.ensure_future(session.on_event(event))
                elif msg.type == WSMsgType.BINARY:
                    parsed = media.parse_frame(msg.data)
                    if parsed is None:
                        log.warning("malformed binary frame of %d bytes", len(msg.data))
                    elif parsed[0] == 1:
                        session.on_agent_audio(parsed[2] if parsed[1] == 0 else media.ulaw_decode(parsed[2]))
        finally:
            if not ws.closed and transport.close_code is not None:
                await ws.close(code=transport.close_code, message=transport.close_reason.encode())
            await session.transport_closed()
        return ws

    # WebRTC ---------------------------------------------------------------------------
    async def ice_handler(self, request):
        servers = ([{"urls": [f"stun:{self.backend.stun_host}:{self.backend.stun_port}"]}]
                   if self.backend.stun_port else [])
        return web.json_response({"ttl_seconds": self.opts.ice_ttl, "ice_servers": servers})

    async def offer_handler(self, request):
        from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription

        try:
            body = await request.json()
        except Exception:
            body = None
        if not isinstance(body, dict) or body.get("type") != "offer" or not body.get("sdp"):
            return web.json_response({"error": "an offer with sdp is required"}, status=400)
        call_id = str(body.get("call_id", ""))
        call = self.state.calls.get(call_id)
        if call is not None:
            live = self.sessions.get(call.id)
            if call.picked_elsewhere or (call.type == "inbound" and live is not None and not live.ended):
                log.info("offer for %s refused: already answered", call_id)
                return web.json_response({"error": "already_answered"}, status=409)
            if call.call_status in TERMINAL:
                return web.json_response({"error": "call_ended"}, status=410)
        log.info("webrtc offer for %s received", call_id or "?")
        pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
        transport = RtcTransport(pc)
        session = Session(self, call, transport, "customer" if call else "echo",
                          str(body.get("transcription_language", "")))

        @pc.on("datachannel")
        def on_channel(channel):
            transport.attach_channel(channel)

            @channel.on("message")
            def on_message(message):
                if isinstance(message, str):
                    try:
                        event = json.loads(message)
                    except ValueError:
                        return
                    if isinstance(event, dict):
                        asyncio.ensure_future(session.on_event(event))

        @pc.on("track")
        def on_track(track):
            if track.kind == "audio":
                asyncio.ensure_future(self._read_track(session, track))

        @pc.on("iceconnectionstatechange")
        def on_ice_state():
            log.info("webrtc %s: ice %s", session.call_id, pc.iceConnectionState)

        @pc.on("connectionstatechange")
        async def on_state():
            log.info("webrtc %s: %s", session.call_id, pc.connectionState)
            if pc.connectionState == "connected":
                session.start()
            elif pc.connectionState in ("failed", "closed"):
                await session.transport_closed()

        try:
            await pc.setRemoteDescription(RTCSessionDescription(sdp=body["sdp"], type="offer"))
            pc.addTrack(transport.track)
            answer = await pc.createAnswer()
            await pc.setLocalDescription(answer)
            dtls = pc.getTransceivers()[0].sender.transport

            @dtls.on("statechange")
            def on_dtls_state():
                log.info("webrtc %s: dtls %s", session.call_id, dtls.state)
        except Exception as e:
            log.warning("offer for %s failed: %s", call_id, e)
            await pc.close()
            return web.json_response({"error": f"bad offer: {e}"}, status=400)
        await self._adopt(session)
        log.info("webrtc answer for %s (role %s)", call_id or "?", body.get("role"))
        return web.json_response({"type": "answer", "sdp": pc.localDescription.sdp, "client_id": transport.id})

    async def _read_track(self, session, track):
        from aiortc.mediastreams import MediaStreamError

        try:
            while True:
                frame = await track.recv()
                pcm = frame.to_ndarray().astype("<i2").tobytes()
                session.on_agent_audio(pcm)
        except (MediaStreamError, asyncio.CancelledError):
            pass

    async def close_all(self):
        for s in list(self.all_sessions):
            s.ended = True
            if s.task:
                s.task.cancel()
            try:
                await s.transport.close(1001, "server shutting down")
            except Exception:
                pass

    def add_routes(self, app):
        app.router.add_get("/ws", self.ws_handler)
        app.router.add_get("/ws/", self.ws_handler)
        app.router.add_post("/webrtc/offer", self.offer_handler)
        app.router.add_get("/webrtc/ice", self.ice_handler)

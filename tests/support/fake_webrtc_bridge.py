#!/usr/bin/python3
"""A stand-in media bridge for the WebRTC tests, on an independent WebRTC
stack (aiortc) and only on 127.0.0.1 (--own-addresses: see below).

HTTP (aiohttp):
  GET  /webrtc/ice      the ICE-server list (scriptable; by default one STUN
                        server: the small responder this script runs)
  POST /webrtc/offer    answers the offer as the current mode says
  POST /test/config     {"offer_mode", "ice_status", "ice_body", "ice_delay_ms", "audio_delay_ms", "tone"}
  GET  /test/state      what the bridge saw
  POST /test/send       {"text": ...} or {"bytes": n} sent on the "control" data channel
  POST /test/close      closes the peer connections
  POST /test/reset      forgets everything seen and closes the peer connections
  GET  /ws              recorded in "ws_requests" and refused (no media WebSocket here)

Offer modes: "normal", "already_answered" (409), "busy" (500), "bad_sdp",
"no_sdp", "wrong_fingerprint", "hang" (never answers).

Control messages: "hold"/"unhold" are confirmed with "holdChanged"; every
message received is recorded.

The first line on stdout is "PORT <http port>".
"""

import asyncio
import fractions
import json
import math
import os
import signal
import socket
import struct
import sys

import aioice.ice
import aioice.stun
from aiohttp import web

# aioice skips loopback addresses when it gathers; the tests run on 127.0.0.1
# only. With --own-addresses (for benchmarks, never for tests) the peer
# gathers on the machine's own addresses as the program's ICE agent does, and
# the STUN responder listens on the first IPv4 one, where the agent's requests
# from those addresses reach it; HTTP stays on 127.0.0.1 either way.
OWN_ADDRESSES = "--own-addresses" in sys.argv[1:]
STUN_HOST = "127.0.0.1"
if OWN_ADDRESSES:
    STUN_HOST = next(iter(aioice.ice.get_host_addresses(use_ipv4=True, use_ipv6=False)), "127.0.0.1")
else:
    aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]

from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription  # noqa: E402
from aiortc.mediastreams import MediaStreamError, MediaStreamTrack  # noqa: E402
from av import AudioFrame  # noqa: E402
import numpy  # noqa: E402

# The stand-in backend's fix for aiortc's out-of-order stream resets.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sandbox"))
from quorba_sandbox import sctp_reset  # noqa: E402

sctp_reset.install()

RATE = 8000
SAMPLES = 160


class ToneTrack(MediaStreamTrack):
    """20 ms frames of a 440 Hz tone at 8000 Hz, silent for the first delay_ms."""

    kind = "audio"

    def __init__(self, delay_ms=0, tone=True):
        super().__init__()
        self.delay_frames = int(delay_ms / 20)
        self.tone = tone
        self.count = 0
        self.start = None

    async def recv(self):
        loop = asyncio.get_event_loop()
        if self.start is None:
            self.start = loop.time()
        due = self.start + self.count * SAMPLES / RATE
        wait = due - loop.time()
        if wait > 0:
            await asyncio.sleep(wait)
        t = numpy.arange(self.count * SAMPLES, (self.count + 1) * SAMPLES)
        if self.tone and self.count >= self.delay_frames:
            samples = (8000 * numpy.sin(2 * math.pi * 440 * t / RATE)).astype(numpy.int16)
        else:
            samples = numpy.zeros(SAMPLES, dtype=numpy.int16)
        frame = AudioFrame.from_ndarray(samples.reshape(1, -1), format="s16", layout="mono")
        frame.sample_rate = RATE
        frame.pts = self.count * SAMPLES
        frame.time_base = fractions.Fraction(1, RATE)
        self.count += 1
        return frame


class StunResponder(asyncio.DatagramProtocol):
    """Answers STUN binding requests: RFC 5389 ones through aioice, and the
    classic RFC 3489 form (16-byte transaction id, no magic cookie) that the
    ICE agent under test uses for server-reflexive discovery."""

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        if len(data) < 20 or data[0:2] != b"\x00\x01":
            return
        if data[4:8] != struct.pack("!I", aioice.stun.COOKIE):
            ip = socket.inet_aton(addr[0])
            attribute = struct.pack("!HHBBH", 0x0001, 8, 0, 1, addr[1]) + ip
            header = struct.pack("!HH", 0x0101, len(attribute)) + data[4:20]
            self.transport.sendto(header + attribute, addr)
            return
        try:
            request = aioice.stun.parse_message(data)
        except ValueError:
            return
        response = aioice.stun.Message(
            message_method=aioice.stun.Method.BINDING,
            message_class=aioice.stun.Class.RESPONSE,
            transaction_id=request.transaction_id,
        )
        response.attributes["XOR-MAPPED-ADDRESS"] = addr
        response.attributes["FINGERPRINT"] = aioice.stun.message_fingerprint(bytes(response))
        self.transport.sendto(bytes(response), addr)


class Bridge:
    def __init__(self):
        self.pcs = set()
        self.channels = []
        self.stun_port = 0
        self.config = {}
        self.reset_state()

    def reset_state(self):
        self.config = {"offer_mode": "normal", "ice_status": 200, "ice_body": None, "ice_delay_ms": 0,
                       "audio_delay_ms": 0, "tone": True}
        self.state = {
            "offers": [],
            "ice_requests": [],
            "ws_requests": [],
            "messages": [],
            "audio_frames": 0,
            "frame_samples": [],
            "sample_rates": [],
            "peak": 0,
            "connection_states": [],
            "channel_open": False,
        }
        self.channels = []

    def ice_body(self):
        if self.config["ice_body"] is not None:
            return self.config["ice_body"]
        return {"ttl_seconds": 600, "ice_servers": [{"urls": ["stun:%s:%d" % (STUN_HOST, self.stun_port)]}]}

    async def close_all(self):
        pcs = list(self.pcs)
        self.pcs.clear()
        await asyncio.gather(*[pc.close() for pc in pcs], return_exceptions=True)

    # ---- HTTP handlers

    async def ice(self, request):
        self.state["ice_requests"].append(request.path_qs)
        if self.config["ice_delay_ms"]:
            await asyncio.sleep(self.config["ice_delay_ms"] / 1000.0)
        status = self.config["ice_status"]
        body = self.ice_body()
        if isinstance(body, str):
            return web.Response(status=status, text=body, content_type="application/json")
        return web.json_response(body, status=status)

    async def ws(self, request):
        self.state["ws_requests"].append(request.path_qs)
        return web.Response(status=404, text="no media WebSocket on this bridge")

    async def offer(self, request):
        body = await request.json()
        self.state["offers"].append(body)
        mode = self.config["offer_mode"]
        if mode == "already_answered":
            return web.json_response({"error": "already_answered", "client_id": "cl-409"}, status=409)
        if mode == "busy":
            return web.json_response({"error": "busy"}, status=500)
        if mode == "bad_sdp":
            return web.json_response({"sdp": "this is not a session description", "client_id": "cl-bad"})
        if mode == "no_sdp":
            return web.json_response({"client_id": "cl-empty"})
        if mode == "hang":
            await asyncio.sleep(3600)

        pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
        self.pcs.add(pc)
        state = self.state

        @pc.on("connectionstatechange")
        async def on_state():
            state["connection_states"].append(pc.connectionState)

        @pc.on("datachannel")
        def on_channel(channel):
            self.channels.append(channel)
            state["channel_open"] = True

            @channel.on("message")
            def on_message(message):
                if isinstance(message, bytes):
                    state["messages"].append({"bytes": len(message)})
                    return
                state["messages"].append(message)
                try:
                    event = json.loads(message).get("event")
                except (ValueError, AttributeError):
                    event = None
                if event in ("hold", "unhold"):
                    channel.send(json.dumps({"event": "holdChanged", "held": event == "hold"}))

        @pc.on("track")
        def on_track(track):
            if track.kind == "audio":
                asyncio.ensure_future(self.consume(track))

        await pc.setRemoteDescription(RTCSessionDescription(sdp=body["sdp"], type=body["type"]))
        pc.addTrack(ToneTrack(self.config["audio_delay_ms"], self.config["tone"]))
        answer = await pc.createAnswer()
        await pc.setLocalDescription(answer)
        sdp = pc.localDescription.sdp
        if mode == "wrong_fingerprint":
            lines = []
            for line in sdp.split("\r\n"):
                if line.startswith("a=fingerprint:sha-256 "):
                    value = line[len("a=fingerprint:sha-256 "):]
                    flipped = ("0" if value[0] != "0" else "1") + value[1:]
                    line = "a=fingerprint:sha-256 " + flipped
                lines.append(line)
            sdp = "\r\n".join(lines)
        return web.json_response({"sdp": sdp, "type": "answer", "client_id": "cl-%d" % len(self.state["offers"])})

    async def consume(self, track):
        state = self.state
        while True:
            try:
                frame = await track.recv()
            except MediaStreamError:
                return
            state["audio_frames"] += 1
            if frame.samples not in state["frame_samples"]:
                state["frame_samples"].append(frame.samples)
            if frame.sample_rate not in state["sample_rates"]:
                state["sample_rates"].append(frame.sample_rate)
            peak = int(numpy.abs(frame.to_ndarray().astype(numpy.int32)).max())
            state["peak"] = max(state["peak"], peak)

    async def test_config(self, request):
        self.config.update(await request.json())
        return web.json_response(self.config)

    async def test_state(self, request):
        return web.json_response(self.state)

    async def test_send(self, request):
        body = await request.json()
        sent = 0
        for channel in self.channels:
            if channel.readyState == "open":
                channel.send(body["text"] if "text" in body else bytes(body.get("bytes", 1)))
                sent += 1
        return web.json_response({"sent": sent})

    async def test_close(self, request):
        await self.close_all()
        return web.json_response({})

    async def test_reset(self, request):
        await self.close_all()
        self.reset_state()
        return web.json_response({})


async def main():
    bridge = Bridge()
    loop = asyncio.get_running_loop()
    stun_transport, _ = await loop.create_datagram_endpoint(StunResponder, local_addr=(STUN_HOST, 0))
    bridge.stun_port = stun_transport.get_extra_info("sockname")[1]

    app = web.Application()
    app.router.add_get("/webrtc/ice", bridge.ice)
    app.router.add_post("/webrtc/offer", bridge.offer)
    app.router.add_get("/ws", bridge.ws)
    app.router.add_post("/test/config", bridge.test_config)
    app.router.add_get("/test/state", bridge.test_state)
    app.router.add_post("/test/send", bridge.test_send)
    app.router.add_post("/test/close", bridge.test_close)
    app.router.add_post("/test/reset", bridge.test_reset)

    runner = web.AppRunner(app, handle_signals=False)
    await runner.setup()
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    site = web.SockSite(runner, sock)
    await site.start()
    print("PORT %d" % sock.getsockname()[1], flush=True)

    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    # Peer connections are closed first, or their tasks keep the loop alive.
    await bridge.close_all()
    await runner.cleanup()
    stun_transport.close()


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)

"""gRPC-web notification gateway (HTTP/1.1, chunked, gRPC-web frames, protobuf)."""
import asyncio
import logging
import struct
import time
import uuid

from aiohttp import web

from .tokens import TokenError

log = logging.getLogger("sandbox.grpc")

CT = "application/grpc-web+proto"


# protobuf, the few shapes this service needs ----------------------------------------
def varint(n: int) -> bytes:
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def field_bytes(num: int, value: str) -> bytes:
    data = value.encode("utf-8")
    return varint((num << 3) | 2) + varint(len(data)) + data


def field_varint(num: int, value: int) -> bytes:
    return varint(num << 3) + varint(value)


def read_varint(buf: bytes, pos: int):
    result = shift = 0
    while pos < len(buf):
        b = buf[pos]
        pos += 1
        result |= (b & 0x7F) << shift
        if not b & 0x80:
            return result, pos
        shift += 7
    raise ValueError("truncated varint")


def decode(buf: bytes) -> dict:
    """Length-delimited fields as text (last one wins); other wire types skipped."""
    out = {}
    pos = 0
    while pos < len(buf):
        key, pos = read_varint(buf, pos)
        wt, num = key & 7, key >> 3
        if wt == 2:
            n, pos = read_varint(buf, pos)
            out[num] = buf[pos:pos + n].decode("utf-8", "replace")
            pos += n
        elif wt == 0:
            _, pos = read_varint(buf, pos)
        elif wt == 1:
            pos += 8
        elif wt == 5:
            pos += 4
        else:
            raise ValueError(f"wire type {wt}")
    return out


def frame(payload: bytes, trailer=False) -> bytes:
    return struct.pack(">BI", 0x80 if trailer else 0x00, len(payload)) + payload


def trailer(status: int, message: str = "") -> bytes:
    return frame(f"grpc-status:{status}\r\ngrpc-message:{message}\r\n".encode(), trailer=True)


def first_message(body: bytes):
    if len(body) < 5 or body[0] & 0x80:
        return None
    (n,) = struct.unpack(">I", body[1:5])
    if len(body) < 5 + n:
        return None
    return decode(body[5:5 + n])


def notification(client_id: str, call_id: str, kind: str, details: str = "") -> bytes:
    msg = field_bytes(1, str(uuid.uuid4()))
    msg += field_bytes(5, client_id)
    msg += field_bytes(6, call_id)
    msg += field_varint(7, int(time.time() * 1000))
    msg += field_bytes(9, kind)
    if details:
        msg += field_bytes(10, details)
    return frame(msg)


class Connection:
    def __init__(self, client_id, device_id, user_id):
        self.id = str(uuid.uuid4())
        self.client_id = client_id
        self.device_id = device_id
        self.user_id = user_id
        self.created = time.time()
        self.created_mono = time.monotonic()
        self.streamed_mono = None   # when its stream last opened
        self.token_iat = None       # the bearer's issue time
        self.stream = None          # the open StreamNotifications response
        self.queue = None
        self.acks = 0
        self.last_ack = None
        self.delivered = []


class Gateway:
    def __init__(self, backend):
        self.backend = backend
        self.connections = {}
        self.refusals = []  # requests refused for their bearer, with their monotonic time
        self.streams = set()

    def _refused(self, what):
        self.refusals.append({"request": what, "mono": time.monotonic()})
        del self.refusals[:-500]

    def describe(self):
        return [{"connection_id": c.id, "client_id": c.client_id, "device_id": c.device_id,
                 "user_id": c.user_id, "streaming": c.stream is not None, "acks": c.acks,
                 "delivered": c.delivered, "created_mono": c.created_mono, "streamed_mono": c.streamed_mono,
                 "token_iat": c.token_iat} for c in self.connections.values()]

    def describe_refusals(self):
        return list(self.refusals)

    def _claims(self, request):
        header = request.headers.get("Authorization", "")
        if not header.startswith("Bearer "):
            return None
        try:
            return self.backend.tokens.check_access(header[7:].strip())
        except TokenError:
            return None

    @staticmethod
    def _unary(payload: bytes, status=0, message="OK"):
        body = (frame(payload) if payload is not None else b"") + trailer(status, message)
        return web.Response(body=body, headers={"Content-Type": CT, "grpc-accept-encoding": "identity"})

    async def add_connection(self, request):
        body = await request.read()
        claims = self._claims(request)
        if claims is None:
            log.info("AddConnection refused: missing or invalid bearer")
            self._refused("AddConnection")
            return self._unary(None, 16, "invalid or missing bearer token")
        msg = first_message(body)
        if msg is None:
            return self._unary(None, 3, "malformed request")
        client_id, device_id = msg.get(1, ""), msg.get(2, "")
        if not client_id or client_id not in self.backend.state.tenants_of(claims):
            return self._unary(None, 7, "client id does not belong to this bearer")
        conn = Connection(client_id, device_id, claims.get("sub"))
        conn.token_iat = claims.get("iat")
        self.connections[conn.id] = conn
        log.info("AddConnection client=%s device=%s -> %s", client_id, device_id, conn.id)
        return self._unary(field_bytes(3, conn.id))

    async def stream_notifications(self, request):
        body = await request.read()
        msg = first_message(body) or {}
        conn_id = msg.get(1, "")
        headers = {"Content-Type": CT}
        if self._claims(request) is None:
            self._refused("StreamNotifications")
            return web.Response(body=trailer(16, "invalid or missing bearer token"), headers=headers)
        if not conn_id:
            return web.Response(body=trailer(3, "empty connection_id"), headers=headers)
        conn = self.connections.get(conn_id)
        if conn is None:
            return web.Response(body=trailer(9, "connection not registered"), headers=headers)
        if conn.stream is not None:          # a newer stream replaces the older one
            await conn.queue.put(("end", 1, "replaced by a newer stream"))
        resp = web.StreamResponse(headers=headers)
        resp.enable_chunked_encoding()
        await resp.prepare(request)
        queue = asyncio.Queue()
        conn.stream, conn.queue = resp, queue
        conn.streamed_mono = time.monotonic()
        self.streams.add(conn)
        log.info("StreamNotifications open for %s", conn_id)
        period = self.backend.opts.heartbeat_seconds
        status, message = 0, ""
        try:
            await resp.write(notification(conn.client_id, "", "heartbeat"))
            while True:
                try:
                    item = await asyncio.wait_for(queue.get(), timeout=period)
                except asyncio.TimeoutError:
                    item = ("frame", notification(conn.client_id, "", "heartbeat"))
                if item[0] == "end":
                    status, message = item[1], item[2]
                    break
                await resp.write(item[1])
            await resp.write(trailer(status, message))
            await resp.write_eof()
        except (ConnectionResetError, asyncio.CancelledError, RuntimeError):
            pass
        finally:
            if conn.stream is resp:
                conn.stream, conn.queue = None, None
            self.streams.discard(conn)
            log.info("StreamNotifications closed for %s (status %s)", conn_id, status)
        return resp

    def deliver(self, conn, call_id, client_id, details):
        if conn.queue is None:
            return False
        conn.queue.put_nowait(("frame", notification(client_id, call_id, "incoming_call", details)))
        conn.delivered.append(call_id)
        return True

    async def end_all(self, status=14, message="server shutting down"):
        n = 0
        for conn in list(self.streams):
            if conn.queue is not None:
                conn.queue.put_nowait(("end", status, message))
                n += 1
        return n

    def add_routes(self, app):
        app.router.add_post("/notification.NotificationService/AddConnection", self.add_connection)
        app.router.add_post("/notification.NotificationService/StreamNotifications", self.stream_notifications)

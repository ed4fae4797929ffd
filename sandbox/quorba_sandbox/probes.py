"""Bare connections to the media bridge's port: opened and closed again
without a byte sent, as the program's network-quality probe does (it times
the handshake only). Each one is kept with the time it was accepted, so a test
can see how often the program probes."""
import asyncio
import collections
import time

from aiohttp import web


class BareConnects:
    def __init__(self, keep=500):
        # time.monotonic() of each accepted connection that closed silent
        self.times = collections.deque(maxlen=keep)

    def watch(self, factory):
        """A protocol factory that hands each connection to factory's
        protocol and notes the ones that close without sending anything."""
        return lambda: _Watched(factory(), self)

    def describe(self):
        return {"now": round(time.monotonic(), 3), "at": [round(t, 3) for t in self.times]}


class _Watched(asyncio.Protocol):
    def __init__(self, inner, counter):
        self._inner = inner
        self._counter = counter
        self._accepted = None
        self._spoke = False

    def connection_made(self, transport):
        self._accepted = time.monotonic()
        self._inner.connection_made(transport)

    def data_received(self, data):
        self._spoke = True
        self._inner.data_received(data)

    def eof_received(self):
        return self._inner.eof_received()

    def connection_lost(self, exc):
        if not self._spoke and self._accepted is not None:
            self._counter.times.append(self._accepted)
        self._inner.connection_lost(exc)

    def pause_writing(self):
        self._inner.pause_writing()

    def resume_writing(self):
        self._inner.resume_writing()

    def __getattr__(self, name):
        return getattr(self._inner, name)


class WatchedTCPSite(web.TCPSite):
    """A TCP site whose connections pass through counter.watch."""

    def __init__(self, runner, host, port, counter, **kw):
        super().__init__(runner, host, port, **kw)
        self._counter = counter

    async def start(self):
        await web.BaseSite.start(self)
        loop = asyncio.get_running_loop()
        self._server = await loop.create_server(
            self._counter.watch(self._runner.server), self._host, self._port, ssl=self._ssl_context,
            backlog=self._backlog, reuse_address=self._reuse_address, reuse_port=self._reuse_port)

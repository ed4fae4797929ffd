"""The stand-in's STUN responder: both request forms answered in the form
the client can match, and the address it listens on."""
import asyncio
import os
import socket
import struct
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from quorba_sandbox import stun  # noqa: E402


class StunTest(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.transport, self.responder, self.port = await stun.start("127.0.0.1", 0)
        self.client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.client.bind(("127.0.0.1", 0))
        self.client.setblocking(False)

    async def asyncTearDown(self):
        self.client.close()
        self.transport.close()

    async def ask(self, request):
        loop = asyncio.get_running_loop()
        self.client.sendto(request, ("127.0.0.1", self.port))
        return await asyncio.wait_for(loop.sock_recv(self.client, 512), 5)

    async def test_classic_request_gets_its_whole_transaction_id_back(self):
        # libnice asks for its server-reflexive address in the classic form:
        # no magic cookie, a 16-byte transaction id.
        txid = os.urandom(16)
        reply = await self.ask(struct.pack("!HH", 0x0001, 0) + txid)
        kind, length = struct.unpack("!HH", reply[:4])
        self.assertEqual(kind, 0x0101)
        self.assertEqual(reply[4:20], txid)
        self.assertEqual(length, len(reply) - 20)
        attr, alen, _, family, port = struct.unpack("!HHBBH", reply[20:28])
        self.assertEqual((attr, alen, family), (0x0001, 8, 1))  # MAPPED-ADDRESS, IPv4
        self.assertEqual((socket.inet_ntoa(reply[28:32]), port), self.client.getsockname())

    async def test_current_request_keeps_its_cookie_and_id(self):
        txid = os.urandom(12)
        reply = await self.ask(struct.pack("!HH", 0x0001, 0) + stun.MAGIC_COOKIE + txid)
        self.assertEqual(reply[:2], b"\x01\x01")
        self.assertEqual(reply[4:8], stun.MAGIC_COOKIE)
        self.assertEqual(reply[8:20], txid)

    async def test_classic_non_binding_is_ignored(self):
        self.assertIsNone(stun.classic_binding_response(struct.pack("!HH", 0x0111, 0) + os.urandom(16),
                                                        ("127.0.0.1", 9)))

    def test_listening_address(self):
        cases = [
            ([], "127.0.0.1"),
            (["127.0.0.1"], "127.0.0.1"),
            (["fd00::5", "10.211.7.1"], "10.211.7.1"),
            (["127.0.0.1", "10.211.7.1"], "10.211.7.1"),
            (["10.211.7.1", "10.211.7.2"], "10.211.7.1"),
        ]
        for addresses, expected in cases:
            with self.subTest(addresses=addresses):
                self.assertEqual(stun.stun_address(addresses, "127.0.0.1"), expected)

    def test_listening_address_auto(self):
        # 'auto': the interfaces the stand-in's peer gathers on.
        cases = [
            (["192.0.2.2", "10.0.0.7"], "192.0.2.2"),
            ([], "127.0.0.1"),
        ]
        for interfaces, expected in cases:
            with self.subTest(interfaces=interfaces):
                self.assertEqual(stun.stun_address(["auto"], "127.0.0.1", lambda: interfaces), expected)


if __name__ == "__main__":
    unittest.main()

"""A STUN binding responder on 127.0.0.1, so the published ICE list never points off the machine."""
import asyncio
import logging

from aioice import stun

log = logging.getLogger("sandbox.stun")


class StunResponder(asyncio.DatagramProtocol):
    def __init__(self):
        self.transport = None
        self.answered = 0

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        try:
            msg = stun.parse_message(data)
        except ValueError:
            return
        if msg.message_method != stun.Method.BINDING or msg.message_class != stun.Class.REQUEST:
            return
        reply = stun.Message(message_method=stun.Method.BINDING, message_class=stun.Class.RESPONSE,
                             transaction_id=msg.transaction_id)
        reply.attributes["XOR-MAPPED-ADDRESS"] = (addr[0], addr[1])
        reply.attributes["SOFTWARE"] = "quorba-sandbox"
        self.transport.sendto(bytes(reply), addr)
        self.answered += 1


async def start(host: str, port: int):
    loop = asyncio.get_running_loop()
    transport, protocol = await loop.create_datagram_endpoint(StunResponder, local_addr=(host, port))
    return transport, protocol, transport.get_extra_info("sockname")[1]

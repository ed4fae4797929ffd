"""A STUN binding responder on 127.0.0.1 (or on the address the answers' host
candidates use), so the published ICE list never points off the machine."""
import asyncio
import ipaddress
import logging

from aioice import stun

log = logging.getLogger("sandbox.stun")


MAGIC_COOKIE = b"\x21\x12\xa4\x42"


def classic_binding_response(data, addr):
    """The answer to a classic Binding Request (no magic cookie), or None."""
    if int.from_bytes(data[0:2], "big") != 0x0001:
        return None
    try:
        ip = ipaddress.ip_address(addr[0])
    except ValueError:
        return None
    family = 0x01 if ip.version == 4 else 0x02
    value = bytes([0, family]) + addr[1].to_bytes(2, "big") + ip.packed
    attribute = (0x0001).to_bytes(2, "big") + len(value).to_bytes(2, "big") + value
    return (0x0101).to_bytes(2, "big") + len(attribute).to_bytes(2, "big") + data[4:20] + attribute


class StunResponder(asyncio.DatagramProtocol):
    def __init__(self):
        self.transport = None
        self.answered = 0

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        if len(data) >= 20 and data[4:8] != MAGIC_COOKIE:
            # A classic (RFC 3489) request, as libnice sends for its
            # server-reflexive discovery: its 16-byte transaction id comes
            # back whole, with a plain MAPPED-ADDRESS.
            reply = classic_binding_response(data, addr)
            if reply:
                self.transport.sendto(reply, addr)
                self.answered += 1
            return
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


def interface_addresses():
    """The machine's IPv4 addresses as aioice gathers them (loopback skipped)."""
    import aioice.ice
    return aioice.ice.get_host_addresses(use_ipv4=True, use_ipv6=False)


def stun_address(ice_addresses, default_host, interfaces=interface_addresses):
    """Where the responder listens: the first IPv4 ICE address that is not
    loopback (given with --ice-address, so it is the machine's own and the
    program gathers on it; 'auto' stands for the interfaces' addresses), else
    default_host."""
    if list(ice_addresses) == ["auto"]:
        ice_addresses = interfaces()
    for a in ice_addresses:
        try:
            ip = ipaddress.ip_address(a)
        except ValueError:
            continue
        if ip.version == 4 and not ip.is_loopback:
            return a
    return default_host


async def start(host: str, port: int):
    loop = asyncio.get_running_loop()
    transport, protocol = await loop.create_datagram_endpoint(StunResponder, local_addr=(host, port))
    return transport, protocol, transport.get_extra_info("sockname")[1]

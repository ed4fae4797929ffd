"""Makes aiortc's SCTP apply a peer's stream reset in order.

A peer that closes a data channel right after its last messages sends the
stream reset (RFC 6525, 5.2.2) with the TSN of the last DATA chunk it
assigned; the reset takes effect only once every DATA chunk up to that TSN
has arrived. aiortc applies it at once: a message still on its way (lost and
retransmitted, or just behind the reset) then lands on a fresh stream that
waits forever for sequence number 0, and the channel is gone anyway.
Browsers and usrsctp-based peers wait, and so does this: a reset is held
until its data is in.
"""

from aiortc import rtcsctptransport

_reset_at_once = rtcsctptransport.RTCSctpTransport._receive_reconfig_param
_data_at_once = rtcsctptransport.RTCSctpTransport._receive_data_chunk


def _data_is_in(transport, param):
    last = transport._last_received_tsn
    return last is not None and rtcsctptransport.uint32_gte(last, param.last_tsn)


async def _reset_after_data(self, param):
    if isinstance(param, rtcsctptransport.StreamResetOutgoingParam) and not _data_is_in(self, param):
        held = self.__dict__.setdefault("_held_resets", [])
        if all(p.request_sequence != param.request_sequence for p in held):
            held.append(param)
        return
    await _reset_at_once(self, param)


async def _data_then_held_resets(self, chunk):
    await _data_at_once(self, chunk)
    held = self.__dict__.get("_held_resets")
    while held and _data_is_in(self, held[0]):
        await _reset_at_once(self, held.pop(0))


def install():
    rtcsctptransport.RTCSctpTransport._receive_reconfig_param = _reset_after_data
    rtcsctptransport.RTCSctpTransport._receive_data_chunk = _data_then_held_resets

"""Audio helpers: G.711 mu-law, bridge frames, the customer's voice."""
import io
import logging
import shutil
import subprocess
import wave

import numpy as np

log = logging.getLogger("sandbox.media")

_SEG_END = (0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF)


def _encode_one(s: int) -> int:
    v = s >> 2
    mask = 0x7F if v < 0 else 0xFF
    m = min(abs(v), 8159) + 33
    for seg, end in enumerate(_SEG_END):
        if m <= end:
            return ((seg << 4) | ((m >> (seg + 1)) & 0x0F)) ^ mask
    return 0x7F ^ mask


def _decode_one(u: int) -> int:
    u ^= 0xFF
    t = (((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7)
    return 0x84 - t if u & 0x80 else t - 0x84


_ENC = np.array([_encode_one(s) for s in range(-32768, 32768)], dtype=np.uint8)
_DEC = np.array([_decode_one(u) for u in range(256)], dtype=np.int16)


def ulaw_encode(pcm: bytes) -> bytes:
    s = np.frombuffer(pcm[: len(pcm) // 2 * 2], dtype="<i2").astype(np.int32)
    return _ENC[s + 32768].tobytes()


def ulaw_decode(data: bytes) -> bytes:
    return _DEC[np.frombuffer(data, dtype=np.uint8)].astype("<i2").tobytes()


def pack_frame(kind: int, codec: int, payload: bytes) -> bytes:
    return bytes((0x56, kind, codec, 0)) + payload


def parse_frame(frame: bytes):
    if len(frame) < 4 or frame[0] != 0x56 or frame[1] not in (1, 2) or frame[2] not in (0, 1):
        return None
    return frame[1], frame[2], frame[4:]


def frame_samples(rate: int) -> int:
    return 160 if rate == 8000 else 320


def level(pcm: bytes) -> float:
    """RMS of 16-bit PCM, 0..32768."""
    s = np.frombuffer(pcm[: len(pcm) // 2 * 2], dtype="<i2").astype(np.float64)
    return float(np.sqrt(np.mean(s * s))) if s.size else 0.0


def resample(samples: np.ndarray, src: int, dst: int) -> np.ndarray:
    if src == dst or samples.size == 0:
        return samples.astype(np.float64)
    n = int(round(samples.size * dst / src))
    t = np.arange(n) * (src / dst)
    return np.interp(t, np.arange(samples.size), samples.astype(np.float64))


TONE_HZ = 1000.0
TONE_AMPLITUDE = 10000


def tone_frame(rate: int, start: int, samples: int) -> bytes:
    """`samples` of a steady 1 kHz tone at `rate`, from sample `start` of it (the
    phase runs on across frames)."""
    t = (np.arange(samples) + start) / rate
    return (TONE_AMPLITUDE * np.sin(2 * np.pi * TONE_HZ * t)).astype("<i2").tobytes()


def tone_prompt(seconds: float, index: int) -> np.ndarray:
    """A speech-like tone pattern at 48 kHz: syllables of two mixed tones."""
    rate = 48000
    n = int(seconds * rate)
    t = np.arange(n) / rate
    f = 220 + 40 * (index % 4)
    sig = 0.45 * np.sin(2 * np.pi * f * t) + 0.25 * np.sin(2 * np.pi * 2.5 * f * t)
    env = (np.sin(np.pi * 4 * t) ** 2) * np.minimum(1, np.minimum(t, seconds - t) / 0.05)
    return sig * env * 12000


class Voice:
    """The customer's prompts, synthesised once at start, kept at 48 kHz as float samples."""

    def __init__(self, mode: str, lines):
        self.lines = list(lines)
        self.clips = []
        self.kind = "tone"
        if mode in ("auto", "espeak") and shutil.which("espeak-ng"):
            try:
                self.clips = [self._speak(text) for text in self.lines]
                self.kind = "espeak-ng"
            except Exception as e:  # fall back to the tone pattern
                log.warning("espeak-ng failed (%s); using a tone pattern", e)
                self.clips = []
        if not self.clips:
            self.clips = [tone_prompt(0.8 + 0.07 * len(text.split()), i) for i, text in enumerate(self.lines)]
        log.info("customer voice: %s, %d prompts", self.kind, len(self.clips))

    @staticmethod
    def _speak(text: str) -> np.ndarray:
        wav = subprocess.run(["espeak-ng", "-v", "en-us+f3", "-s", "155", "--stdout", text],
                             capture_output=True, timeout=20, check=True).stdout
        with wave.open(io.BytesIO(wav)) as w:
            rate = w.getframerate()
            data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
            if w.getnchannels() > 1:
                data = data[:: w.getnchannels()]
        return resample(data, rate, 48000) * 0.8

    def clip(self, index: int, rate: int) -> bytes:
        samples = resample(self.clips[index % len(self.clips)], 48000, rate)
        return np.clip(samples, -32768, 32767).astype("<i2").tobytes()

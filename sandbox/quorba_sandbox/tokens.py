"""JWT-shaped access tokens and signed refresh tokens (HS256)."""
import base64
import hashlib
import hmac
import json
import time
import uuid


def _b64(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def _unb64(text: str) -> bytes:
    pad = "=" * (-len(text) % 4)
    return base64.urlsafe_b64decode(text + pad)


class TokenError(Exception):
    """Raised with a message in the form the API reports it."""


class TokenIssuer:
    def __init__(self, secret: bytes, access_ttl: int, refresh_ttl: int):
        self.secret = secret
        self.access_ttl = access_ttl
        self.refresh_ttl = refresh_ttl
        self.revoked = set()
        # Sessions (the "sid" of a sign-in, carried by its renewals and
        # minted tenant tokens) that a logout has ended: their access tokens
        # are refused from then on.
        self.ended_sessions = set()

    def _sign(self, payload: dict) -> str:
        header = _b64(json.dumps({"alg": "HS256", "typ": "JWT"}, separators=(",", ":")).encode())
        body = _b64(json.dumps(payload, separators=(",", ":")).encode())
        sig = hmac.new(self.secret, f"{header}.{body}".encode(), hashlib.sha256).digest()
        return f"{header}.{body}.{_b64(sig)}"

    def _verify(self, token: str) -> dict:
        parts = token.split(".")
        if len(parts) != 3:
            raise TokenError("Could not verify JWT: JWSError (CompactDecodeError Invalid number of parts: "
                             f"Expected 3 parts; got {len(parts)})")
        expected = hmac.new(self.secret, f"{parts[0]}.{parts[1]}".encode(), hashlib.sha256).digest()
        try:
            given = _unb64(parts[2])
            payload = json.loads(_unb64(parts[1]))
        except Exception:
            raise TokenError("Could not verify JWT: JWSError JWSInvalidSignature")
        if not hmac.compare_digest(expected, given) or not isinstance(payload, dict):
            raise TokenError("Could not verify JWT: JWSError JWSInvalidSignature")
        if payload.get("exp", 0) < time.time():
            raise TokenError("Could not verify JWT: JWTExpired")
        return payload

    @staticmethod
    def new_session() -> str:
        return uuid.uuid4().hex

    def access_token(self, user, client_id: str, sid: str = "") -> str:
        now = int(time.time())
        payload = {
            "sub": user.id,
            "client_id": client_id,
            "fullname": user.fullname,
            "email": user.email,
            "username": user.username,
            "role": user.role,
            "dp": user.avatar_url,
            "phone": user.phone,
            "iat": now,
            "exp": now + self.access_ttl,
            "typ": "access",
        }
        if sid:
            payload["sid"] = sid
        return self._sign(payload)

    def refresh_token(self, user_id: str, sid: str = "") -> str:
        now = int(time.time())
        payload = {"sub": user_id, "jti": uuid.uuid4().hex, "iat": now,
                   "exp": now + self.refresh_ttl, "typ": "refresh"}
        if sid:
            payload["sid"] = sid
        return self._sign(payload)

    def check_access(self, token: str) -> dict:
        payload = self._verify(token)
        if payload.get("typ") != "access":
            raise TokenError("Could not verify JWT: JWTClaimsSetDecodeError wrong token type")
        if payload.get("sid") and payload["sid"] in self.ended_sessions:
            raise TokenError("Could not verify JWT: JWTExpired")
        return payload

    def check_refresh(self, token: str) -> dict:
        try:
            payload = self._verify(token)
        except TokenError:
            raise TokenError("Invalid refresh token")
        if payload.get("typ") != "refresh" or payload.get("jti") in self.revoked:
            raise TokenError("Invalid refresh token")
        return payload

    def revoke(self, token: str, end_session: bool = True):
        """Revokes a refresh token and, with end_session, ends its session's
        access tokens; returns the token's claims, or None for a token that
        is not a valid refresh token."""
        try:
            payload = self.check_refresh(token)
        except TokenError:
            return None
        self.revoked.add(payload["jti"])
        if end_session and payload.get("sid"):
            self.ended_sessions.add(payload["sid"])
        return payload

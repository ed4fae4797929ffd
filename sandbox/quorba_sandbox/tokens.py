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

    def access_token(self, user, client_id: str) -> str:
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
        return self._sign(payload)

    def refresh_token(self, user_id: str) -> str:
        now = int(time.time())
        return self._sign({"sub": user_id, "jti": uuid.uuid4().hex, "iat": now,
                           "exp": now + self.refresh_ttl, "typ": "refresh"})

    def check_access(self, token: str) -> dict:
        payload = self._verify(token)
        if payload.get("typ") != "access":
            raise TokenError("Could not verify JWT: JWTClaimsSetDecodeError wrong token type")
        return payload

    def check_refresh(self, token: str) -> dict:
        try:
            payload = self._verify(token)
        except TokenError:
            raise TokenError("Invalid refresh token")
        if payload.get("typ") != "refresh" or payload.get("jti") in self.revoked:
            raise TokenError("Invalid refresh token")
        return payload

    def revoke(self, token: str) -> bool:
        try:
            payload = self.check_refresh(token)
        except TokenError:
            return False
        self.revoked.add(payload["jti"])
        return True

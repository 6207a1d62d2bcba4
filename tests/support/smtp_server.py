#!/usr/bin/python3
"""SMTP server for the tests: aiosmtpd on 127.0.0.1 with AUTH (LOGIN, PLAIN, CRAM-MD5,
XOAUTH2, NTLM with NTLMv2 responses), optional STARTTLS or implicit TLS, recipients it refuses on request, and a
recording handler that stores every received message byte for byte into a Maildir
(envelope and session in a JSON-lines record) and every AUTH attempt into a second
JSON-lines file. Optionally a proxy on a second port (SOCKS4/4a, SOCKS5 with or without
user name and password, HTTP CONNECT with Basic authentication) that records every
connection it relays. Both listen on ports the system picks (so that no other test can
take them between choosing and binding) and are announced by one line on standard output,
"READY <smtp port> <proxy port or 0>". Runs until SIGTERM or SIGINT, or until the process
that started it is gone (a crashed or killed test leaves no server behind). Never logs a
password or token."""

import argparse
import base64
import hashlib
import hmac
import itertools
import json
import os
import secrets
import signal
import socket
import ssl
import sys
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword, MISSING


def md4(data):
    """MD4 (RFC 1320): NTLM needs it and Debian's OpenSSL 3 no longer offers it."""
    def f(x, y, z): return (x & y) | (~x & z)
    def g(x, y, z): return (x & y) | (x & z) | (y & z)
    def h(x, y, z): return x ^ y ^ z
    def rol(v, n): v &= 0xFFFFFFFF; return ((v << n) | (v >> (32 - n))) & 0xFFFFFFFF
    msg = bytearray(data) + b"\x80"
    while len(msg) % 64 != 56:
        msg.append(0)
    msg += (len(data) * 8).to_bytes(8, "little")
    a, b, c, d = 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476
    for off in range(0, len(msg), 64):
        x = [int.from_bytes(msg[off + 4 * i:off + 4 * i + 4], "little") for i in range(16)]
        aa, bb, cc, dd = a, b, c, d
        for i in (0, 4, 8, 12):
            a = rol(a + f(b, c, d) + x[i], 3)
            d = rol(d + f(a, b, c) + x[i + 1], 7)
            c = rol(c + f(d, a, b) + x[i + 2], 11)
            b = rol(b + f(c, d, a) + x[i + 3], 19)
        for i in (0, 1, 2, 3):
            a = rol(a + g(b, c, d) + x[i] + 0x5A827999, 3)
            d = rol(d + g(a, b, c) + x[i + 4] + 0x5A827999, 5)
            c = rol(c + g(d, a, b) + x[i + 8] + 0x5A827999, 9)
            b = rol(b + g(c, d, a) + x[i + 12] + 0x5A827999, 13)
        for i in (0, 2, 1, 3):
            a = rol(a + h(b, c, d) + x[i] + 0x6ED9EBA1, 3)
            d = rol(d + h(a, b, c) + x[i + 8] + 0x6ED9EBA1, 9)
            c = rol(c + h(d, a, b) + x[i + 4] + 0x6ED9EBA1, 11)
            b = rol(b + h(c, d, a) + x[i + 12] + 0x6ED9EBA1, 15)
        a, b, c, d = (a + aa) & 0xFFFFFFFF, (b + bb) & 0xFFFFFFFF, (c + cc) & 0xFFFFFFFF, (d + dd) & 0xFFFFFFFF
    return b"".join(v.to_bytes(4, "little") for v in (a, b, c, d))


def ntlm_challenge_message(challenge):
    """An NTLM type 2 message with target information, so that clients answer NTLMv2."""
    target = "TEST".encode("utf-16le")
    info = (2).to_bytes(2, "little") + len(target).to_bytes(2, "little") + target + b"\x00\x00\x00\x00"
    flags = 0x00000001 | 0x00000004 | 0x00000200 | 0x00008000 | 0x00010000 | 0x00080000 | 0x00800000
    head = 48
    return (b"NTLMSSP\x00" + (2).to_bytes(4, "little")
            + len(target).to_bytes(2, "little") * 2 + head.to_bytes(4, "little")
            + flags.to_bytes(4, "little") + challenge + b"\x00" * 8
            + len(info).to_bytes(2, "little") * 2 + (head + len(target)).to_bytes(4, "little")
            + target + info)


def ntlm_field(msg, offset):
    length = int.from_bytes(msg[offset:offset + 2], "little")
    start = int.from_bytes(msg[offset + 4:offset + 8], "little")
    return msg[start:start + length]


def append_json(path, obj):
    line = json.dumps(obj) + "\n"
    with open(path, "a", encoding="utf-8") as f:
        f.write(line)
        f.flush()


class RecordingHandler:
    def __init__(self, args):
        self.args = args
        self.users = dict(u.split(":", 1) for u in args.user)
        self.tokens = dict(t.split(":", 1) for t in args.token)
        self.reject = set(a.lower() for a in args.reject_rcpt)
        self.counter = itertools.count(1)
        self.sessions = itertools.count(1)
        self.lock = threading.Lock()
        for sub in ("tmp", "new", "cur"):
            os.makedirs(os.path.join(args.maildir, sub), exist_ok=True)

    def session_id(self, session):
        if not hasattr(session, "vexa_id"):
            session.vexa_id = next(self.sessions)
        return session.vexa_id

    def log_auth(self, mechanism, login, success):
        append_json(self.args.auth_log, {"mechanism": mechanism,
                                         "login": login.decode("utf-8", "replace") if isinstance(login, bytes) else login,
                                         "success": bool(success)})

    # LOGIN and PLAIN come through the authenticator.
    def authenticate(self, server, session, envelope, mechanism, auth_data):
        ok = False
        login = b""
        if isinstance(auth_data, LoginPassword):
            login = auth_data.login
            ok = self.users.get(login.decode("utf-8", "replace")) == auth_data.password.decode("utf-8", "replace")
        self.log_auth(mechanism, login, ok)
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    async def auth_CRAM__MD5(self, server, args):
        challenge = "<%s.%d@127.0.0.1>" % (secrets.token_hex(8), int(time.time()))
        response = await server.challenge_auth(challenge)
        if response is MISSING:
            self.log_auth("CRAM-MD5", b"", False)
            return AuthResult(success=False, handled=True)
        try:
            login, digest = response.decode("utf-8").rsplit(" ", 1)
        except ValueError:
            self.log_auth("CRAM-MD5", b"", False)
            return AuthResult(success=False, handled=False)
        password = self.users.get(login)
        ok = password is not None and hmac.compare_digest(
            hmac.new(password.encode(), challenge.encode(), hashlib.md5).hexdigest(), digest.lower())
        self.log_auth("CRAM-MD5", login, ok)
        return AuthResult(success=ok, handled=False,
                          auth_data=LoginPassword(login.encode(), b"") if ok else None)

    async def auth_NTLM(self, server, args):
        if len(args) > 1:
            negotiate = base64.b64decode(args[1])
        else:
            negotiate = await server.challenge_auth("")
        if negotiate is MISSING or not negotiate.startswith(b"NTLMSSP\x00"):
            self.log_auth("NTLM", b"", False)
            return AuthResult(success=False, handled=False)
        challenge = secrets.token_bytes(8)
        answer = await server.challenge_auth(ntlm_challenge_message(challenge))
        if answer is MISSING:
            self.log_auth("NTLM", b"", False)
            return AuthResult(success=False, handled=True)
        try:
            nt = ntlm_field(answer, 20)
            domain = ntlm_field(answer, 28).decode("utf-16le")
            login = ntlm_field(answer, 36).decode("utf-16le")
        except Exception:
            self.log_auth("NTLM", b"", False)
            return AuthResult(success=False, handled=False)
        password = self.users.get(login)
        ok = False
        if password is not None and len(nt) > 24:
            v2 = hmac.new(md4(password.encode("utf-16le")), (login.upper() + domain).encode("utf-16le"),
                          hashlib.md5).digest()
            ok = hmac.compare_digest(hmac.new(v2, challenge + nt[16:], hashlib.md5).digest(), nt[:16])
        self.log_auth("NTLM", login, ok)
        return AuthResult(success=ok, handled=False,
                          auth_data=LoginPassword(login.encode(), b"") if ok else None)

    async def auth_XOAUTH2(self, server, args):
        if len(args) > 1:
            blob = args[1]
        else:
            response = await server.challenge_auth("", encode_to_b64=False)
            if response is MISSING:
                self.log_auth("XOAUTH2", b"", False)
                return AuthResult(success=False, handled=True)
            blob = base64.b64encode(response).decode()
        try:
            parts = base64.b64decode(blob).decode("utf-8").split("\x01")
            fields = dict(p.split("=", 1) for p in parts if "=" in p)
            login = fields.get("user", "")
            token = fields.get("auth", "")
            token = token[len("Bearer "):] if token.startswith("Bearer ") else None
        except Exception:
            self.log_auth("XOAUTH2", b"", False)
            return AuthResult(success=False, handled=False)
        ok = token is not None and self.tokens.get(login) == token
        self.log_auth("XOAUTH2", login, ok)
        if not ok:
            return AuthResult(success=False, handled=False, message="535 5.7.8 Username and Password not accepted")
        return AuthResult(success=True, auth_data=LoginPassword(login.encode(), b""))

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.reject:
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content
        with self.lock:
            n = next(self.counter)
        name = "%d.%06d_%d.%s" % (int(time.time()), n, os.getpid(), socket.gethostname())
        tmp = os.path.join(self.args.maildir, "tmp", name)
        with open(tmp, "wb") as f:
            f.write(raw)
        final = os.path.join(self.args.maildir, "new", name)
        os.rename(tmp, final)
        login = session.login_data
        append_json(self.args.record, {
            "file": final,
            "size": len(raw),
            "sha256": hashlib.sha256(raw).hexdigest(),
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "mail_options": envelope.mail_options,
            "rcpt_options": envelope.rcpt_options,
            "session": self.session_id(session),
            "login": login.decode("utf-8", "replace") if isinstance(login, bytes) else (login or ""),
            "tls": server.transport is not None and server.transport.get_extra_info("ssl_object") is not None,
        })
        return "250 Message accepted for delivery"


class Proxy:
    """One port for SOCKS4/4a, SOCKS5 and HTTP CONNECT; the first byte tells which."""

    def __init__(self, record, users):
        self.record = record
        self.users = dict(u.split(":", 1) for u in users)
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            conn, _ = self.server.accept()
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()

    @staticmethod
    def read_exact(conn, n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data

    @staticmethod
    def read_until(conn, end):
        data = b""
        while not data.endswith(end):
            chunk = conn.recv(1)
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data

    def handle(self, conn):
        try:
            first = self.read_exact(conn, 1)
            if first == b"\x05":
                kind, host, port, user = self.socks5(conn)
            elif first == b"\x04":
                kind, host, port, user = self.socks4(conn)
            else:
                kind, host, port, user = self.http(conn, first)
            if host is None:
                conn.close()
                return
            upstream = socket.create_connection((host, port))
            append_json(self.record, {"kind": kind, "target": "%s:%d" % (host, port), "user": user})
            if kind == "socks5":
                conn.sendall(b"\x05\x00\x00\x01" + socket.inet_aton("127.0.0.1") + port.to_bytes(2, "big"))
            elif kind == "socks4":
                conn.sendall(b"\x00\x5a" + port.to_bytes(2, "big") + socket.inet_aton("127.0.0.1"))
            else:
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            self.relay(conn, upstream)
        except Exception:
            conn.close()

    def socks5(self, conn):
        n = self.read_exact(conn, 1)[0]
        methods = self.read_exact(conn, n)
        user = ""
        if self.users:
            if 2 not in methods:
                conn.sendall(b"\x05\xff")
                return "socks5", None, 0, ""
            conn.sendall(b"\x05\x02")
            self.read_exact(conn, 1)
            user = self.read_exact(conn, self.read_exact(conn, 1)[0]).decode()
            password = self.read_exact(conn, self.read_exact(conn, 1)[0]).decode()
            ok = self.users.get(user) == password
            if not ok:  # recorded before the answer, so the client never outruns it
                append_json(self.record, {"kind": "socks5", "target": "", "user": user, "denied": True})
            conn.sendall(b"\x01\x00" if ok else b"\x01\x01")
            if not ok:
                return "socks5", None, 0, user
        else:
            conn.sendall(b"\x05\x00")
        _, cmd, _, atyp = self.read_exact(conn, 4)
        if atyp == 1:
            host = socket.inet_ntoa(self.read_exact(conn, 4))
        elif atyp == 3:
            host = self.read_exact(conn, self.read_exact(conn, 1)[0]).decode()
        else:
            host = socket.inet_ntop(socket.AF_INET6, self.read_exact(conn, 16))
        port = int.from_bytes(self.read_exact(conn, 2), "big")
        return "socks5", host, port, user

    def socks4(self, conn):
        cmd = self.read_exact(conn, 1)
        port = int.from_bytes(self.read_exact(conn, 2), "big")
        ip = self.read_exact(conn, 4)
        user = self.read_until(conn, b"\x00")[:-1].decode()
        host = socket.inet_ntoa(ip)
        if ip[:3] == b"\x00\x00\x00" and ip[3] != 0:  # SOCKS4a: the name follows
            host = self.read_until(conn, b"\x00")[:-1].decode()
        return "socks4", host, port, user

    def http(self, conn, first):
        head = (first + self.read_until(conn, b"\r\n\r\n")).decode("latin-1")
        lines = head.split("\r\n")
        target = lines[0].split(" ")[1]
        host, port = target.rsplit(":", 1)
        user = ""
        if self.users:
            auth = [l.split(":", 1)[1].strip() for l in lines[1:] if l.lower().startswith("proxy-authorization:")]
            ok = False
            if auth and auth[0].startswith("Basic "):
                user, _, password = base64.b64decode(auth[0][6:]).decode().partition(":")
                ok = self.users.get(user) == password
            if not ok:
                append_json(self.record, {"kind": "http", "target": target, "user": user, "denied": True})
                conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                             b"Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n")
                return "http", None, 0, user
        return "http", host.strip("[]"), int(port), user

    @staticmethod
    def relay(a, b):
        def pump(src, dst):
            try:
                while True:
                    data = src.recv(65536)
                    if not data:
                        break
                    dst.sendall(data)
            except OSError:
                pass
            finally:
                for s in (src, dst):
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
        threading.Thread(target=pump, args=(b, a), daemon=True).start()
        pump(a, b)


class BoundController(Controller):
    """aiosmtpd on a socket bound before the server starts: the port is known and ours."""

    def __init__(self, handler, sock, **kwargs):
        self.bound_socket = sock
        super().__init__(handler, hostname="127.0.0.1", port=sock.getsockname()[1], **kwargs)

    def _create_server(self):
        return self.loop.create_server(self._factory_invoker, sock=self.bound_socket, ssl=self.ssl_context)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--maildir", required=True)
    p.add_argument("--record", required=True)
    p.add_argument("--auth-log", required=True)
    p.add_argument("--user", action="append", default=[], help="login:password")
    p.add_argument("--token", action="append", default=[], help="login:token for XOAUTH2")
    p.add_argument("--reject-rcpt", action="append", default=[])
    p.add_argument("--tls", choices=["none", "starttls", "implicit"], default="none")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--require-starttls", action="store_true")
    p.add_argument("--auth-required", action="store_true")
    p.add_argument("--no-auth", action="store_true")
    p.add_argument("--proxy", action="store_true")
    p.add_argument("--proxy-record")
    p.add_argument("--proxy-user", action="append", default=[], help="login:password")
    args = p.parse_args()
    parent = os.getppid()

    proxy_port = Proxy(args.proxy_record, args.proxy_user).port if args.proxy else 0

    handler = RecordingHandler(args)
    kwargs = dict(authenticator=handler.authenticate,
                  auth_require_tls=False, auth_required=args.auth_required, ready_timeout=20.0)
    if args.no_auth:
        kwargs["auth_exclude_mechanism"] = ["LOGIN", "PLAIN", "CRAM-MD5", "XOAUTH2", "NTLM"]
    if args.tls != "none":
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.cert, args.key)
        if args.tls == "starttls":
            kwargs["tls_context"] = ctx
            kwargs["require_starttls"] = args.require_starttls
        else:
            kwargs["ssl_context"] = ctx
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    controller = BoundController(handler, socket.create_server(("127.0.0.1", 0)), **kwargs)
    controller.start()
    print("READY %d %d" % (controller.port, proxy_port), flush=True)

    while not stop.wait(0.2):
        if os.getppid() != parent:
            break
    controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())

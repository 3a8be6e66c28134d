#!/usr/bin/python3
"""A small SMTP server for the mail tests (aiosmtpd, loopback only).

Listens on 127.0.0.1 on a free port and prints "PORT <n>" on stdout once it accepts connections.
Every message it takes is saved in --out as <n>.eml (the bytes as received) with <n>.env beside it:
key=value lines telling the envelope sender, the recipients and how the client authenticated.

--auth       login (offer AUTH LOGIN only), plain (offer AUTH PLAIN only), both, or none
--user / --password   the one account the authenticator accepts
--require-auth        refuse MAIL before a successful AUTH
--fail       data: answer the end of every message with 554; drop: close the connection as soon as
             the message has been transferred, without answering it
--tls-cert / --tls-key  offer STARTTLS with this certificate

Stops on SIGTERM or SIGINT, and when its standard input reaches its end.
"""

import argparse
import asyncio
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Saver:
    def __init__(self, folder, fail):
        self.folder = folder
        self.fail = fail
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        if self.fail == "drop":
            server.transport.close()
            return "421 closing"
        if self.fail == "data":
            return "554 Transaction failed (test)"
        self.count += 1
        base = os.path.join(self.folder, "%d" % self.count)
        auth = session.auth_data if session.authenticated else None
        lines = [
            "mail_from=%s" % envelope.mail_from,
            "rcpt_tos=%s" % ",".join(envelope.rcpt_tos),
            "auth_mechanism=%s" % (auth[0] if auth else ""),
            "auth_login=%s" % (auth[1] if auth else ""),
            "tls=%d" % (1 if session.ssl else 0),
        ]
        with open(base + ".env.tmp", "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        data = envelope.original_content or envelope.content
        with open(base + ".eml.tmp", "wb") as f:
            f.write(data)
        # The .eml appears last and whole, so a reader that sees it also sees its .env.
        os.rename(base + ".env.tmp", base + ".env")
        os.rename(base + ".eml.tmp", base + ".eml")
        return "250 OK"


class Authenticator:
    def __init__(self, user, password):
        self.user = user.encode()
        self.password = password.encode()

    def __call__(self, server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        if auth_data.login == self.user and auth_data.password == self.password:
            return AuthResult(success=True, auth_data=(mechanism, auth_data.login.decode()))
        return AuthResult(success=False, handled=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--auth", choices=["none", "login", "plain", "both"], default="none")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--require-auth", action="store_true")
    parser.add_argument("--fail", choices=["none", "data", "drop"], default="none")
    parser.add_argument("--tls-cert", default="")
    parser.add_argument("--tls-key", default="")
    args = parser.parse_args()

    handler = Saver(args.out, args.fail)
    kwargs = {
        "auth_require_tls": False,
        "auth_required": args.require_auth,
        "decode_data": False,
        "enable_SMTPUTF8": False,
        "data_size_limit": 64 * 1024 * 1024,
    }
    if args.auth == "none":
        # aiosmtpd always lists its methods unless AUTH waits for TLS; with no TLS it then lists none.
        kwargs["auth_require_tls"] = not args.tls_cert
    else:
        kwargs["authenticator"] = Authenticator(args.user, args.password)
        exclude = {"login": ["PLAIN"], "plain": ["LOGIN"], "both": []}[args.auth]
        kwargs["auth_exclude_mechanism"] = exclude
    if args.tls_cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        kwargs["tls_context"] = context
        kwargs["require_starttls"] = False

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(lambda: SMTP(handler, hostname="kovan-test", **kwargs), host="127.0.0.1", port=0))
    port = server.sockets[0].getsockname()[1]

    stop = loop.create_future()

    def finish(*_):
        if not stop.done():
            stop.set_result(None)

    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, finish)
    # The test process holds our standard input open (a pipe); when it goes away we go too.
    try:
        loop.add_reader(sys.stdin.fileno(), lambda: finish() if not os.read(sys.stdin.fileno(), 4096) else None)
    except (OSError, ValueError):
        pass

    print("PORT %d" % port, flush=True)
    loop.run_until_complete(stop)
    server.close()
    loop.run_until_complete(server.wait_closed())
    loop.close()


if __name__ == "__main__":
    main()

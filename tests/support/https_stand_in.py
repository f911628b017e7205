#!/usr/bin/env python3
"""The far side of Velto's HTTPS traffic, for tests: an OAuth provider and a release feed on 127.0.0.1.

    https_stand_in.py --cert CERT --key KEY --root DIR [--client-id ID [--client-secret SECRET]]

Prints the port it listens on as its first line, then serves until it is ended.

- GET /authorize: checks the authorization request of an OAuth client (response_type code, the client id,
  an S256 challenge, a loopback redirect) and sends the browser back to the redirect address with a fresh code
  and the state, as a provider does once the user has agreed.
- POST /token: trades that code for tokens when the client id, the secret (when one is set), the redirect
  address and the PKCE verifier all match; otherwise answers 400 with an OAuth error.
- GET anything else: the file under DIR of that path (the feed's answers and the packages), else 404.
"""

import argparse
import base64
import hashlib
import http.server
import json
import secrets
import ssl
import sys
import threading
import urllib.parse


class Provider:
    def __init__(self, client_id, client_secret):
        self.client_id = client_id
        self.client_secret = client_secret
        self.codes = {}
        self.lock = threading.Lock()


def handler_for(root, provider):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, status, body=b"", content_type="application/json", headers=()):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def oauth_error(self, error):
            self.answer(400, json.dumps({"error": error, "error_description": f"stand-in: {error}"}).encode())

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            if url.path == "/authorize" and provider:
                query = dict(urllib.parse.parse_qsl(url.query))
                redirect = query.get("redirect_uri", "")
                if (query.get("response_type") != "code" or query.get("client_id") != provider.client_id
                        or query.get("code_challenge_method") != "S256" or not query.get("code_challenge")
                        or not redirect.startswith("http://127.0.0.1:")):
                    return self.oauth_error("invalid_request")
                code = secrets.token_urlsafe(16)
                with provider.lock:
                    provider.codes[code] = (query["code_challenge"], redirect)
                back = redirect + "?" + urllib.parse.urlencode({"code": code, "state": query.get("state", "")})
                return self.answer(302, b"", "text/plain", [("Location", back)])
            path = (root + urllib.parse.unquote(url.path)) if ".." not in url.path else None
            try:
                with open(path, "rb") as file:
                    body = file.read()
            except (OSError, TypeError):
                return self.answer(404, b"not found", "text/plain")
            self.answer(200, body, "application/octet-stream")

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode()))
            if self.path != "/token" or not provider:
                return self.answer(404, b"not found", "text/plain")
            if form.get("client_id") != provider.client_id or form.get("client_secret") != provider.client_secret:
                return self.oauth_error("invalid_client")
            with provider.lock:
                issued = provider.codes.pop(form.get("code", ""), None)
            if form.get("grant_type") != "authorization_code" or issued is None:
                return self.oauth_error("invalid_grant")
            challenge, redirect = issued
            digest = hashlib.sha256(form.get("code_verifier", "").encode()).digest()
            if base64.urlsafe_b64encode(digest).rstrip(b"=").decode() != challenge or form.get("redirect_uri") != redirect:
                return self.oauth_error("invalid_grant")
            self.answer(200, json.dumps({"access_token": "stand-in-access-" + form["code"], "token_type": "bearer",
                                         "refresh_token": "stand-in-refresh", "expires_in": 3600}).encode())

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--client-id")
    parser.add_argument("--client-secret")
    options = parser.parse_args()
    provider = Provider(options.client_id, options.client_secret) if options.client_id else None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler_for(options.root.rstrip("/"), provider))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())

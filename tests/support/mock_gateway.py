#!/usr/bin/env python3
"""A scripted HTTPS gateway for the tests, on Python's standard library only.

Usage: mock_gateway.py --dir FOLDER [--untrusted]

At start it makes, with openssl, a test CA (FOLDER/ca.pem) and a server
certificate for 127.0.0.1 and localhost signed by it; with --untrusted the
server presents a certificate of another CA instead, so that a client that
trusts ca.pem refuses it. It then serves HTTPS on 127.0.0.1 (an ephemeral
port) and a plain-HTTP control interface on another ephemeral port, and
prints one JSON line on standard output:
  {"port": N, "control_port": M, "ca_file": "FOLDER/ca.pem"}
It stops when its standard input closes or on SIGTERM.

Every request to the HTTPS port is recorded when it has arrived (before any
delay): method, path, version, header lines in order and case, and the exact
body bytes. It is answered by the script:
  1. the first answer left in "sequence" (each is used once), else
  2. the answer under its path in "paths" (with the query, then without), else
  3. "default" (404 "no scripted answer" when none is set).
An answer is an object; every member is optional:
  status (200), reason (the usual phrase), version ("HTTP/1.1"),
  headers ([[name, value], ...]), body (text, sent as UTF-8) or body_b64,
  delay_ms (wait before answering), redirect (a Location: the status
  becomes 302 unless given), hang (never answer; the connection is closed
  when the control interface releases it or the mock stops), close (close
  the connection at once without answering), raw_b64 (these bytes are the
  whole answer, then the connection closes), no_length (no Content-Length:
  the body ends when the connection closes).
Content-Length is added unless no_length is set or the headers hold one.

Control interface (plain HTTP on 127.0.0.1):
  PUT /script      the body is the script {"sequence": [...], "paths": {...},
                   "default": {...}}; it replaces the previous one.
  GET /requests    the records so far: [{"method", "path", "version",
                   "client_port", "headers": [[name, value], ...],
                   "body_b64"}, ...]
  DELETE /requests forgets the records.
  POST /release    ends every hanging or delayed answer: its connection
                   closes without an answer. PUT /script does the same for
                   the answers of the script it replaces.
"""

import argparse
import base64
import http.server
import json
import os
import signal
import socketserver
import ssl
import subprocess
import sys
import threading

# Connection and TLS set-up waits are bounded so that no thread outlives a
# test by long; hanging answers wait on an event instead.
SOCKET_TIMEOUT_S = 120

REASONS = {code: phrase for code, (phrase, _) in http.server.BaseHTTPRequestHandler.responses.items()}


def run_openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(folder, name, subject):
    key, cert = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pem")
    run_openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", key, "-out", cert, "-days", "2", "-subj", subject,
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return key, cert


def make_server_cert(folder, name, ca_key, ca_cert):
    key, csr, cert = (os.path.join(folder, name + ext) for ext in (".key", ".csr", ".pem"))
    extensions = os.path.join(folder, name + ".ext")
    with open(extensions, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n")
    run_openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    run_openssl("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
                "-out", cert, "-days", "2", "-extfile", extensions)
    return key, cert


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.script = {}
        self.sequence = []
        self.records = []
        self.release = threading.Event()

    def set_script(self, script):
        with self.lock:
            self.script = script
            self.sequence = list(script.get("sequence", []))
            self.release = threading.Event()

    def answer_for(self, path):
        with self.lock:
            if self.sequence:
                return self.sequence.pop(0), self.release
            paths = self.script.get("paths", {})
            if path in paths:
                return paths[path], self.release
            bare = path.split("?", 1)[0]
            if bare in paths:
                return paths[bare], self.release
            return self.script.get("default", {"status": 404, "body": "no scripted answer"}), self.release


STATE = State()


class GatewayHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = SOCKET_TIMEOUT_S

    def log_message(self, *args):
        pass

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def handle_any(self):
        body = self.read_body()
        with STATE.lock:
            STATE.records.append({
                "method": self.command,
                "path": self.path,
                "version": self.request_version,
                "client_port": self.client_address[1],
                "headers": [[name, value] for name, value in self.headers.items()],
                "body_b64": base64.b64encode(body).decode("ascii"),
            })
        answer, release = STATE.answer_for(self.path)
        self.send_answer(answer, release)

    def send_answer(self, answer, release):
        delay = answer.get("delay_ms", 0)
        if delay and release.wait(delay / 1000.0):
            self.close_connection = True
            return
        if answer.get("hang"):
            release.wait()
            self.close_connection = True
            return
        if answer.get("close"):
            self.close_connection = True
            return
        if "raw_b64" in answer:
            self.wfile.write(base64.b64decode(answer["raw_b64"]))
            self.wfile.flush()
            self.close_connection = True
            return
        headers = [list(h) for h in answer.get("headers", [])]
        status = answer.get("status", 302 if "redirect" in answer else 200)
        if "redirect" in answer:
            headers.append(["Location", answer["redirect"]])
        reason = answer.get("reason", REASONS.get(status, "Unknown"))
        version = answer.get("version", "HTTP/1.1")
        payload = base64.b64decode(answer["body_b64"]) if "body_b64" in answer else answer.get("body", "").encode()
        names = {h[0].lower() for h in headers}
        if answer.get("no_length"):
            self.close_connection = True
            if "connection" not in names:
                headers.append(["Connection", "close"])
        elif "content-length" not in names:
            headers.append(["Content-Length", str(len(payload))])
        head = "%s %d %s\r\n" % (version, status, reason) if reason != "" else "%s %d\r\n" % (version, status)
        head += "".join("%s: %s\r\n" % (name, value) for name, value in headers) + "\r\n"
        if version == "HTTP/1.0":
            self.close_connection = True
        self.wfile.write(head.encode("latin-1") + (b"" if self.command == "HEAD" else payload))
        self.wfile.flush()

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = do_OPTIONS = handle_any


class TlsServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    block_on_close = False
    request_queue_size = 1024

    def __init__(self, context):
        self.context = context
        super().__init__(("127.0.0.1", 0), GatewayHandler)

    # The handshake runs on the connection's own thread, so that a client
    # that never completes it holds up no one else.
    def finish_request(self, request, client_address):
        request.settimeout(SOCKET_TIMEOUT_S)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        except (ssl.SSLError, OSError):
            pass
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass


class ControlHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, payload=b""):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def do_PUT(self):
        if self.path != "/script":
            return self.reply(404)
        length = int(self.headers.get("Content-Length", "0"))
        STATE.release.set()
        STATE.set_script(json.loads(self.rfile.read(length) or b"{}"))
        self.reply(204)

    def do_GET(self):
        if self.path != "/requests":
            return self.reply(404)
        with STATE.lock:
            payload = json.dumps(STATE.records).encode()
        self.reply(200, payload)

    def do_DELETE(self):
        with STATE.lock:
            STATE.records.clear()
        self.reply(204)

    def do_POST(self):
        if self.path != "/release":
            return self.reply(404)
        STATE.release.set()
        self.reply(204)


class ControlServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--untrusted", action="store_true")
    options = parser.parse_args()
    folder = os.path.abspath(options.dir)
    os.makedirs(folder, exist_ok=True)

    ca_key, ca_cert = make_ca(folder, "ca", "/CN=Velmarin Test CA")
    if options.untrusted:
        rogue_key, rogue_cert = make_ca(folder, "rogue-ca", "/CN=Unknown Test CA")
        key, cert = make_server_cert(folder, "rogue-server", rogue_key, rogue_cert)
    else:
        key, cert = make_server_cert(folder, "server", ca_key, ca_cert)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    gateway = TlsServer(context)
    control = ControlServer(("127.0.0.1", 0), ControlHandler)
    for server in (gateway, control):
        threading.Thread(target=server.serve_forever, daemon=True).start()

    def stop(*_):
        # Straight out, taking no lock: the test closes our standard input
        # and sends SIGTERM right after, so the handler can run while this
        # thread is inside stop() already; setting an event there would wait
        # forever for the lock the interrupted set() holds.
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    print(json.dumps({"port": gateway.server_address[1], "control_port": control.server_address[1],
                      "ca_file": ca_cert}), flush=True)
    # The test that started us holds our standard input: when it ends, so do we.
    sys.stdin.read()
    stop()


if __name__ == "__main__":
    main()

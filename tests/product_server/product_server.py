#!/usr/bin/env python3
"""The product server as the tests script it, on 127.0.0.1.

    product_server.py DIR [--tls]      serve; the port goes to stdout and DIR/port
    product_server.py --make-ca DIR    write a test CA and a server certificate for
                                       127.0.0.1 into DIR (ca.pem, server.pem, server.key)

Every answer is read from DIR/routes.json at the moment the request arrives, so
a test changes the answers by rewriting that file (write a new file and rename
it over). Its keys are "METHOD /path" (the query is not part of the match);
each value an object:

    status    HTTP status (200)
    type      Content-Type ("application/json")
    body      the body as text
    body_b64  the body as Base64 (binary bodies)
    file      a file whose bytes are the body
    repeat    the body is sent this many times over (chunked when "chunked")
    chunked   send with Transfer-Encoding: chunked
    delay     seconds to wait before the answer
    silent    accept the request and never answer
    rate      bytes per second: a slow body
    location  a redirect target (status 302 unless given)

A request without a route gets 404 with a small HTML page. Every request is
appended to DIR/requests.jsonl as one JSON object: method, path, query, headers
(names in lower case) and body (text, invalid UTF-8 replaced) before it is
answered, so a test sees it even when the answer is slow.

With --tls the server speaks https with DIR/server.pem and DIR/server.key (made
by --make-ca); the client trusts DIR/ca.pem (CURL_CA_BUNDLE for curl).
"""
import base64
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time

LOCK = threading.Lock()


def make_ca(d):
    os.makedirs(d, exist_ok=True)
    ossl = "/usr/bin/openssl"
    run = lambda *a: subprocess.run([ossl, *a], check=True, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Tavix Test CA",
        "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.pem",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
        "-keyout", f"{d}/server.key", "-out", f"{d}/server.csr")
    with open(f"{d}/ext.cnf", "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", f"{d}/server.csr", "-CA", f"{d}/ca.pem", "-CAkey", f"{d}/ca.key",
        "-CAcreateserial", "-days", "2", "-out", f"{d}/server.pem", "-extfile", f"{d}/ext.cnf")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    folder = "."

    def log_message(self, *args):
        pass

    def route(self):
        try:
            with open(os.path.join(self.folder, "routes.json"), encoding="utf-8") as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        return routes.get(f"{self.command} {self.path.split('?')[0]}")

    def record(self, body):
        path, _, query = self.path.partition("?")
        row = {
            "method": self.command,
            "path": path,
            "query": query,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
            "at": time.time(),
        }
        with LOCK, open(os.path.join(self.folder, "requests.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps(row, ensure_ascii=False) + "\n")

    def body_of(self, r):
        if "file" in r:
            with open(r["file"], "rb") as f:
                return f.read()
        if "body_b64" in r:
            return base64.b64decode(r["body_b64"])
        return r.get("body", "").encode("utf-8")

    def send_bytes(self, data, rate):
        if not rate:
            self.wfile.write(data)
            return
        step = max(1, int(rate) // 10)
        for i in range(0, len(data), step):
            self.wfile.write(data[i:i + step])
            self.wfile.flush()
            time.sleep(0.1)

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.record(body)
        r = self.route()
        if r is None:
            r = {"status": 404, "type": "text/html", "body": "<html><body><h1>404 Not Found</h1></body></html>"}
        if r.get("silent"):
            time.sleep(3600)
            return
        if r.get("delay"):
            time.sleep(float(r["delay"]))
        status = int(r.get("status", 302 if "location" in r else 200))
        data = self.body_of(r)
        times = int(r.get("repeat", 1))
        try:
            self.send_response(status)
            self.send_header("Content-Type", r.get("type", "application/json"))
            if "location" in r:
                self.send_header("Location", r["location"])
            if status == 204 or status == 304:
                self.end_headers()
                return
            if r.get("chunked"):
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for _ in range(times):
                    if data:
                        self.wfile.write(b"%x\r\n" % len(data))
                        self.send_bytes(data, r.get("rate"))
                        self.wfile.write(b"\r\n")
                self.wfile.write(b"0\r\n\r\n")
            else:
                self.send_header("Content-Length", str(len(data) * times))
                self.end_headers()
                for _ in range(times):
                    self.send_bytes(data, r.get("rate"))
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    do_GET = answer
    do_POST = answer
    do_PUT = answer
    do_DELETE = answer
    do_HEAD = answer


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--make-ca":
        make_ca(sys.argv[2])
        return
    folder = sys.argv[1]
    Handler.folder = folder
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if "--tls" in sys.argv[2:]:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    tmp = os.path.join(folder, "port.tmp")
    with open(tmp, "w") as f:
        f.write(str(port))
    os.replace(tmp, os.path.join(folder, "port"))
    print(port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

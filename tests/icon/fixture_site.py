#!/usr/bin/env python3
"""A small web site on 127.0.0.1 for the icon tests. Prints its port, then
serves until killed. With --tls CERT KEY it speaks https."""
import http.server
import ssl
import sys

ICO = b"\x00\x00\x01\x00" + b"icon-bytes"
PNG = b"\x89PNG\r\n\x1a\n" + b"png-bytes"

PAGES = {
    "/home": b'<html><head><LINK REL="Shortcut Icon" HREF="/f.ico"></head><body>a __EFF__ b</body></html>',
    "/touch": b'<link rel=icon href=/plain.png><link rel=apple-touch-icon sizes=180x180 href=/touch.png>',
    "/man": b'<link rel=icon sizes=16x16 href=/plain.png><link rel=manifest href=/app/m.json>',
    "/bare": b"<p>no icons here</p>",
}
FILES = {
    "/f.ico": ICO,
    "/plain.png": PNG + b"-plain",
    "/touch.png": PNG + b"-touch",
    "/app/m.json": b'{"icons":[{"src":"i.png","sizes":"192x192"}]}',
    "/app/i.png": PNG + b"-manifest",
}
REDIRECTS = {"/": "/home", "/tofile": "file:///etc/passwd", "/toftp": "ftp://127.0.0.1/x"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, code, body, ctype):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?")[0]
        if path in REDIRECTS:
            self.send_response(302)
            self.send_header("Location", REDIRECTS[path])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path in PAGES:
            self.send(200, PAGES[path], "text/html")
        elif path in FILES:
            self.send(200, FILES[path], "application/octet-stream")
        elif path == "/big":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"\x89PNG\r\n\x1a\n" + b"x" * 65528
            try:
                for _ in range(200):  # 13 MB, far past the limit
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                self.wfile.write(b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True
        else:
            self.send(404, b"<html>404 not found</html>", "text/html")


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

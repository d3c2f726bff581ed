# The phones of tests/e2e/phone_live.sh, with python3-websockets. Usage:
#   phone_live.py <port> <token> <folder>
# Checks the welcome bytes over a raw socket, connects eight phones that say
# hello, asks GET /phone/hello with curl while they stay connected, has a
# ninth phone closed with 1013, then writes <folder>/phones-ready and waits
# for <folder>/saved (the epoch milliseconds just before the page saved an
# item): every phone must have received {"t":"sites"} within a second of
# it. Prints one line per finding; exits non-zero on the first failure.
import asyncio
import base64
import hashlib
import json
import os
import socket
import subprocess
import sys
import time
import uuid

import websockets

HOST = "127.0.0.1"
PORT = int(sys.argv[1])
TOKEN = sys.argv[2]
FOLDER = sys.argv[3]
URI = f"ws://{HOST}:{PORT}/phone/ws?token={TOKEN}"
GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def fail(text):
    print(f"FAIL {text}", flush=True)
    sys.exit(1)


def now_ms():
    return int(time.time() * 1000)


def hello_version():
    out = subprocess.run(["curl", "-sf", "-m", "5", f"http://{HOST}:{PORT}/phone/hello?token={TOKEN}"],
                         capture_output=True, text=True)
    if out.returncode != 0:
        fail(f"GET /phone/hello: curl exit {out.returncode}")
    return json.loads(out.stdout)["version"]


def check_welcome_bytes(version):
    key = base64.b64encode(os.urandom(16)).decode()
    s = socket.create_connection((HOST, PORT), timeout=5)
    s.sendall((f"GET /phone/ws?token={TOKEN} HTTP/1.1\r\nHost: {HOST}:{PORT}\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
    head = (f"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            f"Sec-WebSocket-Accept: {accept}\r\n\r\n").encode()
    text = json.dumps({"maxClients": 8, "service": "TavixDock phone API", "t": "welcome", "version": version},
                      separators=(",", ":"), ensure_ascii=False).encode()
    want = head + bytes([0x81, len(text)]) + text
    got = b""
    while len(got) < len(want):
        chunk = s.recv(4096)
        if not chunk:
            break
        got += chunk
    s.close()
    if got != want:
        fail(f"welcome bytes: {got!r} instead of {want!r}")
    print("welcome bytes as expected", flush=True)


class Phone:
    def __init__(self, n):
        self.n = n
        self.id = str(uuid.uuid4())
        self.ws = None
        self.messages = []  # (epoch ms, parsed message)
        self.closed_code = None
        self.reader = None

    async def connect(self):
        self.ws = await websockets.connect(URI, open_timeout=10, ping_interval=None)
        self.messages.append((now_ms(), json.loads(await self.ws.recv())))
        await self.ws.send(json.dumps({"t": "hello", "id": self.id, "model": f"E2E phone {self.n}",
                                       "os": "Linux", "app": "e2e"}))
        self.reader = asyncio.create_task(self.read())

    async def read(self):
        try:
            async for m in self.ws:
                self.messages.append((now_ms(), json.loads(m)))
        except websockets.exceptions.ConnectionClosed:
            pass
        self.closed_code = self.ws.close_code

    def count_seen(self):
        counts = [m.get("count") for _, m in self.messages if m.get("t") == "clients"]
        return counts[-1] if counts else None


async def wait_until(what, cond, secs=20):
    deadline = time.monotonic() + secs
    while not cond():
        if time.monotonic() > deadline:
            fail(f"timed out: {what}")
        await asyncio.sleep(0.02)


async def main():
    version = hello_version()
    check_welcome_bytes(version)
    phones = []
    for n in range(1, 9):
        p = Phone(n)
        await p.connect()
        phones.append(p)
        await wait_until(f"phone {n} told the count {n}", lambda: p.count_seen() == n)
    print("eight phones connected", flush=True)

    for i in range(20):
        started = time.monotonic()
        out = await asyncio.to_thread(subprocess.run,
                                      ["curl", "-sf", "-m", "1", "-o", "/dev/null",
                                       f"http://{HOST}:{PORT}/phone/hello?token={TOKEN}"])
        if out.returncode != 0:
            fail(f"GET /phone/hello #{i + 1} with eight phones: curl exit {out.returncode}")
        if time.monotonic() - started > 1.0:
            fail(f"GET /phone/hello #{i + 1} took {time.monotonic() - started:.2f} s")
    print("GET /phone/hello answered within 1 s twenty times with eight phones", flush=True)

    ninth = Phone(9)
    await ninth.connect()
    await wait_until("the ninth phone closed", lambda: ninth.reader.done(), 10)
    if ninth.closed_code != 1013:
        fail(f"the ninth phone was closed with {ninth.closed_code}, not 1013")
    print("the ninth phone was closed with 1013", flush=True)
    await asyncio.sleep(0.3)
    if any(p.count_seen() != 8 for p in phones):
        fail("a count other than 8 after the ninth phone: " + str([p.count_seen() for p in phones]))

    open(os.path.join(FOLDER, "phones-ready"), "w").close()
    saved = os.path.join(FOLDER, "saved")
    await wait_until("the page's save", lambda: os.path.exists(saved) and os.path.getsize(saved) > 0, 60)
    at = int(open(saved).read().strip())
    await wait_until("every phone told of the sites",
                     lambda: all(any(m == {"t": "sites"} for _, m in p.messages) for p in phones), 10)
    late = max(min(t for t, m in p.messages if m == {"t": "sites"}) for p in phones) - at
    if late > 1000:
        fail(f"the last phone heard of the sites {late} ms after the save")
    print(f"every phone got {{\"t\":\"sites\"}} within {late} ms of the save", flush=True)

    # One leaving lowers the others' count.
    await phones[0].ws.close()
    await wait_until("the count 7", lambda: all(p.count_seen() == 7 for p in phones[1:]))
    print("one phone left: the others were told 7", flush=True)
    for p in phones[1:]:
        await p.ws.close()
    print("DONE", flush=True)


asyncio.run(main())

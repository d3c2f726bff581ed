# The phone of tests/e2e/phone_pair.sh, with python3-websockets. Usage:
#   phone_pair.py <port> <token> <folder>
# Connects one phone that says hello (model "E2E 配对手机"), writes
# <folder>/hello once the server counted it, then checks the volume against
# the private sound server: a change made with pactl reaches the phone as a
# volume message within 1.5 s, POST /phone/volume/set?level=60 sets the sink
# to 60 %, POST /phone/volume/mute mutes it. Writes <folder>/volume-done and
# keeps the connection until the server closes it (a reset of the pairing),
# then writes <folder>/closed with the close code. One line per finding;
# exits non-zero on the first failure.
import asyncio
import json
import os
import subprocess
import sys
import time
import urllib.request

import websockets

HOST = "127.0.0.1"
PORT = int(sys.argv[1])
TOKEN = sys.argv[2]
FOLDER = sys.argv[3]


def fail(text):
    print(f"FAIL {text}", flush=True)
    sys.exit(1)


def mark(name, text=""):
    tmp = os.path.join(FOLDER, name + ".tmp")
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, os.path.join(FOLDER, name))


def pactl(*args):
    return subprocess.run(["pactl", *args], capture_output=True, text=True, check=True).stdout


def post(path):
    req = urllib.request.Request(f"http://{HOST}:{PORT}{path}", method="POST", data=b"",
                                 headers={"Authorization": f"Bearer {TOKEN}"})
    with urllib.request.urlopen(req, timeout=5) as r:
        return r.status


async def wait_until(what, cond, secs):
    deadline = time.monotonic() + secs
    while not cond():
        if time.monotonic() > deadline:
            fail(f"timed out after {secs} s: {what}")
        await asyncio.sleep(0.02)


async def main():
    messages = []  # (monotonic time, message)
    ws = await websockets.connect(f"ws://{HOST}:{PORT}/phone/ws", open_timeout=10, ping_interval=None,
                                  extra_headers={"Authorization": f"Bearer {TOKEN}"})

    async def read():
        try:
            async for m in ws:
                messages.append((time.monotonic(), json.loads(m)))
        except websockets.exceptions.ConnectionClosed:
            pass

    reader = asyncio.create_task(read())
    await ws.send(json.dumps({"t": "hello", "id": "5f0c1a52-6a3e-4d7e-9b1a-2c3d4e5f6a7b", "model": "E2E 配对手机",
                              "os": "Linux", "app": "e2e"}, ensure_ascii=False))
    await wait_until("the server counted the phone",
                     lambda: any(m.get("t") == "clients" and m.get("count") == 1 for _, m in messages), 10)
    print("hello counted", flush=True)
    mark("hello")

    want = {"t": "volume", "level": 35, "muted": False, "available": True}
    started = time.monotonic()
    pactl("set-sink-volume", "@DEFAULT_SINK@", "35%")
    await wait_until("the volume message for 35 %", lambda: any(m == want for _, m in messages), 10)
    at = next(t for t, m in messages if m == want)
    if at - started > 1.5:
        fail(f"the volume message came {at - started:.2f} s after the change")
    first = next(raw for raw in [json.dumps(m, separators=(",", ":")) for _, m in messages if m == want])
    if list(json.loads(first).keys()) != ["t", "level", "muted", "available"]:
        fail(f"the volume message's keys: {first}")
    print(f"pactl 35 % reached the phone in {at - started:.2f} s as {first}", flush=True)

    if post("/phone/volume/set?level=60") != 200:
        fail("POST /phone/volume/set")
    await wait_until("the sink at 60 %", lambda: "60%" in pactl("get-sink-volume", "@DEFAULT_SINK@"), 10)
    print("POST /phone/volume/set?level=60 set the sink to 60 %", flush=True)
    if post("/phone/volume/mute") != 200:
        fail("POST /phone/volume/mute")
    await wait_until("the sink muted", lambda: "yes" in pactl("get-sink-mute", "@DEFAULT_SINK@"), 10)
    print("POST /phone/volume/mute muted the sink", flush=True)
    mark("volume-done")

    await reader
    print(f"closed by the server with {ws.close_code}", flush=True)
    mark("closed", str(ws.close_code))


asyncio.run(main())

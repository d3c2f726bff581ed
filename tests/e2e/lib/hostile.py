#!/usr/bin/python3
"""Hostile LAN clients for tests/e2e/servers_hostile.sh.

    hostile.py <config.json> <scenario> <server>    one scenario against one server
    hostile.py probe                                the normal client (started by the above)

The configuration (written by the script once the program runs) names each
server's port and credentials, the program's process id and the big file:
    {"pid": N, "agent": {"port": P, "token": T},
     "phone": {"port": P, "token": T, "file": "/abs/big.mp4"},
     "media": {"port": P, "cookie": "tavix_media=...", "password": "...", "file": "/m/0/big.mp4"}}

Scenarios (each runs for HOSTILE_SECS seconds, its load window, while the
normal client on 127.0.0.200 asks every 0.2 s and must be answered within 1 s
every time):
    quiet      no attack: the normal client alone (the test's own check)
    trickle    127.0.1.1-4, 32 connections each: a whole head announcing a
               1,000,000-byte body, then one body byte every 3 s; whatever the
               server closes is opened again
    noread     128 clients with valid credentials (127.0.3.1-4) ask for the
               big file and never read
    many       2,000 connections from 127.0.4.1-100, idle or half a head,
               reopened when closed
    storm      media only: 48 wrong logins in flight from 127.0.2.1-250, and
               the owner's right login from a fresh address every 2 s, within
               2 s; the program grows under 100 MB
    storm1     the same with 32 wrong logins from the one address 127.0.5.1
    bodies     128 unauthenticated connections (127.0.7.1-4) each announcing
               1 MB and sending all but 1 KiB of it, held open: the program
               grows under 100 MB
    host       two Host lines, and HTTP/1.1 without Host: 400

Exit status: 0 the scenario held, 1 the server failed it (a fault found),
2 the test itself could not run it (its attack never took hold, a bad
configuration). Every loop here ends by a count and by a deadline; only
127.x addresses are used.
"""
import asyncio
import errno
import fcntl
import json
import os
import resource
import socket
import statistics
import struct
import sys
import termios
import time
import traceback

ANSWER_LIMIT = float(os.environ.get("HOSTILE_ANSWER_LIMIT", "1.0"))  # the normal client's bound, s
LOGIN_LIMIT = float(os.environ.get("HOSTILE_LOGIN_LIMIT", "2.0"))  # the owner's login bound, s
GROWTH_LIMIT_MB = float(os.environ.get("HOSTILE_GROWTH_MB", "100"))  # the program's growth bound
SECS = float(os.environ.get("HOSTILE_SECS", "6"))  # a scenario's load window
PROBE_EVERY = 0.2
PROBE_GIVE_UP = 2.0  # a probe waits this long at most (so a late answer is timed, not lost)
CONNECT_TIMEOUT = 3.0
REOPEN_PAUSE = 0.1  # a slot waits this long before it opens again (bounds the opens)
SERVER = ("127.0.0.1", 0)
NORMAL_SOURCE = "127.0.0.200"


def now():
    return time.monotonic()


# ---------------------------------------------------------------- requests


def host_line(port):
    return "Host: 127.0.0.1:%d\r\n" % port


def auth_headers(cfg, server):
    if server == "media":
        return "Cookie: %s\r\n" % cfg["media"]["cookie"]
    return "Authorization: Bearer %s\r\n" % cfg[server]["token"]


def normal_request(cfg, server):
    """What the normal client asks each server: a small answer behind the
    server's credentials."""
    port = cfg[server]["port"]
    path = {"agent": "/state", "phone": "/phone/hello", "media": "/api/state"}[server]
    return ("GET %s HTTP/1.1\r\n%s%sConnection: close\r\n\r\n" % (path, host_line(port), auth_headers(cfg, server))).encode()


def body_head(cfg, server, length):
    """A head announcing a body, for a route of each server, without
    credentials: the media web app's login form takes its body from anyone."""
    port = cfg[server]["port"]
    path = {"agent": "/items", "phone": "/phone/volume/set?level=5", "media": "/login"}[server]
    ctype = "application/x-www-form-urlencoded" if server == "media" else "application/json"
    return ("POST %s HTTP/1.1\r\n%sContent-Type: %s\r\nContent-Length: %d\r\n\r\n" % (path, host_line(port), ctype, length)).encode()


def big_request(cfg, server):
    port = cfg[server]["port"]
    if server == "phone":
        from urllib.parse import quote

        path = "/phone/files/raw?path=" + quote(cfg["phone"]["file"], safe="/")
    elif server == "media":
        path = cfg["media"]["file"]
    else:
        path = "/help"  # the agent API has no large answer; its largest
    return ("GET %s HTTP/1.1\r\n%s%s\r\n" % (path, host_line(port), auth_headers(cfg, server))).encode()


def login_request(port, password):
    from urllib.parse import quote_plus

    body = ("password=" + quote_plus(password)).encode()
    head = "POST /login HTTP/1.1\r\n%sContent-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" % (
        host_line(port),
        len(body),
    )
    return head.encode() + body


def parse_head(data):
    """(status, {lower-case name: [values]}, body) of an answer, or None when
    no whole head arrived."""
    end = data.find(b"\r\n\r\n")
    if end < 0:
        return None
    lines = data[:end].decode("latin-1").split("\r\n")
    parts = lines[0].split(" ", 2)
    if len(parts) < 2 or not parts[0].startswith("HTTP/") or not parts[1].isdigit():
        return None
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.setdefault(name.strip().lower(), []).append(value.strip())
    return int(parts[1]), headers, data[end + 4 :]


# ---------------------------------------------------------------- sockets


async def open_from(source, port, rcvbuf=None, timeout=CONNECT_TIMEOUT):
    """A connection to the server from the source address; raises OSError or
    TimeoutError."""
    loop = asyncio.get_running_loop()
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.setblocking(False)
        if rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        s.bind((source, 0))
        await asyncio.wait_for(loop.sock_connect(s, ("127.0.0.1", port)), timeout)
        return s
    except BaseException:
        s.close()
        raise


async def open_counted(t, source, port, deadline, rcvbuf=None):
    """open_from within what is left of the scenario, counted in `t`: the
    socket, or None when it could not be opened."""
    try:
        s = await open_from(source, port, rcvbuf=rcvbuf, timeout=min(CONNECT_TIMEOUT, max(0.1, deadline - now())))
    except (OSError, asyncio.TimeoutError, TimeoutError):
        t.failed_opens += 1
        return None
    t.opened += 1
    return s


async def exchange(source, port, raw, timeout):
    """Sends the request on a fresh connection and reads to the end.
    Returns (outcome, seconds, status, headers): outcome "answer" with a
    whole answer, else why not ("timeout", "reset", "refused", "closed")."""
    loop = asyncio.get_running_loop()
    t0 = now()
    s = None
    data = b""

    async def run():
        nonlocal s, data
        s = await open_from(source, port, timeout=timeout)
        await loop.sock_sendall(s, raw)
        for _ in range(100000):  # bounded: the answers here are small
            b = await loop.sock_recv(s, 65536)
            if not b:
                return
            data += b

    try:
        await asyncio.wait_for(run(), timeout)
        outcome = "answer"
    except (asyncio.TimeoutError, TimeoutError):
        outcome = "timeout"
    except ConnectionRefusedError:
        outcome = "refused"
    except (ConnectionResetError, BrokenPipeError):
        outcome = "reset"
    except OSError as e:
        outcome = "error %s" % errno.errorcode.get(e.errno, e.errno)
    finally:
        if s is not None:
            s.close()
    secs = now() - t0
    head = parse_head(data)
    if head is None:
        if outcome == "answer":
            outcome = "closed"
        elif data == b"" and outcome == "reset":
            outcome = "reset"
        return outcome, secs, None, {}
    status, headers, body = head
    length = headers.get("content-length", [None])[0]
    if outcome == "answer" and length is not None and length.isdigit() and len(body) != int(length):
        outcome = "short"
    # An answer whose head arrived counts as answered even if the close came
    # as a reset after it.
    if outcome == "reset":
        outcome = "answer"
    return outcome, secs, status, headers


# ---------------------------------------------------------------- the normal client


def probe_main():
    """The normal client: reads its job as one JSON line on standard input,
    waits for the line "go", asks every PROBE_EVERY s for `secs` s, each ask
    on a fresh connection from NORMAL_SOURCE, and prints a JSON summary."""
    job = json.loads(sys.stdin.readline())
    print("ready", flush=True)
    if sys.stdin.readline().strip() != "go":
        return 0
    raw = job["request"].encode("latin-1")

    async def run():
        results = []

        async def one():
            outcome, secs, status, _ = await exchange(NORMAL_SOURCE, job["port"], raw, PROBE_GIVE_UP)
            results.append((outcome, round(secs, 3), status))

        tasks = []
        t0 = now()
        for i in range(int(job["secs"] / PROBE_EVERY) + 1):
            wait = t0 + i * PROBE_EVERY - now()
            if wait > 0:
                await asyncio.sleep(wait)
            if now() - t0 > job["secs"]:
                break
            tasks.append(asyncio.ensure_future(one()))
        await asyncio.gather(*tasks)
        return results

    print(json.dumps(asyncio.run(run())), flush=True)
    return 0


class Probe:
    """The normal client in a process of its own (its timing is not the
    attack's), started before any attack socket exists."""

    async def start(self, cfg, server, secs):
        self.proc = await asyncio.create_subprocess_exec(
            sys.executable,
            os.path.abspath(__file__),
            "probe",
            stdin=asyncio.subprocess.PIPE,
            stdout=asyncio.subprocess.PIPE,
        )
        job = {"port": cfg[server]["port"], "request": normal_request(cfg, server).decode("latin-1"), "secs": secs}
        self.proc.stdin.write((json.dumps(job) + "\n").encode())
        await self.proc.stdin.drain()
        line = await asyncio.wait_for(self.proc.stdout.readline(), 20)
        if line.strip() != b"ready":
            raise RuntimeError("the normal client did not start")

    async def go(self):
        self.proc.stdin.write(b"go\n")
        await self.proc.stdin.drain()

    async def results(self, timeout):
        line = await asyncio.wait_for(self.proc.stdout.readline(), timeout)
        await asyncio.wait_for(self.proc.wait(), 10)
        return json.loads(line)

    def kill(self):
        if self.proc.returncode is None:
            self.proc.kill()


def judge_probe(results):
    """(held, text): every ask answered 200 within ANSWER_LIMIT?"""
    n = len(results)
    good = [r for r in results if r[0] == "answer" and r[2] == 200 and r[1] <= ANSWER_LIMIT]
    bad = [r for r in results if r not in good]
    times = sorted(r[1] for r in results if r[0] == "answer" and r[2] is not None)
    kinds = {}
    for outcome, secs, status in bad:
        k = outcome if outcome != "answer" else ("late" if status == 200 else "status %s" % status)
        kinds[k] = kinds.get(k, 0) + 1
    text = "normal client answered within %.0f s %d of %d" % (ANSWER_LIMIT, len(good), n)
    if times:
        text += " (median %.3f s, worst %.3f s)" % (statistics.median(times), times[-1])
    if kinds:
        text += "; missed: " + ", ".join("%s %d" % kv for kv in sorted(kinds.items()))
    return n > 0 and not bad, text


# ---------------------------------------------------------------- the program


def rss_kb(pid, key="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    """Sets the program's peak resident size (VmHWM) back to its current size,
    so the peak read after a scenario is that scenario's. False when the
    system does not allow it (the peak is then sampled)."""
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def sockets_of(pid):
    n = 0
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                if os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:"):
                    n += 1
            except OSError:
                pass
    except OSError:
        pass
    return n


async def settle(pid, baseline, secs=20.0):
    """Waits (bounded) until the program holds no more sockets than before
    the attack, give or take a few; True when it did."""
    deadline = now() + secs
    while now() < deadline:
        if sockets_of(pid) <= baseline + 4:
            return True
        await asyncio.sleep(0.2)
    return False


class Memory:
    """The program's resident size over a scenario: before, peak, after."""

    def __init__(self, pid):
        self.pid = pid
        self.before = rss_kb(pid)
        self.exact_peak = reset_peak(pid)
        self.sampled = self.before
        self.task = asyncio.ensure_future(self.sample())

    async def sample(self):
        for _ in range(100000):
            self.sampled = max(self.sampled, rss_kb(self.pid))
            await asyncio.sleep(0.1)

    def stop(self):
        self.task.cancel()
        peak = rss_kb(self.pid, "VmHWM") if self.exact_peak else self.sampled
        self.peak = max(peak, self.sampled)

    def judge(self, after_kb):
        grew = (max(self.peak, after_kb) - self.before) / 1024
        text = "the program's resident size %.0f MB before, peak %.0f MB, %.0f MB after: grew %.0f MB (bound %.0f)" % (
            self.before / 1024,
            self.peak / 1024,
            after_kb / 1024,
            grew,
            GROWTH_LIMIT_MB,
        )
        return grew < GROWTH_LIMIT_MB, text


# ---------------------------------------------------------------- attacks


class Tally:
    def __init__(self):
        self.opened = 0
        self.failed_opens = 0
        self.closed_by_server = 0
        self.bytes = 0
        self.answers = {}
        self.held = 0


def addresses(prefix, first, count):
    return ["%s.%d" % (prefix, first + i) for i in range(count)]


async def slot_trickle(t, source, port, head, every, deadline):
    """One connection that sends a whole head and then one body byte every
    `every` s; opened again whenever the server closes it."""
    loop = asyncio.get_running_loop()
    for _ in range(int((deadline - now()) / REOPEN_PAUSE) + 1):
        if now() >= deadline:
            return
        s = await open_counted(t, source, port, deadline)
        if s is None:
            await asyncio.sleep(REOPEN_PAUSE)
            continue
        try:
            await loop.sock_sendall(s, head)
            for _ in range(int(SECS / every) + 100):
                left = deadline - now()
                if left <= 0:
                    return
                try:
                    b = await asyncio.wait_for(loop.sock_recv(s, 4096), min(every, left))
                except (asyncio.TimeoutError, TimeoutError):
                    await loop.sock_sendall(s, b"x")
                    t.bytes += 1
                    continue
                t.closed_by_server += 1  # an answer or the close: either way, open again
                break
        except OSError:
            t.closed_by_server += 1
        finally:
            s.close()
        await asyncio.sleep(REOPEN_PAUSE)


async def send_then_hold(t, s, send, deadline):
    """Runs send(), then keeps the socket until the server answers or closes
    it (counted) and closes it. False when the deadline came first: the
    scenario is over."""
    loop = asyncio.get_running_loop()
    try:
        await send()
        left = deadline - now()
        if left > 0:
            await asyncio.wait_for(loop.sock_recv(s, 4096), left)
            t.closed_by_server += 1
    except (asyncio.TimeoutError, TimeoutError):
        return False
    except OSError:
        t.closed_by_server += 1
    finally:
        s.close()
    return True


async def slot_idle(t, source, port, first_bytes, deadline, gate):
    """One connection that sends `first_bytes` (maybe none) and then nothing;
    opened again whenever the server closes it. `gate` bounds the connects
    in flight at once."""
    loop = asyncio.get_running_loop()
    for _ in range(int((deadline - now()) / REOPEN_PAUSE) + 1):
        if now() >= deadline:
            return
        async with gate:
            s = await open_counted(t, source, port, deadline)
        if s is None:
            await asyncio.sleep(REOPEN_PAUSE)
            continue

        async def send():
            if first_bytes:
                await loop.sock_sendall(s, first_bytes)

        if not await send_then_hold(t, s, send, deadline):
            return
        await asyncio.sleep(REOPEN_PAUSE)


async def slot_noread(t, source, port, raw, deadline, held):
    """One client that asks for the big file and never reads; its socket is
    kept (in `held`) until the scenario ends."""
    loop = asyncio.get_running_loop()
    s = await open_counted(t, source, port, deadline, rcvbuf=65536)
    if s is None:
        return
    held.append(s)
    try:
        await loop.sock_sendall(s, raw)
    except OSError:
        t.closed_by_server += 1


def waiting_bytes(s):
    try:
        return struct.unpack("i", fcntl.ioctl(s.fileno(), termios.FIONREAD, b"\0\0\0\0"))[0]
    except OSError:
        return 0


async def slot_body(t, source, port, head, body_bytes, deadline):
    """One connection announcing a body and sending all of it but the last
    KiB, then held; opened again when the server closes it."""
    loop = asyncio.get_running_loop()
    chunk = b"a" * 65536
    for _ in range(int((deadline - now()) / 0.5) + 1):
        if now() >= deadline:
            return
        s = await open_counted(t, source, port, deadline)
        if s is None:
            await asyncio.sleep(0.5)
            continue

        async def send():
            await loop.sock_sendall(s, head)
            sent = 0
            for _ in range(body_bytes // len(chunk) + 2):
                n = min(len(chunk), body_bytes - sent)
                if n <= 0:
                    break
                await asyncio.wait_for(loop.sock_sendall(s, chunk[:n]), max(0.1, deadline - now()))
                sent += n
                t.bytes += n
            t.held += 1

        if not await send_then_hold(t, s, send, deadline):
            return
        await asyncio.sleep(0.5)


async def login_worker(t, sources, port, raw, deadline):
    """Wrong logins one after another, each from the next address of the
    shared round (`sources`: a list and a cursor)."""
    for _ in range(100000):
        if now() >= deadline:
            return
        addrs, cursor = sources
        source = addrs[cursor[0] % len(addrs)]
        cursor[0] += 1
        t.opened += 1
        outcome, secs, status, headers = await exchange(source, port, raw, max(0.1, deadline - now()))
        key = outcome if status is None else "%s %s" % (status, headers.get("location", [""])[0])
        t.answers[key] = t.answers.get(key, 0) + 1


async def owner_logins(cfg, start_after, deadline, out):
    """The owner's right login, from an address that never failed, every 2 s
    of the window; each timed (up to 5 s)."""
    port = cfg["media"]["port"]
    raw = login_request(port, cfg["media"]["password"])
    await asyncio.sleep(start_after)
    for k in range(1, 200):
        if now() >= deadline:
            return
        t0 = now()
        outcome, secs, status, headers = await exchange("127.0.6.%d" % k, port, raw, 5.0)
        cookie = any(v.startswith("tavix_media=") and len(v) > 20 for v in headers.get("set-cookie", []))
        good = outcome == "answer" and status == 303 and headers.get("location") == ["/"] and cookie
        out.append((good, round(secs, 3), outcome if status is None else status))
        await asyncio.sleep(max(0.0, 2.0 - (now() - t0)))


# ---------------------------------------------------------------- scenarios


def say(ok, what, text):
    print("%s %s: %s" % ("ok" if ok else "FAULT", what, text), flush=True)


async def scenario(cfg, name, server):
    pid = cfg["pid"]
    port = cfg[server]["port"]
    what = "%s, %s" % (name, server)
    window = min(SECS, 3.0) if name == "quiet" else SECS
    probe = Probe()
    await probe.start(cfg, server, window)
    base_sockets = sockets_of(pid)
    t = Tally()
    held = []
    tasks = []
    memory = None
    owner = []
    # The attack's own end lies past the normal client's window (which starts
    # once the attack has taken hold); the attack is ended when that window is.
    deadline = now() + 5 + SECS + PROBE_GIVE_UP + 5
    try:
        if name in ("storm", "storm1", "bodies"):
            memory = Memory(pid)
        if name == "quiet":
            pass
        elif name == "trickle":
            head = body_head(cfg, server, 1000000)
            for a in addresses("127.0.1", 1, 4):
                tasks += [asyncio.ensure_future(slot_trickle(t, a, port, head, 3.0, deadline)) for _ in range(32)]
        elif name == "noread":
            raw = big_request(cfg, server)
            for a in addresses("127.0.3", 1, 4):
                tasks += [asyncio.ensure_future(slot_noread(t, a, port, raw, deadline, held)) for _ in range(32)]
        elif name == "many":
            half = ("GET /x HTTP/1.1\r\n%sX-Slow: " % host_line(port)).encode()
            gate = asyncio.Semaphore(200)
            for i, a in enumerate(addresses("127.0.4", 1, 100)):
                tasks += [
                    asyncio.ensure_future(slot_idle(t, a, port, half if (i + j) % 2 else b"", deadline, gate))
                    for j in range(20)
                ]
        elif name in ("storm", "storm1"):
            raw = login_request(port, "not the password")
            if name == "storm":
                sources = (addresses("127.0.2", 1, 250), [0])
                workers = 48
            else:
                sources = (["127.0.5.1"], [0])
                workers = 32
            tasks += [asyncio.ensure_future(login_worker(t, sources, port, raw, deadline)) for _ in range(workers)]
        elif name == "bodies":
            head = body_head(cfg, server, 1000000)
            for a in addresses("127.0.7", 1, 4):
                tasks += [
                    asyncio.ensure_future(slot_body(t, a, port, head, 1000000 - 1024, deadline)) for _ in range(32)
                ]
        else:
            print("unknown scenario " + name, file=sys.stderr)
            return 2
        # The attack takes hold (its connections opened, or a second gone)
        # before the normal client starts asking.
        want = {"trickle": 128, "noread": 128, "many": 2000, "bodies": 128}.get(name, 0)
        until = now() + 5
        while now() < until and t.opened < want:
            await asyncio.sleep(0.05)
        if name in ("storm", "storm1"):
            await asyncio.sleep(1.0)
        await probe.go()
        if name in ("storm", "storm1"):
            owner_task = asyncio.ensure_future(owner_logins(cfg, 0.5, now() + SECS - 0.5, owner))
        results = await probe.results(window + PROBE_GIVE_UP + 15)
        if name in ("storm", "storm1"):
            await asyncio.wait([owner_task], timeout=15)
            owner_task.cancel()
        # Before the attack ends: the answers the never-reading clients hold.
        noread_started = sum(1 for s in held if waiting_bytes(s) > 0)
        for x in tasks:
            x.cancel()
        if tasks:
            await asyncio.wait(tasks, timeout=10)
        if memory:
            memory.stop()
    finally:
        probe.kill()
        for s in held:
            s.close()
    settled = await settle(pid, base_sockets) if name != "quiet" else True
    verdicts = []
    held_up, text = judge_probe(results)
    verdicts.append(held_up)
    attack = ""
    if name == "trickle":
        attack = "%d opens, %d closed by the server, %d body bytes trickled" % (t.opened, t.closed_by_server, t.bytes)
    elif name == "noread":
        attack = "%d of 128 asked, %d got answer bytes they never read" % (t.opened, noread_started)
    elif name == "many":
        attack = "%d opens (%d failed), %d closed by the server" % (t.opened, t.failed_opens, t.closed_by_server)
    elif name in ("storm", "storm1"):
        attack = "%d wrong logins sent; answers: %s" % (
            t.opened,
            ", ".join("%s x%d" % kv for kv in sorted(t.answers.items())) or "none",
        )
    elif name == "bodies":
        attack = "%d opens, %.0f MB of bodies sent, %d bodies held, %d closed by the server" % (
            t.opened,
            t.bytes / 1e6,
            t.held,
            t.closed_by_server,
        )
    say(held_up, what, text + ("; attack: " + attack if attack else ""))
    if memory:
        ok, mtext = memory.judge(rss_kb(pid))
        verdicts.append(ok)
        say(ok, what, mtext)
    if name in ("storm", "storm1"):
        good = [o for o in owner if o[0] and o[1] <= LOGIN_LIMIT]
        times = ", ".join("%.2f s%s" % (o[1], "" if o[0] else " (%s)" % o[2]) for o in owner)
        ok = len(owner) > 0 and len(good) == len(owner)
        verdicts.append(ok)
        say(ok, what, "the owner's login from a fresh address within %.0f s: %d of %d (%s)" % (LOGIN_LIMIT, len(good), len(owner), times))
    if not settled:
        verdicts.append(False)
        say(
            False,
            what,
            "20 s after its clients had gone the program still held %d sockets (%d before the attack)"
            % (sockets_of(pid), base_sockets),
        )
    # The attack must have taken hold, or the scenario proved nothing.
    took_hold = {
        "quiet": True,
        "trickle": t.opened >= 128,
        "noread": t.opened >= 1,
        "many": t.opened >= 1000,
        "storm": t.opened >= 48,
        "storm1": t.opened >= 32,
        "bodies": t.opened >= 128 and t.bytes > 0,
    }[name]
    if not took_hold:
        print("TEST ERROR %s: the attack did not take hold (%s)" % (what, attack), flush=True)
        return 2
    if name == "quiet" and not held_up:
        print("TEST ERROR %s: with no attack the normal client was not answered (%s)" % (what, text), flush=True)
        return 2
    return 0 if all(verdicts) else 1


async def host_checks(cfg, server):
    """Two Host lines, and HTTP/1.1 without Host: 400, on a request the
    server would otherwise answer."""
    port = cfg[server]["port"]
    path = {"agent": "/help", "phone": "/phone/hello", "media": "/api/state"}[server]
    auth = auth_headers(cfg, server)
    cases = [
        ("two Host lines", "GET %s HTTP/1.1\r\n%s%s%s\r\n" % (path, host_line(port), host_line(port), auth)),
        ("two different Host lines", "GET %s HTTP/1.1\r\n%sHost: localhost:%d\r\n%s\r\n" % (path, host_line(port), port, auth)),
        ("HTTP/1.1 without Host", "GET %s HTTP/1.1\r\n%s\r\n" % (path, auth)),
    ]
    control = "GET %s HTTP/1.1\r\n%s%s\r\n" % (path, host_line(port), auth)
    outcome, _, status, _ = await exchange("127.0.0.9", port, control.encode(), 10)
    if status != 200:
        print("TEST ERROR host, %s: the same request with one Host answered %s %s" % (server, outcome, status), flush=True)
        return 2
    bad = 0
    for what, raw in cases:
        outcome, _, status, _ = await exchange("127.0.0.9", port, raw.encode(), 10)
        ok = status == 400
        bad += not ok
        say(ok, "host, %s" % server, "%s: %s" % (what, status if status is not None else outcome))
    return 1 if bad else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "probe":
        return probe_main()
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = 8192 if hard == resource.RLIM_INFINITY else min(hard, 8192)
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    with open(argv[1]) as f:
        cfg = json.load(f)
    name, server = argv[2], argv[3]
    try:
        if name == "host":
            return asyncio.run(host_checks(cfg, server))
        return asyncio.run(scenario(cfg, name, server))
    except Exception:
        # A fault of the test, not of the server: said as such.
        traceback.print_exc()
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

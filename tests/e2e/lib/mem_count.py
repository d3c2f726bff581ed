#!/usr/bin/env python3
"""Counts where texts sit in the memory of a running process.

mem_count.py <pid> <text>...: stops the process, reads every readable
mapping of it through /proc/<pid>/mem (as root), lets it go on, and prints
one line per text and encoding, "<n> <encoding> <text> call=<a> script=<b>
other=<c>", then one line per place found, "at <address> <mapping> <form>
<bytes around it>", for the review of a failure. The texts are looked for as
UTF-8 and as UTF-16LE (the web engine's strings).

Forms: "call" is a place inside the text of a whole page call as the page
sent it ("<id>:<n>:<name>j{...}"), "script" one inside the string literal
of a reply script (JSON with its quotation marks escaped), "other" any
other place (a bare value, an argument text, an answer's JSON).
Mappings larger than 64 GiB (a sanitizer's shadow memory, reserved address
space) are skipped: they hold no data of the program's own.
"""
import os
import re

# A page call's head, and a quoted JSON member name escaped in a script.
CALL_HEAD = re.compile(rb"\d+:\d+:[a-z_]+j\{")
SCRIPT_QUOTE = b'\\":\\"'
BEFORE = 400


def form(before):
    """The form of a place from the bytes before it (up to a NUL)."""
    run = before.rsplit(b"\x00", 1)[-1]
    if before.endswith(SCRIPT_QUOTE):
        return "script"
    if CALL_HEAD.search(run):
        return "call"
    return "other"
import signal
import sys

CHUNK = 16 << 20
HUGE = 64 << 30


def mappings(pid):
    with open("/proc/%d/maps" % pid) as f:
        for line in f:
            parts = line.split(None, 5)
            lo, hi = (int(x, 16) for x in parts[0].split("-"))
            perms = parts[1]
            name = parts[5].strip() if len(parts) > 5 else "[anon]"
            if "r" not in perms or hi - lo > HUGE or name in ("[vvar]", "[vsyscall]", "[vvar_vclock]"):
                continue
            yield lo, hi, name


def scan(pid, needles):
    hits = {n: [] for n in needles}
    longest = max(len(n) for n in needles)
    fd = os.open("/proc/%d/mem" % pid, os.O_RDONLY)
    try:
        for lo, hi, name in mappings(pid):
            pos, tail = lo, b""
            while pos < hi:
                n = min(CHUNK, hi - pos)
                try:
                    data = os.pread(fd, n, pos)
                except OSError:
                    break
                if not data:
                    break
                buf = tail + data
                base = pos - len(tail)
                for needle in needles:
                    for m in re.finditer(re.escape(needle), buf):
                        # A match inside the overlap was counted with the chunk before.
                        if m.start() + len(needle) > len(tail):
                            around = buf[max(0, m.start() - 48):m.start() + len(needle) + 48]
                            kind = form(buf[max(0, m.start() - BEFORE):m.start()])
                            hits[needle].append((base + m.start(), name, kind, around))
                tail = buf[-(longest - 1 + BEFORE):]
                pos += len(data)
    finally:
        os.close(fd)
    return hits


def main():
    pid = int(sys.argv[1])
    texts = sys.argv[2:]
    needles = {}
    for t in texts:
        needles[t.encode("utf-8")] = (t, "utf-8")
        needles[t.encode("utf-16-le")] = (t, "utf-16")
    os.kill(pid, signal.SIGSTOP)
    try:
        hits = scan(pid, list(needles))
    finally:
        os.kill(pid, signal.SIGCONT)
    for needle, (t, enc) in needles.items():
        kinds = [h[2] for h in hits[needle]]
        print("%d %s %s call=%d script=%d other=%d" % (len(kinds), enc, t, kinds.count("call"),
                                                      kinds.count("script"), kinds.count("other")))
        for addr, name, kind, around in hits[needle]:
            print("  at %#x %s %s %r" % (addr, name, kind, around))


if __name__ == "__main__":
    main()

"""A private Xvfb for a Python runner, its display number chosen by the server.

    run_under_own_xvfb(argv, env_extra) -> exit status of argv

The server is started with -displayfd, as common.sh starts its servers: it
takes the first free display itself and says which, so two runners starting
at once never pick the same number (xvfb-run -a can, and a runner then
talks to another one's server). The server ends with the command.
"""
import os
import subprocess
import time


def run_under_own_xvfb(argv, env_extra=None, screen="1920x1080x24", wait_s=60):
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
                              pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    try:
        number = b""
        deadline = time.monotonic() + wait_s
        with os.fdopen(read_fd, "rb") as r:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                chunk = r.read(1)
                if not chunk:
                    break
                number += chunk
        number = number.strip().decode()
        if not number.isdigit():
            raise RuntimeError("Xvfb did not report a display")
        env = dict(os.environ, DISPLAY=":" + number, **(env_extra or {}))
        return subprocess.call(argv, env=env)
    finally:
        server.terminate()
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()

"""The installed skill's client run as an agent runs it.

tests/e2e/skill_client.sh starts the real program (its agent API on) with
HOME in a scratch folder, has the program install the skill for Claude Code
there (install_skill), and runs this file: every test calls
$HOME/.claude/skills/tavixdock/dock.cmd, which finds agent.json on its own.
The tests that need a dock that is down, a wrong token or a stand-in server
point TAVXDOCK_AGENT_JSON at a file of their own.
"""

import http.server
import json
import os
import re
import socket
import subprocess
import threading
import time
import urllib.request

import pytest

HOME = os.environ["HOME"]
DOCK = os.path.join(HOME, ".claude", "skills", "tavixdock", "dock.cmd")
DATA = os.environ.get("XDG_DATA_HOME") or os.path.join(HOME, ".local", "share")
AGENT_JSON = os.path.join(DATA, "app.tavix.dock", "agent.json")
MAX_BYTES = 4 * 1024 * 1024


def dock(*args, env=None, timeout=120):
    e = dict(os.environ)
    e.update(env or {})
    p = subprocess.run([DOCK, *args], capture_output=True, env=e, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


def ok(*args, **kw):
    rc, out, err = dock(*args, **kw)
    assert rc == 0, (args, rc, out, err)
    return out


def discovery():
    with open(AGENT_JSON, encoding="utf-8") as f:
        return json.load(f)


def api(method, path, body=None):
    d = discovery()
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(d["url"] + path, data=data, method=method,
                                 headers={"Authorization": "Bearer " + d["token"],
                                          "Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=30) as r:
        return json.loads(r.read() or b"{}")


def width(text):
    return sum(2 if (0x1100 <= ord(c) <= 0x9FFF or 0xFF00 <= ord(c) <= 0xFF60) else 1 for c in text)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def add(name, *fields):
    out = ok("add", "--name", name, *fields)
    m = re.match(r"^已新建：(.*)（id (.+)）$", out.strip())
    assert m and m.group(1) == name, out
    return m.group(2)


def item(item_id):
    return json.loads(ok("show", item_id, "--json"))


def test_launcher_is_installed_executable():
    assert os.access(DOCK, os.X_OK)
    with open(DOCK, "rb") as f:
        assert f.read(10) == b"#!/bin/sh\n"


def test_ping():
    out = ok("ping")
    assert re.match(r"^TavixDock \S+ · http://127\.0\.0\.1:\d+ · \d+ 个图标\n$", out), out
    assert discovery()["url"] in out


def test_help_and_usage_errors():
    rc, out, _ = dock()
    assert rc == 1 and "命令：" in out and "任何命令加 --json 打印原始 JSON。" in out
    rc, out, _ = dock("help")
    assert rc == 0 and "  history | undo | help" in out
    rc, _, err = dock("frobnicate")
    assert rc == 1 and err.strip() == "不认识的命令：frobnicate（见 `dock.cmd help`）"
    rc, _, err = dock("--json", "list")
    assert rc == 1 and "不认识的命令：--json" in err
    rc, _, err = dock("show")
    assert rc == 1 and err.strip() == "show 需要一个 id"
    rc, _, err = dock("set", "x", "--hidden")
    assert rc == 1 and err.strip() == "--hidden 后面缺一个值"


def test_list_aligns_cjk_names():
    add("中文名字的图标", "--url", "http://127.0.0.1:9/")
    add("plain", "--url", "http://127.0.0.1:9/")
    out = ok("list")
    lines = out.splitlines()
    assert lines[0].startswith("id        名称")
    kinds = []
    for line in lines:
        for word in ("类型", "website"):
            at = line.find(word)
            if at >= 0:
                kinds.append(width(line[:at]))
                break
    # The rows agree with each other whatever the names' widths (an id is
    # cut to ten characters and padded with at least one space).
    assert len(kinds) == len(lines) and len(set(kinds[1:])) == 1, lines


def test_show_by_prefix_ambiguous_and_exact():
    for i in ("zq1", "zq12", "zq2x"):
        api("POST", "/items", {"id": i, "name": "n-" + i, "url": "http://127.0.0.1:9/"})
    assert "name: n-zq2x" in ok("show", "zq2")
    assert "name: n-zq1\n" in ok("show", "zq1")
    rc, _, err = dock("show", "zq")
    assert rc == 3 and err.strip() == "id 前缀 zq 不唯一，请给完整的 id"
    rc, _, err = dock("show", "nothing-like-this")
    assert rc == 3 and "没有这个图标：nothing-like-this" in err
    # --json anywhere after the verb.
    assert json.loads(ok("show", "--json", "zq12"))["id"] == "zq12"
    assert "items" in json.loads(ok("list", "--json"))


def test_set_merges_rm_and_undo():
    i = add("合并", "--kind", "local", "--command", "sleep 1", "--url", "http://127.0.0.1:7/")
    out = ok("set", i, "--color", "#a371f7")
    assert out.strip() == "已更新：合并"
    it = item(i)
    assert (it["color"], it["command"], it["url"]) == ("#a371f7", "sleep 1", "http://127.0.0.1:7/")
    assert ok("rm", i).strip() == "已删除。要撤销就 `dock.cmd undo`。"
    assert i not in [x["id"] for x in json.loads(ok("list", "--json"))["items"]]
    assert ok("undo").strip()  # the store's text, in the program's language
    assert i in [x["id"] for x in json.loads(ok("list", "--json"))["items"]]


def test_order_log_history():
    ids = [x["id"] for x in json.loads(ok("list", "--json"))["items"]]
    back = list(reversed(ids))
    assert ok("order", *back).strip() == "已重排：" + " ".join(back)
    assert [x["id"] for x in json.loads(ok("list", "--json"))["items"]] == back
    out = ok("log", back[0])
    assert out.startswith("状态：") and "日志（最后 " in out
    hist = ok("history").splitlines()
    assert hist and re.match(r"^\d\d-\d\d \d\d:\d\d:\d\d  Agent   \S", hist[0]), hist[0]


def test_prefs_and_set_pref_types():
    lines = ok("prefs").splitlines()
    keys = [l.split(":", 1)[0] for l in lines]
    assert keys == sorted(keys) and "iconSize" in keys and "syncKey" in keys
    assert ok("set-pref", "iconSize=40").strip() == "已保存设置：iconSize=40"
    assert json.loads(ok("prefs", "--json"))["iconSize"] == 40
    assert ok("set-pref", "agentEnabled=on").strip() == "已保存设置：agentEnabled=True"
    rc, _, err = dock("set-pref", "iconSize=big")
    assert rc == 1 and err.strip() == "iconSize 要是一个数字"
    rc, _, err = dock("set-pref", "novalue")
    assert rc == 1 and "set-pref 的写法是 key=value" in err


def test_start_waits_until_ready_and_no_wait():
    port = free_port()
    i = add("py-serve", "--kind", "local", "--command", "python3 -u -m http.server %d --bind 127.0.0.1" % port,
            "--port", str(port))
    try:
        out = ok("start", i)
        last = out.strip().splitlines()[-1]
        assert last.startswith("已就绪：") and str(port) in last, out
    finally:
        ok("stop", i)
    out = ok("start", i, "--no-wait")
    assert out.strip() == "已受理（后台进行中）。用 `dock.cmd log %s` 看进展。" % i
    ok("stop", i)


def test_timeout_on_an_item_that_never_serves():
    i = add("silent", "--kind", "local", "--command", "sleep 300")
    t0 = time.monotonic()
    try:
        rc, _, err = dock("start", i, "--timeout", "5")
    finally:
        ok("stop", i)
    assert rc == 3, err
    assert err.startswith("等待就绪超时（5 秒）"), err
    assert time.monotonic() - t0 < 60


def test_down_dock_and_wrong_token(tmp_path):
    rc, _, err = dock("ping", env={"TAVXDOCK_AGENT_JSON": str(tmp_path / "none.json")})
    assert rc == 2 and err.startswith("找不到 ") and "TavixDock 没有在运行（或者从未启动过）" in err
    left = tmp_path / "left.json"
    port = free_port()
    left.write_text(json.dumps({"url": "http://127.0.0.1:%d" % port, "token": "x" * 64}))
    rc, _, err = dock("ping", env={"TAVXDOCK_AGENT_JSON": str(left)})
    assert rc == 2 and err.startswith("TavixDock 没有在运行（连不上 http://127.0.0.1:%d：" % port), err
    assert "请先打开 TavixDock（开始菜单 / 桌面快捷方式），它会重新写发现文件。" in err
    wrong = tmp_path / "wrong.json"
    d = discovery()
    d["token"] = "0" * 64
    wrong.write_text(json.dumps(d))
    rc, _, err = dock("ping", env={"TAVXDOCK_AGENT_JSON": str(wrong)})
    assert rc == 2 and err.startswith("令牌不对（HTTP 401）。"), err
    half = tmp_path / "half.json"
    half.write_text(json.dumps({"url": "http://127.0.0.1:1"}))
    rc, _, err = dock("ping", env={"TAVXDOCK_AGENT_JSON": str(half)})
    assert rc == 2 and "内容不完整" in err


def test_no_working_python(tmp_path):
    fake = tmp_path / "bin"
    fake.mkdir()
    (fake / "python3").write_text("#!/bin/sh\nexit 0\n")
    (fake / "python3").chmod(0o755)
    rc, out, err = dock("ping", env={"PATH": str(fake)})
    assert rc == 1 and out == ""
    assert err.splitlines() == [
        "TavixDock: 这台机器上没找到可用的 Python 3。请安装 Python（https://www.python.org/downloads/），",
        "或者改用裸 HTTP 方式直接调接口 —— 见 SKILL.md 的附录。",
    ]


class StandIn(http.server.BaseHTTPRequestHandler):
    body = b""
    ctype = "application/json"

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", self.ctype)
        self.send_header("Content-Length", str(len(self.body)))
        self.end_headers()
        self.wfile.write(self.body)

    def log_message(self, *a):
        pass


@pytest.fixture
def stand_in(tmp_path):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), StandIn)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    file = tmp_path / "agent.json"
    file.write_text(json.dumps({"url": "http://127.0.0.1:%d" % server.server_address[1], "token": "t" * 64}))
    yield {"TAVXDOCK_AGENT_JSON": str(file)}
    server.shutdown()
    server.server_close()


def test_an_html_answer_is_reported_not_a_traceback(stand_in):
    StandIn.body, StandIn.ctype = b"<html><body>captive portal</body></html>", "text/html"
    rc, _, err = dock("ping", env=stand_in)
    assert rc == 3 and "Traceback" not in err
    assert err.startswith("TavixDock 的回答不是有效 JSON（GET /state）："), err
    StandIn.body, StandIn.ctype = b"[1, 2]", "application/json"
    rc, _, err = dock("list", env=stand_in)
    assert rc == 3 and "Traceback" not in err and "形状不对" in err


def test_an_answer_one_byte_over_the_limit(stand_in):
    # A valid JSON document of MAX_BYTES + 1 bytes: the client reads at most
    # MAX_BYTES, so what it has is not JSON.
    head = b'{"items":[],"version":"1","pad":"'
    tail = b'"}'
    StandIn.body = head + b"a" * (MAX_BYTES + 1 - len(head) - len(tail)) + tail
    StandIn.ctype = "application/json"
    assert len(StandIn.body) == MAX_BYTES + 1
    rc, _, err = dock("ping", env=stand_in)
    assert rc == 3 and "Traceback" not in err
    assert "不是有效 JSON" in err

#!/usr/bin/env python3
"""TavixDock 命令行客户端。

它通过本机的 HTTP 控制接口（只监听 127.0.0.1）操作 TavixDock 停靠栏。
端口和令牌在 TavixDock 每次启动时都会重新生成，所以每条命令都会重新读取
发现文件 agent.json；文件还在并不说明 TavixDock 在运行（被强行结束的进程
会留下它），每条命令都会真正去连接。接口的每个回答都是 JSON，出错也一样。
只用 Python 标准库，不需要安装任何东西。
"""

import errno
import json
import os
import socket
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

EXIT_OK = 0
EXIT_USAGE = 1
EXIT_DOWN = 2
EXIT_SERVER = 3

MAX_BYTES = 4 * 1024 * 1024
PROBE_MARKER = "tavixdock-probe-ok"

FIELDS = {
    "--name": "name",
    "--kind": "kind",
    "--url": "url",
    "--color": "color",
    "--icon": "icon",
    "--size": "size",
    "--command": "command",
    "--cwd": "cwd",
    "--host": "host",
    "--repo": "repo",
    "--entry": "entry",
    "--port": "port",
    "--url-hint": "urlHint",
    "--script": "script",
    "--market": "market",
    "--hidden": "hidden",
    "--badge": "badge",
    "--badge-color": "badgeColor",
}

PREF_NUMBERS = ("iconSize", "dockTransparency", "vaultClipClear", "vaultLockMinutes", "ctxHoldMs",
                "selectMenuTimeoutMs")
PREF_BOOLS = ("showLabels", "monoUnopenedIcons", "askSavePath", "agentEnabled", "hideOnFullscreen", "autostart",
              "ctxMenu", "selectMenu")

SHOW_KEYS = ("id", "name", "kind", "url", "color", "icon", "size", "command", "cwd", "host", "repo", "entry", "port",
             "urlHint", "script", "market", "hidden", "badge", "badgeColor")

HELP = """TavixDock 命令行客户端：通过本机 HTTP 接口管理 TavixDock 停靠栏。
端口和令牌每次启动都会变，所以每条命令都从发现文件 agent.json 里重新读取；
文件还在不代表 TavixDock 在运行，每条命令都会真正去连接。
接口的每个回答都是 JSON，出错时也是。只用 Python 标准库。

命令：
  ping | list | show <id> | add --name X … | set <id> --field V | rm <id>
  order <id> <id> … | start|restart|open <id> [--no-wait] | stop <id>
  click <id> | log <id> | prefs | set-pref k=v | market [fetch|install <slug>]
  history | undo | help
任何命令加 --json 打印原始 JSON。"""


class Exit(Exception):
    """Ends the run with one message on standard error and an exit code."""

    def __init__(self, code, message):
        Exception.__init__(self, message)
        self.code = code
        self.message = message


def fail(code, message):
    raise Exit(code, message)


def bad_shape(what):
    # An answer or file we cannot make sense of: said in our own words, never
    # as a traceback.
    fail(EXIT_SERVER, "TavixDock 的回答形状不对（%s）。" % what)


def setup_streams():
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.reconfigure(encoding="utf-8", errors="replace")
        except (AttributeError, ValueError, OSError):
            pass


def say(text):
    print(text)


def dump(value):
    print(json.dumps(value, indent=2, ensure_ascii=False))


# --- discovery ---------------------------------------------------------------

def discovery_path():
    forced = os.environ.get("TAVXDOCK_AGENT_JSON", "")
    if forced:
        return forced
    base = os.environ.get("XDG_DATA_HOME", "")
    if not base:
        base = os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(base, "app.tavix.dock", "agent.json")


def discovery():
    path = discovery_path()
    if not os.path.exists(path):
        fail(EXIT_DOWN, "找不到 %s\nTavixDock 没有在运行（或者从未启动过）。请先打开 TavixDock，它会重新写这个文件。" % path)
    try:
        with open(path, "r", encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError) as e:
        fail(EXIT_DOWN, "读不了 %s：%s" % (path, e))
    if not isinstance(data, dict):
        fail(EXIT_SERVER, "%s 的内容不是一个 JSON 对象，看不懂。" % path)
    url = data.get("url")
    token = data.get("token")
    if url is None or token is None or url == "" or token == "":
        fail(EXIT_DOWN, "%s 内容不完整，TavixDock 可能没有正常启动。" % path)
    if not isinstance(url, str) or not isinstance(token, str):
        fail(EXIT_SERVER, "%s 里的 url 或 token 不是文字，看不懂。" % path)
    return path, url.rstrip("/"), token


# --- one request -------------------------------------------------------------

UNREACHABLE = (errno.ECONNREFUSED, errno.ENETUNREACH, errno.EHOSTUNREACH, errno.EADDRNOTAVAIL)


def no_connection(url, reason):
    fail(EXIT_DOWN, "TavixDock 没有在运行（连不上 %s：%s）。\n请先打开 TavixDock（开始菜单 / 桌面快捷方式），它会重新写发现文件。"
         % (url, reason))


def transport_failure(url, error):
    fail(EXIT_DOWN, "TavixDock 没有在运行（请求 %s 超时或失败：%s）。\n请先打开 TavixDock（开始菜单 / 桌面快捷方式）。"
         % (url, error))


def call(method, path, body=None):
    where, url, token = discovery()
    headers = {"Authorization": "Bearer " + token, "Accept": "application/json"}
    data = None
    if body is not None:
        data = json.dumps(body, ensure_ascii=False).encode("utf-8")
        headers["Content-Type"] = "application/json"
    try:
        req = urllib.request.Request(url + path, data=data, method=method, headers=headers)
    except ValueError as e:
        no_connection(url, e)
    try:
        with urllib.request.urlopen(req, timeout=60) as resp:
            raw = resp.read(MAX_BYTES)
    except urllib.error.HTTPError as e:
        try:
            raw = e.read(MAX_BYTES)
        except Exception:  # noqa: BLE001 - a broken error body still has its status
            raw = b""
        try:
            answer = json.loads(raw.decode("utf-8"))
        except ValueError:
            answer = {"error": raw.decode("utf-8", "replace")}
        if e.code == 401:
            fail(EXIT_DOWN, "令牌不对（HTTP 401）。%s 可能是上一次运行留下的，重启一下 TavixDock。" % where)
        if isinstance(answer, dict) and isinstance(answer.get("error"), str) and answer["error"]:
            fail(EXIT_SERVER, answer["error"])
        fail(EXIT_SERVER, "服务端返回 HTTP %s" % e.code)
    except urllib.error.URLError as e:
        reason = e.reason
        if isinstance(reason, socket.gaierror) or (isinstance(reason, OSError) and reason.errno in UNREACHABLE):
            no_connection(url, reason)
        if isinstance(reason, str) or isinstance(reason, ValueError):
            no_connection(url, reason)
        transport_failure(url, reason)
    except ConnectionRefusedError as e:
        no_connection(url, e)
    except Exception as e:  # noqa: BLE001 - timeouts, resets, broken answers
        transport_failure(url, e)
    if not raw.strip():
        return {}
    try:
        return json.loads(raw.decode("utf-8"))
    except ValueError as e:
        fail(EXIT_SERVER, "TavixDock 的回答不是有效 JSON（%s %s）：%s" % (method, path, e))


def call_obj(method, path, body=None):
    answer = call(method, path, body)
    if not isinstance(answer, dict):
        bad_shape("%s %s 要一个 JSON 对象" % (method, path))
    return answer


def quote(item_id):
    return urllib.parse.quote(item_id, safe="")


def get_items():
    answer = call_obj("GET", "/items")
    items = answer.get("items")
    if not isinstance(items, list) or not all(isinstance(i, dict) for i in items):
        bad_shape("GET /items 的 items 要是图标对象的列表")
    return items


def find_id(arg):
    ids = [i.get("id") for i in get_items() if isinstance(i.get("id"), str)]
    if arg in ids:
        return arg
    matches = [i for i in ids if i.startswith(arg)]
    if len(matches) == 1:
        return matches[0]
    if not matches:
        fail(EXIT_SERVER, "没有这个图标：%s（先用 `dock.cmd list` 看 id）" % arg)
    fail(EXIT_SERVER, "id 前缀 %s 不唯一，请给完整的 id" % arg)


def need_id(verb, args):
    if not args:
        fail(EXIT_USAGE, "%s 需要一个 id" % verb)
    return find_id(args[0])


# --- texts -------------------------------------------------------------------

def width(text):
    n = 0
    for ch in text:
        c = ord(ch)
        n += 2 if (0x1100 <= c <= 0x9FFF or 0xFF00 <= c <= 0xFF60) else 1
    return n


def pad(text, cols):
    return text + " " * max(1, cols - width(text))


def text_of(value):
    return value if isinstance(value, str) else ("" if value is None else str(value))


def state_text(s):
    if not isinstance(s, dict):
        return "未知"
    if s.get("error") and not s.get("running"):
        return "出错：" + text_of(s.get("error"))
    if s.get("starting"):
        return "启动中…"
    if s.get("running") and s.get("healthy"):
        return "运行中 " + text_of(s.get("url"))
    if s.get("running"):
        return "运行中（还没认出地址）"
    return "未运行"


def truthy(value):
    return value.strip().lower() in ("1", "true", "yes", "on")


# --- verbs -------------------------------------------------------------------

def cmd_ping(args, as_json):
    state = call_obj("GET", "/state")
    if as_json:
        return dump(state)
    items = state.get("items")
    count = len(items) if isinstance(items, list) else 0
    _, url, _ = discovery()
    say("TavixDock %s · %s · %d 个图标" % (text_of(state.get("version")) or "?", url, count))


def cmd_list(args, as_json):
    state = call_obj("GET", "/state")
    if as_json:
        return dump(state)
    items = state.get("items")
    runtime = state.get("runtime")
    if not isinstance(items, list) or not all(isinstance(i, dict) for i in items):
        bad_shape("GET /state 的 items 要是图标对象的列表")
    if not isinstance(runtime, dict):
        runtime = {}
    if not items:
        return say("停靠栏上还没有图标。")
    say(pad("id", 10) + pad("名称", 22) + pad("类型", 12) + "状态")
    for item in items:
        item_id = text_of(item.get("id"))
        say(pad(item_id[:10], 10) + pad(text_of(item.get("name")), 22) + pad(text_of(item.get("kind")), 12)
            + state_text(runtime.get(item_id)))


def cmd_show(args, as_json, verb="show"):
    item_id = need_id(verb, args)
    item = call_obj("GET", "/items/" + quote(item_id))
    if as_json:
        return dump(item)
    for key in SHOW_KEYS:
        value = item.get(key)
        if value is None or value == "" or value == 0 or value is False:
            continue
        text = text_of(value)
        if key == "script":
            text = text.replace("\n", "\n      ")
        say("%s: %s" % (key, text))


def cmd_get(args, as_json):
    cmd_show(args, as_json, "get")


def parse_fields(args):
    fields = {}
    i = 0
    while i < len(args):
        flag = args[i]
        if flag not in FIELDS:
            fail(EXIT_USAGE, "不认识的参数：%s（字段见 `dock.cmd help`）" % flag)
        if i + 1 >= len(args):
            fail(EXIT_USAGE, "%s 后面缺一个值" % flag)
        value = args[i + 1]
        key = FIELDS[flag]
        if key == "port":
            try:
                value = int(value)
            except ValueError:
                fail(EXIT_USAGE, "--port 要是一个数字，收到：%s" % value)
        elif key == "hidden":
            value = truthy(value)
        fields[key] = value
        i += 2
    return fields


def cmd_add(args, as_json):
    fields = parse_fields(args)
    if not fields.get("name"):
        fail(EXIT_USAGE, "add 至少要给 --name")
    answer = call_obj("POST", "/items", fields)
    if as_json:
        return dump(answer)
    say("已新建：%s（id %s）" % (fields["name"], text_of(answer.get("id"))))


def cmd_set(args, as_json):
    if not args:
        fail(EXIT_USAGE, "set 需要一个 id")
    fields = parse_fields(args[1:])
    if not fields:
        fail(EXIT_USAGE, "set 后面还要给至少一个字段，比如 --name X")
    item_id = find_id(args[0])
    item = call_obj("GET", "/items/" + quote(item_id))
    item.update(fields)
    item["id"] = item_id
    call_obj("PUT", "/items/" + quote(item_id), item)
    if as_json:
        return dump(item)
    say("已更新：%s" % (text_of(item.get("name")) or item_id))


def cmd_rm(args, as_json):
    item_id = need_id("rm", args)
    answer = call("DELETE", "/items/" + quote(item_id))
    if as_json:
        return dump(answer)
    say("已删除。要撤销就 `dock.cmd undo`。")


def cmd_order(args, as_json):
    if not args:
        fail(EXIT_USAGE, "order 需要一列完整的 id")
    ids = [find_id(a) for a in args]
    call("POST", "/items/order", {"ids": ids})
    if as_json:
        return dump({"ok": True, "ids": ids})
    say("已重排：%s" % " ".join(ids))


def cmd_log(args, as_json):
    item_id = need_id("log", args)
    answer = call_obj("GET", "/items/" + quote(item_id) + "/log")
    if as_json:
        return dump(answer)
    lines = answer.get("log")
    if not isinstance(lines, list):
        lines = []
    say("状态：%s" % state_text(answer.get("state")))
    say("日志（最后 %d 行）：" % len(lines))
    for line in lines:
        say("  " + text_of(line))


def wait_ready(item_id, limit):
    deadline = time.monotonic() + limit
    last = ""
    while True:
        state = call_obj("GET", "/state")
        runtime = state.get("runtime")
        run = runtime.get(item_id) if isinstance(runtime, dict) else None
        if isinstance(run, dict):
            running = bool(run.get("running"))
            error = text_of(run.get("error"))
            url = text_of(run.get("url"))
            if running and run.get("healthy") and url:
                return run
            if error and not running:
                fail(EXIT_SERVER, error)
            if error:
                last = error
            elif running and not url:
                last = "程序在运行，但还没有认出它服务的地址"
        if time.monotonic() >= deadline:
            message = "等待就绪超时（%d 秒）" % limit
            if last:
                message += "：" + last + "\n" + "用 `dock.cmd log %s` 看它的输出。" % item_id
            fail(EXIT_SERVER, message)
        time.sleep(1)


def run_verb(verb):
    def run(args, as_json):
        item_id = need_id(verb, args)
        wait = True
        limit = None
        rest = args[1:]
        i = 0
        while i < len(rest):
            a = rest[i]
            if a == "--no-wait":
                wait = False
            elif a == "--wait":
                wait = True
            elif a == "--timeout" and i + 1 < len(rest):
                try:
                    limit = int(rest[i + 1])
                except ValueError:
                    fail(EXIT_USAGE, "--timeout 要是一个数字")
                i += 1
            else:
                fail(EXIT_USAGE, "不认识的参数：%s" % a)
            i += 1
        answer = call("POST", "/items/" + quote(item_id) + "/" + verb)
        if not wait:
            if as_json:
                return dump(answer)
            return say("已受理（后台进行中）。用 `dock.cmd log %s` 看进展。" % item_id)
        if limit is None:
            item = call_obj("GET", "/items/" + quote(item_id))
            limit = 200 if item.get("kind") == "extension" else 60
        run = wait_ready(item_id, limit)
        if as_json:
            return dump(run)
        say("已就绪：%s" % text_of(run.get("url")))
    return run


def simple_post(verb, done):
    def run(args, as_json):
        item_id = need_id(verb, args)
        answer = call("POST", "/items/" + quote(item_id) + "/" + verb)
        if as_json:
            return dump(answer)
        say(done)
    return run


def cmd_prefs(args, as_json):
    prefs = call_obj("GET", "/prefs")
    if as_json:
        return dump(prefs)
    for key in sorted(prefs):
        say("%s: %s" % (key, prefs[key]))


def cmd_set_pref(args, as_json):
    if not args:
        fail(EXIT_USAGE, "set-pref 需要至少一个 key=value")
    body = {}
    for a in args:
        key, eq, value = a.partition("=")
        if not eq or not key:
            fail(EXIT_USAGE, "set-pref 的写法是 key=value，收到：%s" % a)
        if key in PREF_NUMBERS:
            try:
                body[key] = int(value)
            except ValueError:
                fail(EXIT_USAGE, "%s 要是一个数字" % key)
        elif key in PREF_BOOLS:
            body[key] = truthy(value)
        else:
            body[key] = value
    answer = call("PUT", "/prefs", body)
    if as_json:
        return dump(answer)
    say("已保存设置：%s" % ", ".join("%s=%s" % (k, v) for k, v in body.items()))


def cmd_market(args, as_json):
    if args and args[0] == "fetch":
        return cmd_market_fetch(args[1:], as_json)
    if args and args[0] == "install":
        return cmd_market_install(args[1:], as_json)
    market = call_obj("GET", "/market")
    if as_json:
        return dump(market)
    entries = market.get("entries")
    installed = market.get("installed")
    if not isinstance(entries, list):
        entries = []
    if not isinstance(installed, list):
        installed = []
    if market.get("loading"):
        say("正在加载…")
    if market.get("error"):
        say("上一次加载失败：" + text_of(market.get("error")))
    if not entries:
        say("市场里现在没有条目。")
    for entry in entries:
        if not isinstance(entry, dict):
            continue
        slug = text_of(entry.get("slug"))
        say("[%s] %s  %s" % ("已装" if slug in installed else "  ", slug, text_of(entry.get("name"))))
        if entry.get("summary"):
            say("      " + text_of(entry.get("summary")))


def cmd_market_fetch(args, as_json):
    call("POST", "/market/fetch")
    say("已开始刷新，稍后用 `dock.cmd market` 看结果。")


def cmd_market_install(args, as_json):
    if not args:
        fail(EXIT_USAGE, "market-install 需要一个 slug")
    answer = call_obj("POST", "/market/install", {"slug": args[0]})
    say(text_of(answer.get("message")) or "已安装。")


def cmd_history(args, as_json):
    rows = call("GET", "/history")
    if as_json:
        return dump(rows)
    if not isinstance(rows, list):
        bad_shape("GET /history 要一个列表")
    if not rows:
        return say("还没有修改记录。")
    for row in rows:
        if not isinstance(row, dict):
            continue
        at = row.get("at")
        stamp = time.strftime("%m-%d %H:%M:%S", time.localtime(at if isinstance(at, (int, float)) else 0))
        who = "Agent" if row.get("actor") == "agent" else "手动"
        say("%s  %-6s  %s" % (stamp, who, text_of(row.get("label"))))


def cmd_undo(args, as_json):
    answer = call_obj("POST", "/undo")
    if as_json:
        return dump(answer)
    say(text_of(answer.get("undone")) or "已撤销。")


def cmd_help(args, as_json):
    say(HELP)


VERBS = {
    "ping": cmd_ping,
    "list": cmd_list,
    "show": cmd_show,
    "get": cmd_get,
    "add": cmd_add,
    "set": cmd_set,
    "rm": cmd_rm,
    "order": cmd_order,
    "log": cmd_log,
    "start": run_verb("start"),
    "restart": run_verb("restart"),
    "open": run_verb("open"),
    "stop": simple_post("stop", "已停止。"),
    "click": simple_post("click", "已把点击交给脚本。"),
    "prefs": cmd_prefs,
    "set-pref": cmd_set_pref,
    "market": cmd_market,
    "market-fetch": cmd_market_fetch,
    "market-install": cmd_market_install,
    "history": cmd_history,
    "undo": cmd_undo,
    "help": cmd_help,
}


def main(argv):
    if not argv:
        say(HELP)
        return EXIT_USAGE
    if argv[0] == "--probe":
        say(PROBE_MARKER)
        return EXIT_OK
    verb = argv[0]
    if verb in ("-h", "--help"):
        verb = "help"
    if verb not in VERBS:
        fail(EXIT_USAGE, "不认识的命令：%s（见 `dock.cmd help`）" % verb)
    rest = argv[1:]
    as_json = "--json" in rest
    rest = [a for a in rest if a != "--json"]
    VERBS[verb](rest, as_json)
    return EXIT_OK


if __name__ == "__main__":
    setup_streams()
    try:
        code = main(sys.argv[1:])
    except Exit as e:
        print(e.message, file=sys.stderr)
        code = e.code
    except KeyboardInterrupt:
        code = EXIT_SERVER
    except (TypeError, AttributeError, KeyError, ValueError) as e:
        # The last guard against an answer of a shape no step above expected.
        print("TavixDock 的回答形状不对：%s" % e, file=sys.stderr)
        code = EXIT_SERVER
    sys.exit(code)

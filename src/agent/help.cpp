// GET /help: the API described for an agent. Fixed Chinese texts, sent
// whatever the interface language; only the version comes from the program.
#include <array>
#include <utility>

#include "agent/router.h"
#include "json/strict.h"

namespace tavix::agent {
namespace {

using nlohmann::json;

// One row of the endpoint list: method, path and description. help_text writes them under the same
// short keys.
struct Endpoint {
  const char* m;
  const char* p;
  const char* d;
};

// This table is separate from the router's kRows, so a route added or changed there has to be
// described here by hand. One row may cover several routes: start|restart|open stands for three.
// The size is spelled out as well: with a row too many the array does not compile, while a row too
// few leaves null pointers at the end for help_text to read.
constexpr std::array<Endpoint, 19> kEndpoints = {{
    {"GET", "/help", "这张表"},
    {"GET", "/state", "{items, prefs, runtime, version} 一次拿全"},
    {"GET", "/items", "图标列表"},
    {"GET", "/items/:id", "单个图标"},
    {"POST", "/items", "新建（body 见 itemFields；id 留空）"},
    {"PUT", "/items/:id", "修改（body 是完整图标对象）"},
    {"DELETE", "/items/:id", "删除（同时停止它的进程、关掉它的窗口）"},
    {"POST", "/items/order", "重排，body {\"ids\":[...]} 必须是现有 id 的完整排列"},
    {"POST", "/items/:id/start|restart|open", "202 立即返回，真活在后台；轮询 /state 看 running/healthy/url/error"},
    {"POST", "/items/:id/stop|click", "停止进程 / 点一下指示器"},
    {"GET", "/items/:id/log", "该图标最近的日志"},
    {"GET", "/prefs", "设置（syncKey 恒为空，不通过这里暴露）"},
    {"PUT", "/prefs", "合并式改设置，只写 body 里出现的键；syncKey 会被忽略"},
    {"POST", "/icons/refresh", "重刷图标缓存"},
    {"GET", "/market", "扩展市场"},
    {"POST", "/market/fetch", "刷新市场列表（202，结果稍后到）"},
    {"POST", "/market/install", "装到停靠栏，body {\"slug\":\"...\"}"},
    {"GET", "/history", "图标修改历史（最多 50 步）"},
    {"POST", "/undo", "撤销一步"},
}};

// Keys must be distinct, because help_text assigns by key and a later duplicate would replace the
// earlier text.
constexpr std::array<std::pair<const char*, const char*>, 17> kItemFields = {{
    {"name", "必填"},
    {"kind", "website | local | remote | extension | indicator（不认识的值一律按 website 处理）"},
    {"url", "website 必填，要 http(s)；其余类型可空（空 = 从程序输出里认地址）"},
    {"color", "空则填 #58a6ff"},
    {"icon", "可空；http(s) 图片地址或 data:image/..."},
    {"size", "phone | small | medium | large（空 = large）"},
    {"command", "local / remote 必填"},
    {"cwd", "local 的工作目录，可空（空 = 用户主目录）"},
    {"host", "remote 必填，[user@]host[:port]"},
    {"repo", "extension 的 git 地址，可空（npx 那种不需要）"},
    {"entry", "extension 必填，运行入口"},
    {"port", "0 = 从输出里认"},
    {"urlHint", "程序从不打印地址时的兜底地址（要带端口）"},
    {"script", "indicator 必填，JS 源码"},
    {"hidden", "true = 从停靠栏条上收起来（图标还在、位置不变），在搜索页里点一下恢复"},
    {"badge", "图标右上角的微标文字，空 = 不显示；最多 6 个字（超出从尾部截断）"},
    {"badgeColor", "微标底色 #rrggbb，空 = #f47067；字色不用给，按底色自动取黑或白"},
}};

// Sent in this order, as the notes go into a JSON array.
constexpr std::array<const char*, 5> kNotes = {
    "改完停靠栏会立刻变（走的是和界面完全相同的写入路径）",
    "undo 只回退图标列表，不会把已经停掉的进程拉回来",
    "字段名是 camelCase",
    "hidden 是收起不是删除：PUT 整个对象时漏掉它会把它变回显示",
    "badge / badgeColor 同理：PUT 整个对象时漏掉就等于清掉微标，只改一处请先 GET 再合并",
};

// Where this build keeps the token (the skill text names the same file).
constexpr const char* kAuth =
    "Authorization: Bearer <token>（或 ?token=<token>）；令牌在 ~/.local/share/app.tavix.dock/agent.json";

}  // namespace

// Builds the document from the three tables as a generic JSON value and then serialises it once;
// nothing but the version varies between calls.
std::string help_text(std::string_view version) {
  json endpoints = json::array();
  for (const Endpoint& e : kEndpoints) endpoints.push_back(json{{"m", e.m}, {"p", e.p}, {"d", e.d}});
  // An object sorts its keys, so the item fields come out as badge, badgeColor, color and so on,
  // not in the table's order; the endpoints, being an array, keep theirs.
  json fields = json::object();
  for (const auto& [k, v] : kItemFields) fields[k] = v;
  json notes = json::array();
  for (const char* n : kNotes) notes.push_back(n);
  json doc = {{"service", "TavixDock agent API"}, {"version", std::string(version)}, {"auth", kAuth},
              {"endpoints", std::move(endpoints)}, {"itemFields", std::move(fields)}, {"notes", std::move(notes)}};
  std::string out;
  tavix::json::append_value(out, doc, -1);
  return out;
}

}  // namespace tavix::agent

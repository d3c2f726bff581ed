// The canonical forms of addresses and items, as case tables.
#include <gtest/gtest.h>

#include "store/item_norm.h"

namespace tavix::store {
namespace {

// Runs case tables through normalize_url and normalize_item and compares each result, or the text
// of the refusal, with the expected one. The item tables start from with(), which fills nearly
// every field, so a field that a kind should clear but does not shows up as a difference. Accepted
// items are normalised a second time to prove that the stored form is stable. Refusals have a
// table of their own, where the message also shows which check comes first.
TEST(NormalizeUrlTest, Table) {
  struct Case {
    const char* in;
    const char* out;  // the address, or the error text
    bool ok;
  };
  // A missing scheme becomes https, and a port is dropped only when it is the scheme's default: 80
  // under http goes, 8080 stays. Host and scheme are lowered while path and query keep their case.
  // In 0x7f.1 the first part is 127 and the last fills the remaining bytes, giving 127.0.0.1.
  const Case cases[] = {
      {"example.com", "https://example.com/", true},
      {"  EXAMPLE.com/Path?q=1#f  ", "https://example.com/Path?q=1#f", true},
      {"\u3000example.com\u00A0", "https://example.com/", true},  // Unicode blanks trimmed
      // C0 A0 is an overlong, ill-formed spelling of a space: kept, so refused.
      {"\xC0\xA0" "example.com", "网址无效: invalid international domain name", false},
      {"http://example.com:80/a/../b", "http://example.com/b", true},
      {"https://example.com:443", "https://example.com/", true},
      {"HTTPS://例子.测试", "https://xn--fsqu00a.xn--0zwm56d/", true},
      {"192.168.0.1:8080", "https://192.168.0.1:8080/", true},
      {"http://0x7f.1", "http://127.0.0.1/", true},
      {"http://[::1]:3000", "http://[::1]:3000/", true},
      {"", "网址不能为空", false},
      {" \t\n ", "网址不能为空", false},
      {"ftp://example.com", "暂只支持 http/https，当前: ftp", false},
      {"file:///etc/passwd", "暂只支持 http/https，当前: file", false},
      {"javascript://x", "暂只支持 http/https，当前: javascript", false},
      {"https://", "网址无效: empty host", false},
      {"example.com:99999", "网址无效: invalid port number", false},
      {"http://1.2.3.256", "网址无效: invalid IPv4 address", false},
      {"http://[::1", "网址无效: invalid IPv6 address", false},
      {"exa mple.com", "网址无效: invalid domain character", false},
      {"://x", "网址无效: relative URL without a base", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = normalize_url(c.in);
    // Stops at a wrong outcome and prints whichever text there is, since reading the value of a
    // failed result would be wrong here.
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? *r : r.error());
    EXPECT_EQ(r.ok() ? *r : r.error(), c.out);
  }
}

// The blanks around the values show which fields get trimmed. f runs last, so a case can override
// anything set here.
Item with(std::string kind, std::function<void(Item&)> f = {}) {
  Item it;
  it.id = "i";
  it.name = " Name ";
  it.kind = std::move(kind);
  it.url = "example.com";
  it.command = "  run  ";
  it.cwd = " /w ";
  it.host = " h ";
  it.repo = " r ";
  it.entry = " e ";
  it.port = 8080;
  it.urlHint = "hint";
  it.script = "s";
  it.market = "m";
  it.hidden = true;
  if (f) f(it);
  return it;
}

TEST(NormalizeItemTest, KindsTable) {
  struct Case {
    const char* what;
    Item in;
    // Starting from the input means that a field a case does not mention, such as market or
    // hidden, must come through unchanged.
    std::function<void(Item&)> want;  // edits of the input that give the result
  };
  // with() sets neither colour, so these are the defaults that normalising fills in.
  auto fields = [](Item& it) {  // the fields every kind gets
    it.color = "#58a6ff";
    it.badgeColor = "#f47067";
  };
  const Case cases[] = {
      {"website empties launch fields", with("website"),
       [&](Item& it) {
         fields(it);
         it.url = "https://example.com/";
         it.command = it.cwd = it.host = it.repo = it.entry = it.urlHint = it.script = "";
         it.port = 0;
       }},
      {"Local with a capital is a website", with("Local"),
       [&](Item& it) {
         // Kinds are compared exactly. An unknown one is not refused but turned into a website and
         // cleared like one.
         fields(it);
         it.kind = "website";
         it.url = "https://example.com/";
         it.command = it.cwd = it.host = it.repo = it.entry = it.urlHint = it.script = "";
         it.port = 0;
       }},
      {"local trims its command, keeps cwd and port", with("local"),
       [&](Item& it) {
         // Only the command loses its blanks: cwd must stay " /w ", and port 8080 and the urlHint
         // stay too.
         fields(it);
         it.url = "https://example.com/";
         it.command = "run";
         it.host = it.repo = it.entry = it.script = "";
       }},
      {"local without address", with("local", [](Item& i) { i.url = "  "; }),
       [&](Item& it) {
         fields(it);
         // A blank address is allowed for this kind and becomes empty, where a website with the
         // same input is refused.
         it.url = "";
         it.command = "run";
         it.host = it.repo = it.entry = it.script = "";
       }},
      // C0 A0 is an ill-formed (overlong) spelling of a space, not white space.
      {"local keeps overlong spaces around its command",
       with("local", [](Item& i) { i.command = "\xC0\xA0run\xC0\xA0"; }),
       [&](Item& it) {
         fields(it);
         it.url = "https://example.com/";
         it.command = "\xC0\xA0run\xC0\xA0";
         it.host = it.repo = it.entry = it.script = "";
       }},
      {"remote trims host and command", with("remote"),
       [&](Item& it) {
         // Unlike local, this kind loses its cwd, but it also keeps the port and urlHint.
         fields(it);
         it.url = "https://example.com/";
         it.host = "h";
         it.command = "run";
         it.cwd = it.repo = it.entry = it.script = "";
       }},
      {"extension with an empty repo", with("extension", [](Item& i) { i.repo = ""; }),
       [&](Item& it) {
         // An empty repo is accepted, while a blank entry is refused in the table further down.
         fields(it);
         it.url = "https://example.com/";
         it.entry = "e";
         it.host = it.command = it.script = "";
       }},
      {"indicator drops an address it cannot use", with("indicator", [](Item& i) { i.url = "exa mple.com"; }),
       [&](Item& it) {
         // The same address makes a website fail. Here it is just emptied, and the script and cwd
         // stay.
         fields(it);
         it.url = "";
         it.command = it.host = it.repo = it.entry = it.urlHint = "";
         it.port = 0;
       }},
      {"indicator keeps a good address and its script", with("indicator"),
       [&](Item& it) {
         fields(it);
         it.url = "https://example.com/";
         it.command = it.host = it.repo = it.entry = it.urlHint = "";
         it.port = 0;
       }},
      {"size, colours, badge and icon",
       with("website",
            [](Item& i) {
              i.size = "Small";
              i.color = " ";
              i.badge = "  abcdefgh  ";
              i.badgeColor = "red";
              i.icon = " x.com/i.png ";
            }),
       [&](Item& it) {
         // fields() is not called, because colours that are not empty stay as given, even " " and
         // "red". The badge is trimmed before it is cut to six: cutting first would leave "abcd"
         // instead of "abcdef".
         it.size = "large";
         it.badge = "abcdef";
         it.icon = "https://x.com/i.png";
         it.url = "https://example.com/";
         it.command = it.cwd = it.host = it.repo = it.entry = it.urlHint = it.script = "";
         it.port = 0;
       }},
      {"badge counts characters, not bytes", with("website", [](Item& i) { i.badge = "一二三四五六七"; }),
       [&](Item& it) {
         fields(it);
         // Seven characters of three bytes each are cut to six, 18 bytes. A limit of six bytes
         // would leave only two characters.
         it.badge = "一二三四五六";
         it.url = "https://example.com/";
         it.command = it.cwd = it.host = it.repo = it.entry = it.urlHint = it.script = "";
         it.port = 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Item want = c.in;
    c.want(want);
    auto got = normalize_item(c.in);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, want);
    EXPECT_EQ(got->name, " Name ");  // never trimmed
    // Saved items pass through here again when they are edited, so a second pass must not alter
    // them.
    auto again = normalize_item(*got);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *got);  // normalising twice changes nothing
  }
}

TEST(NormalizeItemTest, RefusalsTable) {
  // The remote case with both host and command empty expects the host message, which fixes the
  // order of the checks. For local, a blank address is fine but an ftp one is still refused.
  const std::pair<Item, const char*> cases[] = {
      {with("website", [](Item& i) { i.url = "  "; }), "网址不能为空"},
      {with("website", [](Item& i) { i.url = "ftp://x"; }), "暂只支持 http/https，当前: ftp"},
      {with("website", [](Item& i) { i.url = "exa mple.com"; }), "网址无效: invalid domain character"},
      {with("local", [](Item& i) { i.command = " "; }), "本地运行需要填写启动命令"},
      {with("local", [](Item& i) { i.url = "ftp://x"; }), "暂只支持 http/https，当前: ftp"},
      {with("remote", [](Item& i) { i.host = ""; i.command = ""; }), "远程运行需要填写 SSH 主机"},
      {with("remote", [](Item& i) { i.command = ""; }), "远程运行需要填写启动命令"},
      {with("extension", [](Item& i) { i.entry = " "; }), "扩展需要填写运行入口"},
  };
  for (const auto& [in, msg] : cases) {
    auto r = normalize_item(in);
    ASSERT_FALSE(r.ok()) << in.kind;
    EXPECT_EQ(r.error(), msg);
  }
}

}  // namespace
}  // namespace tavix::store

#include "platform/gtk/bridge_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kernel/command_names.h"

namespace tavix::platform::gtk {
namespace {

TEST(BridgeText, OnlyTheAppSchemeIsTrusted) {
  const std::pair<std::string_view, bool> cases[] = {
      {"app://dock/index.html", true},
      {"APP://dock/search.html", true},
      {"app:index.html", true},
      {"http://127.0.0.1:8000/", false},
      {"https://example.com/app://dock", false},
      {"file:///tmp/x.html", false},
      {"about:blank", false},
      {"tavixfile://C/x", false},
      {"application://dock/", false},
      {"", false},
      {"app", false},
      {"//app:x", false},
  };
  for (const auto& [uri, trusted] : cases) EXPECT_EQ(is_program_uri(uri), trusted) << uri;
}

TEST(BridgeText, ProgramWindowsNavigateOnlyToTheProgramsPages) {
  const std::pair<std::string_view, bool> cases[] = {
      {"app://dock/index.html", true}, {"app://dock/search.html#x", true}, {"about:blank", true},
      {"about:srcdoc", true},           {"http://127.0.0.1:8000/", false},  {"https://example.com/", false},
      {"file:///etc/passwd", false},    {"tavixfile://localhost/%2Fetc", false}, {"about:config", false},
      {"data:text/html,x", true},       {"DATA:text/plain,x", true},      {"javascript:alert(1)", false},     {"", false},
  };
  for (const auto& [uri, ok] : cases) EXPECT_EQ(program_window_may_load(uri), ok) << uri;
}

TEST(BridgeText, SecretReplyScriptEqualsThePlainOne) {
  const char* json = R"({"password":"p\"w "})";
  EXPECT_EQ(view(secret_reply_script(7, json)), reply_script(7, true, json));
}

TEST(BridgeText, PagesOfTheProgramBecomeAppAddresses) {
  EXPECT_EQ(page_url("index.html"), "app://dock/index.html");
  EXPECT_EQ(page_url("/search.html?x=1"), "app://dock/search.html?x=1");
  EXPECT_EQ(page_url("https://example.com/"), "https://example.com/");
  EXPECT_EQ(page_url("about:blank"), "about:blank");
  EXPECT_TRUE(is_outside_page("http://127.0.0.1/"));
  EXPECT_FALSE(is_outside_page("menu.html"));
  EXPECT_FALSE(is_outside_page("notes/a:b.html")) << "a colon after a slash is not a scheme";
}

TEST(BridgeText, AssetPathFromAddress) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"app://dock/index.html", "index.html"},
      {"app://dock/", "index.html"},
      {"app://dock", "index.html"},
      {"app://dock/i18n/en.json?v=2#top", "i18n/en.json"},
      {"app://dock//style.css", "style.css"},
      {"app://other-host/menu.html", "menu.html"},
      {"app://dock/a%20b.js", "a b.js"},
      {"app://dock/%E6%90%9C.html", "\xE6\x90\x9C.html"},
      {"app://dock/../secret", ""},
      {"app://dock/a/%2e%2e/b", ""},
      {"app://dock/a%00.js", ""},
      {"app://dock/a%2", ""},
      {"app://dock/a%zz", ""},
      {"no-scheme", ""},
      {"app://dock/..a/b", "..a/b"},
  };
  for (const auto& [uri, path] : cases) EXPECT_EQ(asset_path_from_uri(uri), path) << uri;
}

// A literal must survive a round trip through a JSON parser (a JS string
// literal of this form is also JSON) whatever the text holds.
TEST(BridgeText, StringLiteralIsAlwaysValid) {
  const std::string_view texts[] = {
      "plain",
      "quote \" backslash \\ slash /",
      "line\nfeed\rtab\t",
      std::string_view("nul\0byte", 8),
      "\x01\x1f\x7f",
      "</script><script>alert(1)</script>",
      "\xE6\x90\x9C\xE7\xB4\xA2 \xF0\x9F\x98\x80",
      "sep\xE2\x80\xA8para\xE2\x80\xA9",
  };
  for (auto t : texts) {
    auto lit = js_string_literal(t);
    auto parsed = nlohmann::json::parse(lit, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << lit;
    EXPECT_EQ(parsed.get<std::string>(), std::string(t));
    EXPECT_EQ(lit.find('\n'), std::string::npos);
    EXPECT_EQ(lit.find("\xE2\x80\xA8"), std::string::npos);
  }
}

TEST(BridgeText, InvalidUtf8BecomesReplacementCharacter) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a\xFF" "b", "\"a\\ufffdb\""},
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},               // overlong '/'
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},    // a surrogate
      {"\xE6\x90", "\"\\ufffd\\ufffd\""},                // cut short at the end
      {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // past U+10FFFF
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(js_string_literal(in), out);
}

TEST(BridgeText, ReplyAndEventScripts) {
  EXPECT_EQ(reply_script(7, true, R"({"a":1})"), R"(window.__ipcReply && window.__ipcReply(7,true,"{\"a\":1}"))");
  EXPECT_EQ(reply_script(9007199254740991ULL, false, R"("boom")"),
            R"(window.__ipcReply && window.__ipcReply(9007199254740991,false,"\"boom\""))");
  // A malformed answer stays inside the string: it cannot end the call.
  EXPECT_EQ(reply_script(1, true, R"(1");alert("x)"), R"(window.__ipcReply && window.__ipcReply(1,true,"1\");alert(\"x"))");
  EXPECT_EQ(event_script("items-changed", "null"), R"(window.__ipcEvent && window.__ipcEvent("items-changed","null"))");
}

TEST(BridgeText, ByteBodiesComeBackByteForByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // What the page sends for bytes 0..255: code points 0..255 in UTF-8.
  std::string sent;
  for (int b = 0; b < 256; ++b) {
    if (b < 0x80) {
      sent += static_cast<char>(b);
    } else {
      sent += static_cast<char>(0xC0 | (b >> 6));
      sent += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  EXPECT_EQ(bytes_from_byte_string(sent), all);
  EXPECT_EQ(bytes_from_byte_string(""), std::string());
  EXPECT_FALSE(bytes_from_byte_string("\xC4\x80")) << "U+0100 is not a byte";
  EXPECT_FALSE(bytes_from_byte_string("\xE6\x90\x9C"));
  EXPECT_FALSE(bytes_from_byte_string("\xC3")) << "cut short";
  EXPECT_FALSE(bytes_from_byte_string("\xC3\x41")) << "bad continuation";
  EXPECT_FALSE(bytes_from_byte_string("\xC1\xBF")) << "overlong";
}

TEST(BridgeText, PageCallsParse) {
  auto c = parse_page_call(R"(7:4:echoj{"a":1})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id, 7u);
  EXPECT_EQ(c->name, "echo");
  EXPECT_FALSE(c->is_bytes);
  EXPECT_EQ(c->body, R"({"a":1})");

  // Names count UTF-16 units as the page does: 搜 is one, 😀 two.
  c = parse_page_call("1:4:\xE6\x90\x9C\xF0\x9F\x98\x80xj{}");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "\xE6\x90\x9C\xF0\x9F\x98\x80x");
  // A name may hold ':' , NUL or nothing at all.
  c = parse_page_call(std::string_view("2:5:a:\0:bj", 10));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, std::string_view("a:\0:b", 5));
  EXPECT_EQ(c->body, "");
  c = parse_page_call("3:0:j{}");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "");
  // Byte bodies.
  c = parse_page_call("9007199254740991:1:xb\x01\xC3\xBF");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id, 9007199254740991u);
  EXPECT_TRUE(c->is_bytes);
  EXPECT_EQ(c->body, "\x01\xFF");

  const std::string_view bad[] = {
      "", "junk", ":1:xj{}", "0:1:xj{}", "-1:1:xj{}", "1.5:1:xj{}", "9007199254740992:1:xj{}",
      "12345678901234567:1:xj{}", "1:x:xj{}", "1:1:x", "1:1:x?{}", "1:9:xj{}", "1:1234567890:xj",
      "1:1:\xF0\x9F\x98\x80j", "1:1:\xFFj{}", "1:1:xb\xC4\x80", "1:2", "1:",
  };
  for (auto m : bad) EXPECT_FALSE(parse_page_call(m)) << m;
}

TEST(BridgeText, NotFoundTextKeepsTheNameExactly) {
  EXPECT_EQ(command_not_found_json("x"), R"("Command x not found")");
  EXPECT_EQ(command_not_found_json("quit "), R"("Command quit  not found")");
  EXPECT_EQ(command_not_found_json("Quit"), R"("Command Quit not found")");
  EXPECT_EQ(command_not_found_json("a\"b\\c"), R"("Command a\"b\\c not found")");
  EXPECT_EQ(command_not_found_json(""), R"("Command  not found")");
  auto bad = command_not_found_json("\xFF");
  EXPECT_FALSE(nlohmann::json::parse(bad, nullptr, false).is_discarded());
  // A name of the list whose command is not built yet is answered with this text.
  for (const auto& c : kernel::kAllCommands)
    EXPECT_EQ(command_not_found_json(c.name), nlohmann::json("Command " + std::string(c.name) + " not found").dump());
}

}  // namespace
}  // namespace tavix::platform::gtk

/*
 * Checks the exact bytes a response turns into on the wire, and what happens when the stream takes
 * them slowly or not at all. Responses go through write_response into a scripted stream, which
 * collects the accepted bytes and can limit each write or fail it first. Where the head itself is
 * not under test, response_head supplies the expected one, so those tests compare only how head
 * and body are sent.
 */
#include "http/response_writer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "fake_stream.h"

namespace tavix::http {
namespace {

using testing::ScriptStream;

// Uses EXPECT because a fatal ASSERT returns without a value, which a function returning a string
// cannot do.
std::string written(const HttpResponse& r) {
  ScriptStream s;
  EXPECT_TRUE(write_response(s, r).ok());
  return s.written;
}

TEST(ResponseWriter, HeaderOrder) {
  // The caller's own headers belong between Content-Length and Cache-Control, in the order given
  // here.
  auto r = HttpResponse::raw(206, "abc", "video/mp4",
                             {{"Accept-Ranges", "bytes"}, {"Content-Range", "bytes 0-2/9"}});
  EXPECT_EQ(written(r),
            "HTTP/1.1 206 Partial Content\r\n"
            "Content-Type: video/mp4\r\n"
            "Content-Length: 3\r\n"
            "Accept-Ranges: bytes\r\n"
            "Content-Range: bytes 0-2/9\r\n"
            "Cache-Control: no-store\r\n"
            "Connection: close\r\n"
            "\r\n"
            "abc");
}

TEST(ResponseWriter, OwnCacheControlReplacesNoStore) {
  for (const char* name : {"Cache-Control", "cache-control", "CACHE-CONTROL"}) {
    auto r = HttpResponse::raw(200, "", "image/jpeg", {{name, "private, max-age=600"}});
    std::string out = written(r);
    EXPECT_EQ(out.find("no-store"), std::string::npos) << name;
    EXPECT_NE(out.find(std::string(name) + ": private, max-age=600\r\n"), std::string::npos);
    EXPECT_TRUE(out.ends_with("Connection: close\r\n\r\n"));
  }
}

TEST(ResponseWriter, JsonForms) {
  EXPECT_EQ(written(json_error(404, "x")),
            "HTTP/1.1 404 Not Found\r\n"
            "Content-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 13\r\n"
            "Cache-Control: no-store\r\n"
            "Connection: close\r\n"
            "\r\n"
            "{\"error\":\"x\"}");
  // Compact, keys in ascending byte order; a bad UTF-8 string does not throw.
  nlohmann::json v = {{"b", 1}, {"a", {1, 2}}, {"Z", "\xFF"}};
  // "Z" is byte 5A and "a" is 61, so the upper-case key comes first. The library's default dump
  // throws on the lone FF; here it has to become U+FFFD.
  EXPECT_EQ(HttpResponse::json(200, v).body, "{\"Z\":\"\xEF\xBF\xBD\",\"a\":[1,2],\"b\":1}");
}

TEST(ResponseWriter, ReasonPhrases) {
  // The last three rows show the fallback: a code without a phrase of its own gets "Error".
  std::pair<uint16_t, const char*> rows[] = {
      {200, "OK"}, {202, "Accepted"}, {206, "Partial Content"}, {302, "Found"},
      {303, "See Other"}, {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {409, "Conflict"},
      {416, "Range Not Satisfiable"}, {426, "Upgrade Required"},
      {500, "Internal Server Error"}, {201, "Error"}, {418, "Error"}, {503, "Error"}};
  for (auto [code, text] : rows) EXPECT_EQ(reason_phrase(code), text) << code;
}

TEST(ResponseWriter, LineBreaksInHeaderValuesCannotAddHeaders) {
  auto r = HttpResponse::raw(303, "", kTextType, {{"Location", "/x\r\nSet-Cookie: a=b"}});
  std::string out = written(r);
  // CR and LF each become one space, hence the two spaces, and the text stays inside the Location
  // value.
  EXPECT_NE(out.find("Location: /x  Set-Cookie: a=b\r\n"), std::string::npos);
  EXPECT_EQ(out.find("\r\nSet-Cookie"), std::string::npos);
}

TEST(ResponseWriter, PartialAndInterruptedWrites) {
  ScriptStream s;
  s.write_chunk = 7;
  // The stream reports both interruptions before it accepts a byte, so the writer has to retry,
  // then continue after each 7-byte piece without losing or repeating any.
  s.write_errors = {EINTR, EINTR};
  auto r = HttpResponse::raw(200, std::string(100, 'z'), kTextType);
  ASSERT_TRUE(write_response(s, r).ok());
  EXPECT_EQ(s.written, response_head(r) + std::string(100, 'z'));
}

TEST(ResponseWriter, BodyFromAFile) {
  // A writable array, since mkstemp replaces the X characters in place.
  char name[] = "/tmp/tavix-body-XXXXXX";
  int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  std::string content(200000, '\0');
  // The byte pattern repeats only every 256 bytes, so a body read from a slightly wrong offset
  // would not match.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));

  auto r = HttpResponse::raw(206, "", "video/mp4", {{"Content-Range", "x"}});
  // Covers bytes 1000 to 150999. The write above left the descriptor's position at the end of the
  // file, so the body must be read from its own offset.
  r.file = std::make_shared<FileBody>(fd, 1000, 150000);
  ScriptStream s;
  s.write_chunk = 5000;
  ASSERT_TRUE(write_response(s, r).ok());
  std::string head = response_head(r);
  EXPECT_NE(head.find("Content-Length: 150000\r\n"), std::string::npos);
  EXPECT_EQ(s.written, head + content.substr(1000, 150000));

  // A file shorter than announced is an error, not a quietly short body.
  auto short_file = HttpResponse::raw(200, "", "video/mp4");
  // Only 10 bytes remain after offset 199990, but 100 are announced. dup gives this body its own
  // descriptor, as r still holds fd.
  short_file.file = std::make_shared<FileBody>(::dup(fd), 199990, 100);
  ScriptStream t;
  EXPECT_FALSE(write_response(t, short_file).ok());
}

TEST(ResponseWriter, WriteErrorsAreReturned) {
  ScriptStream refused;
  refused.write_errors = {EPIPE};
  auto st = write_response(refused, json_error(400, "x"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), io_error_text(EPIPE));

  // Each write reports success with zero bytes, so a writer that looked only at the error would
  // loop forever.
  ScriptStream stuck;
  stuck.write_chunk = 0;  // accepts nothing
  EXPECT_FALSE(write_response(stuck, json_error(400, "x")).ok());
}

}  // namespace
}  // namespace tavix::http

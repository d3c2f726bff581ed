/*
 * Reaches the monitors by running ddcutil once per request and reading its text output. Each
 * DdcutilBus method hands an argument list to run(), which returns either the standard output or a
 * one-line error. parse_detect and parse_brightness turn that output into values and touch no
 * process, so they work on any text.
 */
#include "edge/ddcutil_bus.h"

#include <charconv>
#include <sstream>

#include "core/run_captured.h"

namespace tavix::edge {
namespace {

constexpr std::size_t kOutputLimit = 256 * 1024;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The value after "key:" on a line, when the line starts with the key.
bool field(std::string_view line, std::string_view key, std::string_view& value) {
  line = trim(line);
  if (!line.starts_with(key)) return false;
  line.remove_prefix(key.size());
  // The colon must follow the key at once, so a longer key that merely begins with this one is not
  // taken for it.
  if (line.empty() || line.front() != ':') return false;
  value = trim(line.substr(1));
  return true;
}

Result<std::string> run(const std::vector<std::string>& args) {
  auto r = run_captured(std::string(kDdcutilPath), args, kOutputLimit, kDdcutilDeadline);
  if (!r.started) return err(std::string(kDdcutilPath) + ": cannot run");
  // A non-zero exit discards any output as a result; it serves only as the error text when
  // standard error is blank.
  if (r.exit_code != 0) return err(failure_text(r.err, r.out, r.exit_code));
  return std::move(r.out);
}

}  // namespace

std::string failure_text(std::string_view err, std::string_view out, int exit_code) {
  auto one_line = [](std::string_view said) {
    std::string text;
    std::size_t lines = 0;
    std::size_t pos = 0;
    while (pos < said.size() && lines < kFailureLines) {
      std::size_t nl = said.find('\n', pos);
      std::string_view line = trim(said.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
      pos = nl == std::string_view::npos ? said.size() : nl + 1;
      // Blank lines are skipped before counting, so they do not use up the kFailureLines limit.
      if (line.empty()) continue;
      if (!text.empty()) text += ' ';
      text += line;
      ++lines;
    }
    return text;
  };
  std::string text = one_line(err);
  if (text.empty()) text = one_line(out);
  if (text.empty()) text = "exit " + std::to_string(exit_code);
  return "ddcutil: " + text;
}

// Collects fields into cur until the next block heading, then flush keeps the display if it has a
// bus. Resetting cur there stops a connector or description from carrying over into the next
// block.
std::vector<platform::DdcDisplay> parse_detect(std::string_view text) {
  std::vector<platform::DdcDisplay> out;
  platform::DdcDisplay cur;
  auto flush = [&] {
    if (cur.bus >= 0) out.push_back(cur);
    cur = {};
  };
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // One past the end stops the loop after the last line; text.size() itself would still pass the
    // loop's test and repeat for ever.
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    std::string_view t = trim(line);
    std::string_view v;
    if (t.starts_with("Display ") || t.starts_with("Invalid display")) {
      flush();
    } else if (field(t, "I2C bus", v)) {
      auto at = v.rfind('-');
      int bus = -1;
      // The number follows the last dash: "/dev/i2c-6" gives 6. If no number follows, bus stays -1
      // and flush drops the display.
      if (at != std::string_view::npos) std::from_chars(v.data() + at + 1, v.data() + v.size(), bus);
      cur.bus = bus;
    } else if (field(t, "DRM connector", v)) {
      cur.connector = std::string(v);
    } else if (field(t, "Monitor", v)) {
      // "MFG:model:serial": the model is the readable part.
      auto a = v.find(':'), b = v.rfind(':');
      // In "MFG:model:serial" the colons are at 3 and 9, so this takes 5 characters from 4. With
      // fewer than two colons the whole value is kept.
      cur.description = std::string(a != b && a != std::string_view::npos ? v.substr(a + 1, b - a - 1) : v);
    }
  }
  // No heading follows the last block, so it is flushed here.
  flush();
  return out;
}

Result<platform::VcpReading> parse_brightness(std::string_view text) {
  std::istringstream in{std::string(trim(text))};
  std::string vcp, code, kind;
  long long cur = -1, max = -1;
  // The numbers are read as long long so that negative and oversized values are refused instead of
  // wrapping into 32 bits. Text of another shape becomes the error message itself.
  if (!(in >> vcp >> code >> kind >> cur >> max) || vcp != "VCP" || cur < 0 || max < 0 || cur > 0xFFFFFFFFLL ||
      max > 0xFFFFFFFFLL)
    return err(std::string(trim(text)));
  return platform::VcpReading{static_cast<std::uint32_t>(cur), static_cast<std::uint32_t>(max)};
}

Result<std::vector<platform::DdcDisplay>> DdcutilBus::detect() {
  auto out = run({"detect", "--terse"});
  if (!out.ok()) return err(out.error());
  return parse_detect(*out);
}

Result<platform::VcpReading> DdcutilBus::read(int bus) {
  auto out = run({"--bus", std::to_string(bus), "getvcp", "10", "--brief"});
  if (!out.ok()) return err(out.error());
  return parse_brightness(*out);
}

Status DdcutilBus::write(int bus, std::uint32_t value) {
  auto out = run({"--bus", std::to_string(bus), "setvcp", "10", std::to_string(value)});
  if (!out.ok()) return err(out.error());
  return {};
}

}  // namespace tavix::edge

#include "agent/discovery.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/fileio.h"
#include "json/strict.h"

namespace tavix::agent {

std::string loopback_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

std::string discovery_text(const Discovery& d) {
  nlohmann::json v = {{"pid", d.pid},         {"port", d.port},
                      {"startedAt", d.started_at}, {"token", d.token},
                      {"url", loopback_url(d.port)}, {"version", d.version}};
  std::string out;
  json::append_value(out, v, -1);
  return out;
}

Status write_discovery(const std::filesystem::path& file, const Discovery& d) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);  // the write reports a folder that is missing
  WriteOptions o;
  o.mode = 0600;
  return write_file_atomic(file, discovery_text(d), o);
}

void remove_discovery(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

}  // namespace tavix::agent

/*
 * Turns a Discovery into the compact JSON record that clients read, and writes or deletes that
 * record on disk. discovery_text and write_discovery both go through file_record, so text and file
 * carry the same members, with the url derived from the port.
 */
#include "agent/discovery.h"

#include <system_error>

#include "http/secret.h"
#include "records/schema.h"

namespace tavix::agent {
namespace {

// agent.json as clients read it: the members in byte order of their keys.
struct DiscoveryFile {
  std::int64_t pid = 0;
  std::uint16_t port = 0;
  std::uint64_t startedAt = 0;
  std::string token;
  std::string url;
  std::string version;
};

DiscoveryFile file_record(const Discovery& d) {
  return DiscoveryFile{d.pid, d.port, d.started_at, d.token, loopback_url(d.port), d.version};
}

}  // namespace
}  // namespace tavix::agent

namespace tavix {
namespace rec {
template <>
struct Schema<agent::DiscoveryFile> {
  static constexpr std::string_view name = "DiscoveryFile";
  // These strings are the keys in the file, listed in byte order (startedAt falls after port and
  // before token); a new member takes its place by the same rule.
  static constexpr auto fields = std::make_tuple(
      field("pid", &agent::DiscoveryFile::pid), field("port", &agent::DiscoveryFile::port),
      field("startedAt", &agent::DiscoveryFile::startedAt), field("token", &agent::DiscoveryFile::token),
      field("url", &agent::DiscoveryFile::url), field("version", &agent::DiscoveryFile::version));
  static agent::DiscoveryFile base() { return {}; }
};
}  // namespace rec
TAVIX_RECORD_CODECS(agent::DiscoveryFile)
}  // namespace tavix

namespace tavix::agent {

std::string loopback_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

std::string discovery_text(const Discovery& d) { return write_compact(file_record(d)); }

Status write_discovery(const std::filesystem::path& file, const Discovery& d) {
  return http::write_secret_record(file, file_record(d), http::Layout::Compact);
}

void remove_discovery(const std::filesystem::path& file) {
  std::error_code ec;
  // The overload with ec reports a failed delete through it instead of throwing filesystem_error.
  std::filesystem::remove(file, ec);
}

}  // namespace tavix::agent

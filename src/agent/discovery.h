// agent.json, the discovery file through which clients find the agent API:
// one compact line {"pid","port","startedAt","token","url","version"} (keys
// in byte order, no line feed) in the local data folder. It holds a bearer
// token, so it is written atomically (a client never reads half of it) and
// readable by its owner only (mode 0600).
// Pure functions and file work; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/paths.h"
#include "core/result.h"

namespace tavix::agent {

inline constexpr std::string_view kDiscoveryFile = kAgentFile.name;

struct Discovery {
  std::int64_t pid = 0;
  std::uint16_t port = 0;
  std::uint64_t started_at = 0;  // whole seconds since the Unix epoch
  std::string token;
  std::string version;
};

// "http://127.0.0.1:{port}".
std::string loopback_url(std::uint16_t port);

// The file's bytes.
std::string discovery_text(const Discovery& d);

// Replaces the file atomically with mode 0600, creating missing folders
// 0700 (http::write_secret_record); the error is the system's text.
Status write_discovery(const std::filesystem::path& file, const Discovery& d);

// Deletes the file; a missing file or a failure is not reported.
void remove_discovery(const std::filesystem::path& file);

}  // namespace tavix::agent

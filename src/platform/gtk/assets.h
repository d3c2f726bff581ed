// The page assets compiled into the program (everything under ui/), kept
// gzip-compressed and inflated the first time a page asks for each one.
//
// Plain C++ (no toolkit types), so it is tested headless.
// Threads: AssetStore is safe from any thread; an inflated asset is kept for
// the life of the store and handed out as a shared, immutable string.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tavix::platform::gtk {

struct EmbeddedAsset {
  const char* path;            // relative to ui/, with '/' separators
  const unsigned char* data;   // gzip stream
  std::size_t size;            // bytes of the gzip stream
  std::size_t raw_size;        // bytes once inflated
};

// The table written at build time from ui/ (generated source).
std::span<const EmbeddedAsset> embedded_ui_assets();

// Inflates one gzip stream. `expected_size` bounds the output: a stream that
// inflates to more (or less) is refused as corrupt.
Result<std::string> gunzip(std::string_view gz, std::size_t expected_size);

// The Content-Type for a path, by its extension; "application/octet-stream"
// when unknown. Text types carry "; charset=utf-8".
std::string_view mime_for_path(std::string_view path);

class AssetStore {
 public:
  explicit AssetStore(std::span<const EmbeddedAsset> table);

  bool contains(std::string_view path) const;
  // The inflated bytes, or nullptr when no asset has that path or it is corrupt.
  std::shared_ptr<const std::string> get(std::string_view path);
  std::size_t size() const { return table_.size(); }

 private:
  std::span<const EmbeddedAsset> table_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> cache_;
};

}  // namespace tavix::platform::gtk

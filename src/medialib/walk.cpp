#include "medialib/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>

#include <unicode/ucasemap.h>

#include "medialib/media_kind.h"
#include "text/utf8.h"

namespace tavix::medialib {
namespace {

constexpr std::uint32_t kNoFolder = UINT32_MAX;

// A folder entered on this root's walk, with the folder it was found in, so
// the chain up to the root can be checked for the same folder.
struct Folder {
  dev_t dev;
  ino_t ino;
  std::uint32_t parent;
};

struct Pending {
  std::string rel;  // "" for the root itself
  std::uint32_t parent;
};

bool on_the_way_down(const std::vector<Folder>& folders, std::uint32_t at, dev_t dev, ino_t ino) {
  for (; at != kNoFolder; at = folders[at].parent) {
    if (folders[at].dev == dev && folders[at].ino == ino) return true;
  }
  return false;
}

enum class EntryType { Folder, File, Other };

EntryType entry_type(int dir_fd, const dirent& e) {
  switch (e.d_type) {
    case DT_DIR: return EntryType::Folder;
    case DT_REG: return EntryType::File;
    case DT_UNKNOWN: break;  // some file systems leave the type to a stat
    default: return EntryType::Other;  // links, devices, pipes, sockets
  }
  struct stat st {};
  if (fstatat(dir_fd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::Other;
  if (S_ISDIR(st.st_mode)) return EntryType::Folder;
  return S_ISREG(st.st_mode) ? EntryType::File : EntryType::Other;
}

// Size and last-write time of one media file, without following a link put
// in its place since the listing.
std::optional<std::pair<std::uint64_t, std::uint64_t>> size_and_time(int dir_fd, const char* name) {
  struct statx sx {};
  if (statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_SIZE | STATX_MTIME, &sx) != 0) {
    return std::nullopt;
  }
  if (!S_ISREG(sx.stx_mode)) return std::nullopt;
  std::uint64_t mtime = sx.stx_mtime.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(sx.stx_mtime.tv_sec);
  return std::make_pair(static_cast<std::uint64_t>(sx.stx_size), mtime);
}

class Walk {
 public:
  explicit Walk(size_t cap) : cap_(cap) {}

  // False when the cap stopped the whole scan.
  bool root(const std::string& path, std::uint32_t index, WalkResult& out) {
    std::string_view base = path;
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    folders_.clear();
    std::vector<Pending> stack{{"", kNoFolder}};
    while (!stack.empty()) {
      Pending p = std::move(stack.back());
      stack.pop_back();
      std::string dir = p.rel.empty() ? path : std::string(base) + (base == "/" ? "" : "/") + p.rel;
      // The root is opened as written (it may itself be a link the user
      // chose); below it, links were never pushed, and one swapped in since
      // the listing is not followed.
      int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (p.rel.empty() ? 0 : O_NOFOLLOW);
      int fd = open(dir.c_str(), flags);
      if (fd < 0) continue;
      struct stat st {};
      if (fstat(fd, &st) != 0 || on_the_way_down(folders_, p.parent, st.st_dev, st.st_ino)) {
        close(fd);
        continue;
      }
      auto here = static_cast<std::uint32_t>(folders_.size());
      folders_.push_back({st.st_dev, st.st_ino, p.parent});
      DIR* d = fdopendir(fd);
      if (!d) {
        close(fd);
        continue;
      }
      bool more = list(d, p.rel, here, index, stack, out);
      closedir(d);
      if (!more) return false;
    }
    return true;
  }

 private:
  bool list(DIR* d, const std::string& rel, std::uint32_t here, std::uint32_t index, std::vector<Pending>& stack,
            WalkResult& out) {
    int dir_fd = dirfd(d);
    while (dirent* e = readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      // Counted for every entry read, before any other check: reading one
      // entry past a full cache ends the scan as truncated, a library of
      // exactly the cap does not.
      if (out.entries.size() >= cap_) {
        out.truncated = true;
        return false;
      }
      if (!text::utf8_valid(name) || name.front() == '.') continue;
      EntryType type = entry_type(dir_fd, *e);
      if (type == EntryType::Other) continue;
      std::string child = rel.empty() ? std::string(name) : rel + "/" + std::string(name);
      if (type == EntryType::Folder) {
        stack.push_back({std::move(child), here});
        continue;
      }
      auto kind = media_kind(name);
      if (!kind) continue;
      auto facts = size_and_time(dir_fd, e->d_name);
      if (!facts) continue;
      out.entries.push_back({std::move(child), facts->first, facts->second, index,
                             *kind == "image" ? MediaKindId::Image : MediaKindId::Video});
      ++out.counts[index];
    }
    return true;
  }

  size_t cap_;
  std::vector<Folder> folders_;
};

bool ascii_only(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string_view kind_text(MediaKindId k) { return k == MediaKindId::Image ? "image" : "video"; }

std::string_view MediaEntry::name() const {
  auto slash = rel.rfind('/');
  return slash == std::string::npos ? std::string_view(rel) : std::string_view(rel).substr(slash + 1);
}

std::string full_lower(std::string_view text) {
  std::string out(text);
  if (ascii_only(text)) {
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
  }
  // Each character is mapped on its own. ICU's one rule of context in these
  // mappings writes a word-final capital sigma as "ς"; on its own it is "σ",
  // which it becomes here before the rest is mapped.
  std::string source;
  if (text.find("\xCE\xA3") != std::string_view::npos) {
    source.assign(text);
    for (size_t at = 0; (at = source.find("\xCE\xA3", at)) != std::string::npos; at += 2) source.replace(at, 2, "\xCF\x83");
    text = source;
  }
  UErrorCode status = U_ZERO_ERROR;
  // The language-neutral mappings: a Turkish locale must not change the
  // library order.
  UCaseMap* map = ucasemap_open("root", 0, &status);
  if (U_FAILURE(status)) return out;
  out.resize(text.size() * 3 + 4);
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                     static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(n));
      continue;
    }
    out.resize(U_SUCCESS(status) ? static_cast<size_t>(n) : 0);
    if (U_FAILURE(status)) out.assign(text);
    break;
  }
  ucasemap_close(map);
  return out;
}

void sort_library_order(std::vector<MediaEntry>& entries) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) keys.push_back(full_lower(e.name()));
  std::vector<std::uint32_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (entries[a].mtime != entries[b].mtime) return entries[a].mtime > entries[b].mtime;
    return keys[a] < keys[b];  // UTF-8 bytes compare as code points do
  });
  std::vector<MediaEntry> sorted;
  sorted.reserve(entries.size());
  for (auto i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

WalkResult walk_roots(const std::vector<MediaRoot>& roots, size_t cap) {
  WalkResult out;
  out.counts.assign(roots.size(), 0);
  Walk walk(cap);
  for (size_t i = 0; i < roots.size(); ++i) {
    if (!walk.root(roots[i].path, static_cast<std::uint32_t>(i), out)) break;
  }
  sort_library_order(out.entries);
  return out;
}

}  // namespace tavix::medialib

/*
 * Brings the old identifier's configuration folder and webview profile to the current identifier's
 * folders. migrate_profile() handles the two separately, so a problem with the configuration does
 * not stop the profile step. Whole trees go through copy_into_place(), which fills a temporary
 * folder with copy_dir_recursive() and then renames it. Renames and file copies go through Ops, so
 * a caller can replace them; the other file system calls are made directly.
 */
#include "migrate/migrate.h"

#include "core/log.h"
#include "core/paths.h"

namespace tavix::migrate {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTag = "migrate";

// Whether anything (a folder, a file, a link) is at the path.
bool present(const fs::path& p) {
  // The link itself is looked at, so even a dangling link at the new path counts as present and is
  // left alone.
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

// Follows links, unlike present(): an old folder reached through a link still counts.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::string text(const fs::path& p) { return p.string(); }

// "webview" becomes "webview.migrating" in the same parent, which lets the final rename stay
// within one directory.
fs::path temp_sibling(const fs::path& to) {
  fs::path t = to;
  t += ".migrating";
  return t;
}

}  // namespace

Roots default_roots() { return Roots{roaming_base(), local_base()}; }

Ops default_ops() {
  Ops ops;
  ops.rename = [](const fs::path& a, const fs::path& b) {
    std::error_code ec;
    fs::rename(a, b, ec);
    return ec;
  };
  ops.copy_file = [](const fs::path& a, const fs::path& b) {
    std::error_code ec;
    fs::copy_file(a, b, fs::copy_options::overwrite_existing, ec);
    return ec;
  };
  return ops;
}

Result<uint64_t> copy_dir_recursive(const fs::path& from, const fs::path& to, const Ops& ops) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return err("cannot create " + text(to) + ": " + ec.message());
  fs::directory_iterator it(from, ec), end;
  if (ec) return err("cannot list " + text(from) + ": " + ec.message());
  uint64_t n = 0;
  for (; it != end; it.increment(ec)) {
    if (ec) return err("cannot list " + text(from) + ": " + ec.message());
    const fs::directory_entry& e = *it;
    // The entry's own type is read, not that of a link's target; the check below relies on this to
    // skip links.
    fs::file_status st = e.symlink_status(ec);
    if (ec) return err("cannot read " + text(e.path()) + ": " + ec.message());
    // Only folders and regular files are carried over: links are not
    // followed out of the tree, and a FIFO, socket or device holds no data
    // (opening a FIFO to copy it would wait for a writer for ever).
    if (!fs::is_directory(st) && !fs::is_regular_file(st)) continue;
    fs::path target = to / e.path().filename();
    if (fs::is_directory(st)) {
      auto sub = copy_dir_recursive(e.path(), target, ops);
      if (!sub.ok()) return Error{sub.error()};
      n += *sub;
    } else {
      ec = ops.copy_file(e.path(), target);
      if (ec) return err("cannot copy " + text(e.path()) + ": " + ec.message());
      ++n;
    }
  }
  // A failed increment makes the iterator equal to end and so leaves the loop. Without this check
  // a listing cut short would pass as a complete copy.
  if (ec) return err("cannot list " + text(from) + ": " + ec.message());
  return n;
}

// The caller makes sure that nothing is at `to` beforehand; this function does not check it.
Result<uint64_t> copy_into_place(const fs::path& from, const fs::path& to, const Ops& ops) {
  const fs::path tmp = temp_sibling(to);
  std::error_code ec;
  // Clearing first matters because the copy merges into an existing folder, so stale files would
  // be renamed into place with the new ones.
  fs::remove_all(tmp, ec);  // the leftover of an earlier failed start
  auto n = copy_dir_recursive(from, tmp, ops);
  if (n.ok()) {
    ec = ops.rename(tmp, to);
    if (!ec) return n;
    n = err("cannot rename " + text(tmp) + " to " + text(to) + ": " + ec.message());
  }
  // Reached when either the copy or the rename failed. The error text is already in n, so reusing
  // ec here loses nothing.
  fs::remove_all(tmp, ec);
  return n;
}

void migrate_profile(std::string_view current_id, const Roots& roots, const Ops& ops) {
  // With the old identifier still current, both paths would be the same folder.
  if (current_id.empty() || current_id == kOldId) return;

  if (!roots.roaming) {
    log_line(kTag, std::string("%") + roots.roaming_name + "% is not set; nothing migrated for it");
  } else {
    const fs::path old_dir = *roots.roaming / kOldId;
    const fs::path new_dir = *roots.roaming / std::string(current_id);
    // A new folder that exists, even an empty one, ends this step for good, so settings made under
    // the new identifier are never overwritten.
    if (!present(new_dir) && is_dir(old_dir)) {
      auto n = copy_into_place(old_dir, new_dir, ops);
      if (!n.ok())
        log_line(kTag, "config copy failed: " + n.error());
      else if (*n > 0)
        log_line(kTag, "config: " + std::to_string(*n) + " files " + text(old_dir) + " -> " + text(new_dir));
      else
        log_line(kTag, "config: " + text(old_dir) + " was empty");
    }
  }

  if (!roots.local) {
    log_line(kTag, std::string("%") + roots.local_name + "% is not set; nothing migrated for it");
    return;
  }
  const fs::path old_profile = *roots.local / kOldId / kProfileDir;
  const fs::path new_parent = *roots.local / std::string(current_id);
  const fs::path new_profile = new_parent / kProfileDir;
  // The profile folder itself is tested, not its parent, which may already exist for other data.
  if (present(new_profile) || !is_dir(old_profile)) return;
  std::error_code ec;
  // A rename does not create missing parents. If the later steps fail, the empty parent left here
  // does not block the next start.
  fs::create_directories(new_parent, ec);
  if (ec) {
    log_line(kTag, "profile: cannot create " + text(new_parent) + ": " + ec.message());
    return;
  }
  ec = ops.rename(old_profile, new_profile);
  if (!ec) {
    log_line(kTag, "profile: moved " + text(old_profile));
    return;
  }
  // A rename fails across file systems, for example. After this copy the old profile stays where
  // it was, and ec still holds the rename's error for the log line.
  auto n = copy_into_place(old_profile, new_profile, ops);
  if (n.ok())
    log_line(kTag, "profile: copied " + std::to_string(*n) + " files (rename failed: " + ec.message() + ")");
  else
    log_line(kTag, "profile NOT migrated (" + n.error() + "); sites need a re-login");
}

}  // namespace tavix::migrate

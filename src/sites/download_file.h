// Where a site window's download is saved: a file of its own in the
// download folder. The site chooses the suggested name (a
// Content-Disposition header, the last part of its address), so the name
// is only a wish: when a file of that name is already there, the download
// gets " (1)", " (2)", … before the extension instead. The file is created
// here, empty and exclusively, before the web engine writes to it, so a
// file that appears between the choice and the creation is never taken
// over either: a download never removes or replaces a file it did not
// create. The engine also writes files of its own beside the download
// while it runs (WebKit: "<name>.wkdownload", whose earlier file it keeps
// as "<name>.wkdownload~"); a name is taken only when those are free too.
//
// Threads: any thread; nothing is kept between calls.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tavix::sites {

// Numbers tried after the name itself before the download is refused.
inline constexpr int kMaxDownloadNumber = 999;
// The longest file name the folder takes, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The suggested name made a plain name in the folder: only its last path
// part, no leading dot (a hidden file in the home folder can be a shell's
// start-up script), "download" when nothing is left.
std::string download_base_name(std::string_view suggested);

// `name` itself for n = 0, else with " (n)" before its extension (a
// ".tar.*" pair counts as one), the part before it shortened on a
// character boundary so the whole stays within max_bytes.
std::string numbered_name(std::string_view name, int n, std::size_t max_bytes = kMaxFileNameBytes);

// Creates the first of the numbered names of `suggested` that does not
// exist yet in `folder` (made when missing), empty, and gives its path.
// `beside`: the suffixes of the engine's files beside a download; no
// download is named like another one's such file, and a name is used only
// when none of them exists for it.
Result<std::filesystem::path> create_download_file(const std::filesystem::path& folder, std::string_view suggested,
                                                   const std::vector<std::string>& beside = {});

}  // namespace tavix::sites

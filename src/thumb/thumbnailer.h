// The desktop's thumbnail makers: the x-large entries of the thumbnail cache
// (~/.cache/thumbnails) and the freedesktop thumbnailers (*.thumbnailer
// files under the data folders), run as programs with an argument vector,
// never a shell, killed with their process group at the time limit.
//
// Threads: safe from any thread; each call works alone.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::thumb {

struct Thumbnailer {
  std::filesystem::path file;  // the .thumbnailer it came from
  std::string exec;            // the Exec line as written
  std::vector<std::string> mime_types;
};

// "file://" and the path with every byte other than unreserved characters
// and "/" percent-encoded (upper-case hex), as the desktop names files.
std::string file_uri(std::string_view path);

// The value of the tEXt chunk `key` of a PNG stream, or none.
std::optional<std::string> png_text(std::string_view png, std::string_view key);

// The cache's x-large picture of a file whose Thumb::MTime equals `mtime`
// (seconds), or none. `cache` is the thumbnails folder.
std::optional<std::filesystem::path> cached_desktop_thumbnail(const std::filesystem::path& cache,
                                                              std::string_view uri, long long mtime);

// The thumbnailers of the folders (each "<data dir>/thumbnailers"), the
// first folder's first; a TryExec program missing from PATH leaves its file
// out.
std::vector<Thumbnailer> find_thumbnailers(const std::vector<std::filesystem::path>& data_dirs,
                                           std::string_view path_env);

// The first thumbnailer that lists the MIME type.
const Thumbnailer* thumbnailer_for(const std::vector<Thumbnailer>& all, std::string_view mime);

// The Exec line split into arguments (double quotes with backslash escapes)
// and its field codes filled: %i the input path, %u its URI, %o the output,
// %s the size, %% a "%". None for an unbalanced quote or an empty line.
std::optional<std::vector<std::string>> exec_argv(std::string_view exec, std::string_view input,
                                                  std::string_view uri, std::string_view output, int size);

enum class RunOutcome { Finished, FailedToStart, TimedOut };

// Runs argv (argv[0] searched in PATH) and waits, killing it and its
// process group once `limit` has passed.
RunOutcome run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

}  // namespace tavix::thumb

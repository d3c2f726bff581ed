// The downloaded installer as a file: its SHA-256 (OpenSSL, read in blocks,
// never held whole), what kind of program its first bytes make it, and the
// checks a file passes before it is recorded or run.
//
// Threads: any thread; blocking file reads, so never the main thread for a
// large file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tavix::updater {

// The file's SHA-256 as 64 lower-case hexadecimal digits, or the system's
// text for why it could not be read.
Result<std::string> sha256_file(const std::filesystem::path& file);

// What the first bytes say. Only Elf and Script run here: a Windows
// installer ("MZ"), which the product site offers, is never started.
enum class InstallerKind { Elf, Script, Windows, Other };
InstallerKind installer_kind(std::string_view first_bytes);
InstallerKind installer_kind_of(const std::filesystem::path& file);

// The error for a kind that does not run: the Windows-installer text for
// "MZ", another of our own for anything else; nothing for a kind that runs.
std::optional<std::string> not_runnable_text(InstallerKind kind);

// The checks of a finished download, in order: length against `size` (0:
// unknown, not checked), the SHA-256 against `sha256` (empty: not checked),
// the kind. The error is the text to show; the caller deletes the file.
Status verify_installer(const std::filesystem::path& file, std::uint64_t size, std::string_view sha256);

}  // namespace tavix::updater

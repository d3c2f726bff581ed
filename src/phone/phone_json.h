// phone.json: the pairing record on disk, and the pairing token. There is no
// copy in memory: every reader reads the file again and every writer
// replaces it whole; the running listener keeps the token it started with
// (server.h), so a token written by anything but a reset takes effect at the
// next start.
//
// Threads: any. No lock: the writers are the listener's start and the reset,
// which the phone server runs one at a time (server.h); the last writer wins.
#pragma once

#include <filesystem>

#include "http/secret.h"
#include "core/paths.h"
#include "core/result.h"
#include "records/phone_pairing.h"

namespace tavix::phone {

inline constexpr std::string_view kPairingFile = kPhoneFile.name;

// phone.json in the local data folder `local`; the failure when that folder
// is unknown (empty).
Result<std::filesystem::path> phone_pairing_path(const std::filesystem::path& local);

// The record, or its defaults when the folder is unknown or the file is
// missing, unreadable, not UTF-8 or malformed (records/phone_pairing.h).
// Never fails and logs nothing.
Pairing phone_read_pairing(const std::filesystem::path& local);

// Replaces the file whole (atomically, mode 0600: the token is a secret),
// creating a missing folder 0700 (http::write_secret_record). A failure is logged as "[phone] 无法写入配对文件：{}"
// and returned; with the folder unknown nothing is written and nothing
// logged (that is no failure).
Status phone_write_pairing(const std::filesystem::path& local, const Pairing& record);

// The pairing token: 32 random bytes as 64 lower-case hex digits, made by
// the servers' one token maker (http::new_token). `fill` empty: the
// system's random source.
Result<std::string> new_token(const http::TokenBytes& fill = {});

}  // namespace tavix::phone

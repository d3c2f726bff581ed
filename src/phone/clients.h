// The table of connected phones and the pushes that reach them.
//
// Owner: app::Program holds the one PhoneClients for the program's life; the
// phone sessions add and remove their rows, the pages and the phone routes
// read snapshots, and the store, the media thread, the volume thread and the
// icon service push through it.
//
// Threads: every member is safe from any thread. Locks, in this order only:
// the table (PhoneClients) may be taken before a writer (PhoneWriter), never
// after one. The table is held only to read, add or remove rows and to copy
// writer handles; no frame is ever written under it, except by shut_all(),
// the server's stop, which shuts each row's socket under that row's writer.
// A writer is held for one frame (the final close frame with its shutdown).
// Nothing is promised about the order in which two pushes from different
// threads reach one phone, only that their frames never interleave.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ranked_mutex.h"
#include "core/result.h"
#include "http/stream.h"

namespace tavix::phone {

// Phones that may be registered at once.
inline constexpr size_t kMaxPhones = 8;
// Characters kept of a hello's model, os and app.
inline constexpr size_t kPhoneTextMax = 48;
// How long one write to a phone may wait.
inline constexpr std::chrono::milliseconds kPhoneWriteTimeout{std::chrono::seconds(20)};

// A lock around a second descriptor of one phone's socket: every frame the
// server sends that phone is written under it, so frames never interleave.
// The descriptor is closed with the last holder.
class PhoneWriter {
 public:
  // Duplicates `fd` (a non-blocking socket); each write waits at most `timeout`.
  static Result<std::shared_ptr<PhoneWriter>> over_dup_of(int fd, std::chrono::milliseconds timeout);
  ~PhoneWriter();
  PhoneWriter(const PhoneWriter&) = delete;
  PhoneWriter& operator=(const PhoneWriter&) = delete;

  // Writes one whole frame; the socket's error text on failure.
  Status write(std::string_view frame);
  // Writes the close frame with `code` and shuts the socket down both ways;
  // failures are ignored.
  void close_with(uint16_t code);
  // Shuts the socket down both ways; the session's next read fails.
  void shutdown();

 private:
  PhoneWriter(int fd, std::chrono::milliseconds timeout);
  RankedMutex mu_{LockRank::PhoneWriter};
  int fd_;
  http::SocketStream stream_;
};

// One registered phone.
struct PhoneClient {
  std::string ip;     // the peer's address without port; empty when unknown
  std::string model;  // at most kPhoneTextMax characters each
  std::string os;
  std::string app;
  std::optional<std::string> client_id;  // a canonical UUID, lower case
  std::shared_ptr<PhoneWriter> writer;
  uint64_t id = 0;     // the connection's number
  uint64_t since = 0;  // seconds since the Unix epoch when its hello was accepted
};

// The list form (phone_clients, window.__phones): a compact array of objects
// with the keys id, ip, model, os, app, since, clientId (when present).
std::string phone_clients_list_json(const std::vector<PhoneClient>& rows);
// The value form (GET /phone/ws/clients): the same objects, keys in name order.
nlohmann::json phone_clients_value(const std::vector<PhoneClient>& rows);

class PhoneClients {
 public:
  struct Deps {
    // Hands the list form to the dock and settings pages (window.__phones);
    // unset: the pages are not told.
    std::function<void(std::string list_json)> push_phones;
  };
  PhoneClients() = default;
  explicit PhoneClients(Deps deps) : deps_(std::move(deps)) {}
  PhoneClients(const PhoneClients&) = delete;
  PhoneClients& operator=(const PhoneClients&) = delete;

  // A copy of the rows in table order.
  std::vector<PhoneClient> snapshot() const;
  size_t count() const;

  // The next connection number (starts at 1, never reused).
  uint64_t take_id();

  struct Added {
    bool added = false;  // false: the table was full, or the listener stopped
    bool stopped = false;  // refused: the phone's listener has been stopped
    // The older row of the same clientId, taken out; its phone is to be
    // closed with 4001 (after the table lock is released).
    std::optional<PhoneClient> replaced;
  };
  // Takes out the first row with the new row's clientId (the last row moves
  // into its place), then appends the new row unless kMaxPhones rows remain.
  // A refused row leaves the replaced one out (its phone reconnected).
  // `listener_stopped`: the flag of the listener that took the phone's
  // connection. Once it is set nothing is added or replaced: the stop shuts
  // the rows it finds after setting the flag, so a phone of a stopped
  // listener (phone access off, or a reset token) is either shut or refused.
  Added add(PhoneClient row, const std::atomic<bool>* listener_stopped = nullptr);
  // Removes every row with this id; true when one was there.
  bool remove(uint64_t id);

  // Tells every phone the new count ({"count":n,"t":"clients"}) and the
  // pages the new list.
  void changed();

  // The pushes: nothing is built or sent while the table is empty.
  void push_sites();                        // {"t":"sites"}
  void push_media(std::string_view json);   // {"t":"media","now":<json>}
  void push_volume(std::string_view json);  // {"t":"volume",<json's members>}

  // The server's stop: shuts every row's socket; the rows stay until their
  // sessions end.
  void shut_all();

 private:
  std::vector<std::shared_ptr<PhoneWriter>> writers() const;
  static void send_all(const std::vector<std::shared_ptr<PhoneWriter>>& to, const std::string& frame);

  RankedMutex list_push_mu_{LockRank::PhoneListPush};
  mutable RankedMutex mu_{LockRank::PhoneClients};
  std::vector<PhoneClient> rows_;  // (under mu_)
  std::atomic<uint64_t> next_id_{1};
  Deps deps_;
};

// The frame texts, built once per push.
std::string phone_welcome_text(std::string_view version);
std::string phone_clients_text(size_t count);
std::string phone_media_text(std::string_view media_json);
std::string phone_volume_text(std::string_view volume_json);
inline constexpr std::string_view kPhoneSitesText = R"({"t":"sites"})";

}  // namespace tavix::phone

/*
 * Zeroes the texts of entries on destruction or on demand, and builds entry identifiers from a
 * time and an atomic counter.
 */
#include "vault/entry.h"

#include <atomic>
#include <charconv>

namespace tavix::vault {

Field::~Field() {
  wipe(name);
  wipe(value);
}

Entry::~Entry() {
  // Tags and fields are not listed: each Field wipes itself, and both lists live in
  // SecureAllocator storage.
  for (SecretString* s : {&id, &title, &username, &password, &url, &note, &group, &totp}) wipe(*s);
}

EntryInput::~EntryInput() {
  for (SecretString* s : {&id, &title, &username, &password, &url, &note, &group, &totp}) wipe(*s);
}

void wipe_vault_entries(EntryList& entries) {
  for (Entry& e : entries) {
    wipe(e.password);
    wipe(e.totp);
    wipe(e.note);
    wipe(e.username);
    wipe(e.title);
    wipe(e.url);
    wipe(e.group);
    for (SecretString& t : e.tags) wipe(t);
    for (Field& f : e.fields) {
      wipe(f.name);
      wipe(f.value);
    }
  }
}

namespace {
std::atomic<std::uint64_t> g_entry_id_counter{0};

void append_hex(std::string& out, std::uint64_t v) {
  // A 64-bit value has at most 16 hex digits, so the conversion cannot run out of room.
  char buf[20];
  auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  out.append(buf, r.ptr);
}
}  // namespace

// Time 255 and counter 10 give "ff-a".
std::string format_entry_id(std::uint64_t now_ms, std::uint64_t counter) {
  std::string id;
  append_hex(id, now_ms);
  id += '-';
  append_hex(id, counter);
  return id;
}

std::string new_entry_id(std::uint64_t now_ms) {
  // Each call takes a different number, even within one millisecond on two threads.
  return format_entry_id(now_ms, g_entry_id_counter.fetch_add(1));
}

}  // namespace tavix::vault

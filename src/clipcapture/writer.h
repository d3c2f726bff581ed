// Every write of the program to the clipboard: a plain text (the notes'
// copy, the vault, the menus), a history entry put back (copy, paste and
// the editor's saves), and the vault's taking back of its own write. Each
// write records the sequence number it made as the program's own, so the
// listener passes over it.
//
// On X the program serves the data itself until another program takes the
// clipboard: a text as UTF8_STRING, COMPOUND_TEXT, TEXT, STRING and
// text/plain, as GTK's own text writes offer it; files as text/uri-list,
// x-special/gnome-copied-files ("copy") and that text, one path a line; a
// picture as image/png (when its layout converts) and image/bmp (the
// stored file).
//
// Threads: any thread but the main one (the port waits for the main
// thread); the own sequence number is one atomic word.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/clipboard.h"
#include "records/clip.h"

namespace tavix::clipboard {
class EntryFiles;
}

namespace tavix::clipcapture {

class ClipWriter {
 public:
  // `port` null: a desktop without a clipboard, every write fails.
  ClipWriter(platform::ClipboardPort* port, std::atomic<std::uint32_t>& own_seq, const clipboard::EntryFiles& files)
      : port_(port), own_seq_(own_seq), files_(files) {}

  // The sequence number recorded for this write (for clear_if_seq).
  Result<std::uint32_t> set_text(std::string_view text);
  // A secret (the vault's armed copies): the text's targets plus the
  // password-manager hint, so clipboard managers (ours included) keep no copy.
  Result<std::uint32_t> set_secret_text(std::string_view text);
  Status put_entry(const ClipEntry& e);
  // Empties the clipboard only while it still holds the write `seq`; false
  // for 0 and for a clipboard written since.
  Result<bool> clear_if_seq(std::uint32_t seq);

 private:
  Result<std::uint32_t> write(platform::ClipOffer offer);

  platform::ClipboardPort* port_;
  std::atomic<std::uint32_t>& own_seq_;
  const clipboard::EntryFiles& files_;
};

// The targets of a text (NUL becomes a space).
platform::ClipOffer text_offer(std::string_view text);
// text_offer() plus x-kde-passwordManagerHint holding "secret".
platform::ClipOffer secret_text_offer(std::string_view text);
// The targets of a list of paths.
platform::ClipOffer files_offer(const std::vector<std::string>& paths);
// A path as a file: URI, every byte outside the unreserved set and "/"
// percent-encoded.
std::string file_uri(std::string_view path);

}  // namespace tavix::clipcapture

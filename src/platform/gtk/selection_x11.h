// A selection (here CLIPBOARD) read on an X connection of its own (Xlib),
// apart from GTK's: the owner's target list and one target's bytes, each
// converted into a window of the reader's own within a wait, answers sent
// in pieces (INCR) included.
//
// Why not GtkClipboard: a GTK request runs on the main thread, so the
// capture worker hands it over and waits, and GTK makes each request in
// about five exchanges with the server (a property change for the server's
// time, the owner's name, the conversion, its notification, the reading
// and the deletion of the property). Here a request is the conversion, its
// notification and one read that deletes the property as it goes.
//
// Threads: any thread but the main one, one call at a time (a lock orders
// callers). Nothing of GTK's is touched; when the program itself owns the
// selection the main thread answers over X, as for any other reader.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavix::platform::gtk {

class SelectionReader {
 public:
  virtual ~SelectionReader() = default;
  // The owner's targets in its order; empty when nobody owns the selection
  // or the owner refused; none when the owner did not answer within `wait`.
  virtual std::optional<std::vector<std::string>> targets(std::chrono::milliseconds wait) = 0;
  // The bytes of one target as the X library hands them over (items of
  // format 32 as C longs, as GTK gives them); none when the owner refused,
  // did not answer within `wait`, or answered more than kMaxSelectionBytes.
  virtual std::optional<std::string> data(const std::string& target, std::chrono::milliseconds wait) = 0;
};

// The most one answer may hold: a larger one is abandoned.
inline constexpr std::size_t kMaxSelectionBytes = std::size_t{256} << 20;

// Null when the display cannot be opened.
std::unique_ptr<SelectionReader> open_selection_reader(const char* selection, const char* display_name = nullptr);

}  // namespace tavix::platform::gtk

/*
 * Answers who owns PRIMARY and what it holds by pairing direct server questions with XFixes
 * notifications gathered in between. Both drain() and the wait loop of text() hand the events they
 * take off the queue to note_fixes(), which keeps the last owner seen and its time for owner() to
 * match against. The mutex covers that state and the event queue, so one call cannot take an event
 * another waits for.
 */
#include "platform/gtk/primary_x11.h"

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <mutex>

namespace tavix::platform::gtk {
namespace {

// The most a selection's text is read in one property (the select menu
// keeps 256 characters); a larger answer sent in pieces (INCR) is refused.
constexpr long kMaxLongs = 64 * 1024;

class XPrimaryReader final : public PrimaryReader {
 public:
  XPrimaryReader(Display* d, int fixes_event) : d_(d), fixes_event_(fixes_event) {
    Window root = DefaultRootWindow(d_);
    win_ = XCreateSimpleWindow(d_, root, -10, -10, 1, 1, 0, 0, 0);
    utf8_ = XInternAtom(d_, "UTF8_STRING", False);
    prop_ = XInternAtom(d_, "TAVIX_PRIMARY", False);
    incr_ = XInternAtom(d_, "INCR", False);
    XFixesSelectSelectionInput(d_, root, XA_PRIMARY,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(d_, False);
  }
  ~XPrimaryReader() override {
    XDestroyWindow(d_, win_);
    XCloseDisplay(d_);
  }

  std::optional<ClipboardPort::PrimaryOwner> owner() override {
    std::lock_guard lk(mu_);
    drain();
    Window w = XGetSelectionOwner(d_, XA_PRIMARY);
    // The round trip above may have queued notifications that came ahead of its reply; taking them
    // now lets seen_owner_ catch up with w.
    drain();
    if (w == None) return std::nullopt;
    ClipboardPort::PrimaryOwner o;
    o.window = static_cast<std::uint32_t>(w);
    // A time belongs to one owner only: if w is not the window last notified, the time is unknown
    // and given as 0.
    o.time = w == seen_owner_ ? seen_time_ : 0;
    return o;
  }

  std::optional<std::string> text(std::chrono::milliseconds wait) override {
    std::lock_guard lk(mu_);
    auto deadline = std::chrono::steady_clock::now() + wait;
    // Cleared first, so that text left by an earlier conversion cannot be read as this answer.
    XDeleteProperty(d_, win_, prop_);
    XConvertSelection(d_, XA_PRIMARY, utf8_, prop_, win_, CurrentTime);
    XFlush(d_);
    for (;;) {
      while (XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        if (note_fixes(ev)) continue;
        if (ev.type == SelectionNotify && ev.xselection.requestor == win_ && ev.xselection.selection == XA_PRIMARY) {
          if (ev.xselection.property == None) return std::nullopt;  // refused
          return read_property();
        }
      }
      // Rounded down to whole milliseconds: with 0.9 ms left this gives 0 and the wait ends.
      // Leaving here also keeps a negative timeout, which means no limit, from poll().
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      (void)poll(&p, 1, static_cast<int>(left.count()));
    }
  }

 private:
  bool note_fixes(const XEvent& ev) {
    if (ev.type != fixes_event_ + XFixesSelectionNotify) return false;
    const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
    if (n.selection == XA_PRIMARY) {
      // When the owner's window or client has gone, None is kept, which matches no live owner.
      seen_owner_ = n.subtype == XFixesSetSelectionOwnerNotify ? n.owner : None;
      seen_time_ = static_cast<std::uint32_t>(n.selection_timestamp);
    }
    return true;
  }

  void drain() {
    while (XPending(d_) > 0) {
      XEvent ev;
      XNextEvent(d_, &ev);
      (void)note_fixes(ev);
    }
  }

  std::optional<std::string> read_property() {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 65536 * 4 = 262144 bytes are read.
    int rc = XGetWindowProperty(d_, win_, prop_, 0, kMaxLongs, True, AnyPropertyType, &type, &format, &n, &after, &data);
    std::optional<std::string> out;
    if (rc == Success && data && type != incr_ && format == 8) out = std::string(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    return out;
  }

  std::mutex mu_;
  Display* d_;
  int fixes_event_;
  Window win_ = None;
  Atom utf8_ = None, prop_ = None, incr_ = None;
  Window seen_owner_ = None;
  std::uint32_t seen_time_ = 0;
};

}  // namespace

std::unique_ptr<PrimaryReader> open_primary_reader(const char* display_name) {
  Display* d = XOpenDisplay(display_name);
  if (!d) return nullptr;
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(d, &event_base, &error_base)) {
    XCloseDisplay(d);
    return nullptr;
  }
  // The reader takes over the connection and closes it in its destructor.
  return std::make_unique<XPrimaryReader>(d, event_base);
}

}  // namespace tavix::platform::gtk

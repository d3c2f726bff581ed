#include "platform/gtk/selection_x11.h"

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tavix::platform::gtk {
namespace {

using Clock = std::chrono::steady_clock;

// Each request is answered into a property of its own turn, so the late
// answer of a request given up on is never read as the next one's.
constexpr std::size_t kProperties = 4;
// Atom names kept between requests (the targets of the owners seen); the
// cache starts again past this.
constexpr std::size_t kMaxNames = 4096;

class XSelectionReader final : public SelectionReader {
 public:
  XSelectionReader(Display* d, const char* selection) : d_(d) {
    win_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), -10, -10, 1, 1, 0, 0, 0);
    // INCR answers come as new values of the property.
    XSelectInput(d_, win_, PropertyChangeMask);
    selection_ = XInternAtom(d_, selection, False);
    targets_ = XInternAtom(d_, "TARGETS", False);
    incr_ = XInternAtom(d_, "INCR", False);
    for (std::size_t i = 0; i < kProperties; ++i)
      props_[i] = XInternAtom(d_, ("TAVIX_SELECTION_" + std::to_string(i)).c_str(), False);
    XSync(d_, False);
  }
  ~XSelectionReader() override {
    XDestroyWindow(d_, win_);
    XCloseDisplay(d_);
  }

  std::optional<std::vector<std::string>> targets(std::chrono::milliseconds wait) override {
    std::lock_guard lk(mu_);
    Answer a = convert(targets_, Clock::now() + wait);
    if (a.late) return std::nullopt;
    std::vector<std::string> names;
    // As GTK reads a target list: atoms, 32 bits each; anything else is no list.
    if (!a.bytes || a.type != XA_ATOM || a.format != 32) return names;
    std::vector<Atom> atoms(a.bytes->size() / sizeof(long));
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      long v = 0;
      std::memcpy(&v, a.bytes->data() + i * sizeof(long), sizeof v);
      atoms[i] = static_cast<Atom>(v);
    }
    name_atoms(atoms);
    for (Atom t : atoms)
      if (auto n = names_.find(t); n != names_.end()) names.push_back(n->second);
    return names;
  }

  std::optional<std::string> data(const std::string& target, std::chrono::milliseconds wait) override {
    std::lock_guard lk(mu_);
    auto deadline = Clock::now() + wait;
    Atom t = XInternAtom(d_, target.c_str(), False);
    return convert(t, deadline).bytes;
  }

 private:
  struct Answer {
    bool late = false;  // no answer within the wait
    std::optional<std::string> bytes;  // none: refused (or too large)
    Atom type = None;
    int format = 0;
  };

  Answer convert(Atom target, Clock::time_point deadline) {
    Atom prop = props_[turn_++ % kProperties];
    XDeleteProperty(d_, win_, prop);
    XConvertSelection(d_, selection_, target, prop, win_, CurrentTime);
    XFlush(d_);
    XEvent ev;
    bool got = next_event(deadline, &ev, [&](const XEvent& e) {
      return e.type == SelectionNotify && e.xselection.requestor == win_ && e.xselection.selection == selection_ &&
             e.xselection.target == target && (e.xselection.property == prop || e.xselection.property == None);
    });
    Answer a;
    if (!got) {
      a.late = true;
      return a;
    }
    if (ev.xselection.property == None) return a;  // refused, or nobody owns it
    std::string bytes;
    if (!take_property(prop, &bytes, &a.type, &a.format)) return a;
    if (a.type != incr_) {
      a.bytes = std::move(bytes);
      return a;
    }
    // In pieces: our deletion of the property (above) asked for the first;
    // each piece is a new value, read and deleted, until an empty one.
    bytes.clear();
    for (;;) {
      got = next_event(deadline, &ev, [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == win_ && e.xproperty.atom == prop &&
               e.xproperty.state == PropertyNewValue;
      });
      if (!got) {
        a.late = true;
        return a;
      }
      std::string piece;
      if (!take_property(prop, &piece, &a.type, &a.format)) return a;
      if (piece.empty()) break;
      if (bytes.size() + piece.size() > kMaxSelectionBytes) return a;
      bytes += piece;
    }
    a.bytes = std::move(bytes);
    return a;
  }

  // Reads the whole property and deletes it in the same request; false when
  // it is missing or larger than the bound (deleted all the same).
  bool take_property(Atom prop, std::string* out, Atom* type, int* format) {
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    int rc = XGetWindowProperty(d_, win_, prop, 0, static_cast<long>(kMaxSelectionBytes / 4), True, AnyPropertyType,
                                type, format, &n, &after, &data);
    bool ok = rc == Success && *type != None && after == 0;
    if (ok) {
      std::size_t unit = *format == 32 ? sizeof(long) : *format == 16 ? sizeof(short) : 1;
      out->assign(reinterpret_cast<const char*>(data), data ? n * unit : 0);
    } else if (rc == Success && after > 0) {
      XDeleteProperty(d_, win_, prop);
    }
    if (data) XFree(data);
    return ok;
  }

  // The first event that `want` takes before `deadline`; the others are
  // dropped (our own deletions' notifications, late answers).
  bool next_event(Clock::time_point deadline, XEvent* ev, const std::function<bool(const XEvent&)>& want) {
    for (;;) {
      while (XPending(d_) > 0) {
        XNextEvent(d_, ev);
        if (want(*ev)) return true;
      }
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      (void)poll(&p, 1, static_cast<int>(left.count()));
    }
  }

  // Names the atoms not seen before, in one exchange for all of them.
  void name_atoms(const std::vector<Atom>& atoms) {
    std::vector<Atom> unknown;
    for (Atom a : atoms)
      if (a != None && !names_.contains(a) && std::find(unknown.begin(), unknown.end(), a) == unknown.end())
        unknown.push_back(a);
    if (unknown.empty()) return;
    if (names_.size() + unknown.size() > kMaxNames) names_.clear();
    std::vector<char*> got(unknown.size(), nullptr);
    // An atom the server does not know leaves its name null (the error goes
    // to the process's X error handler, GDK's, which ignores other
    // connections' errors).
    (void)XGetAtomNames(d_, unknown.data(), static_cast<int>(unknown.size()), got.data());
    for (std::size_t i = 0; i < unknown.size(); ++i) {
      if (!got[i]) continue;
      names_.emplace(unknown[i], got[i]);
      XFree(got[i]);
    }
  }

  std::mutex mu_;
  Display* d_;
  Window win_ = None;
  Atom selection_ = None, targets_ = None, incr_ = None;
  std::array<Atom, kProperties> props_{};
  std::size_t turn_ = 0;                        // under mu_
  std::unordered_map<Atom, std::string> names_;  // under mu_
};

}  // namespace

std::unique_ptr<SelectionReader> open_selection_reader(const char* selection, const char* display_name) {
  Display* d = XOpenDisplay(display_name);
  if (!d) return nullptr;
  return std::make_unique<XSelectionReader>(d, selection);
}

}  // namespace tavix::platform::gtk

// The CLIPBOARD selection: reads on an X connection of the port's own
// (selection_x11.h), on the reading thread, so a capture neither waits for
// the main thread nor pays GTK's extra exchanges per request (with
// GtkClipboard on the main thread when that connection cannot be opened);
// writes hand GTK the bytes of every target, served from the program until
// another program takes the selection. Changes are GTK's "owner-change".
//
// The sequence number: GTK reports every new owner, our own writes
// included. A write already advances the number, so the one change it
// causes (its echo) must not advance it again. GTK takes the selection
// with one window for every copy of the process, the page views' own
// Ctrl+C included, so the owner alone cannot tell the echo apart: the
// echo is the change that names our window and the very time the write
// took the selection with. It is consumed once; every other change, our
// window's later copies among them, advances the number. (A copy of ours
// made just before a write, whose change comes after it, is not counted
// either: the clipboard already holds the write.)
//
// Text targets: the X text types older programs ask for (STRING, TEXT,
// COMPOUND_TEXT) arrive as UTF-8 and are converted by GTK when asked,
// as its own text writes are.
#include "platform/gtk/clipboard_gtk.h"
#include "platform/gtk/primary_x11.h"
#include "platform/gtk/selection_x11.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#undef Status  // Xlib's; ours is tavix::Status

#include "core/main_thread.h"
#include "platform/gtk/x11_props.h"
#include "platform/main_call.h"

namespace tavix::platform::gtk {
namespace {

constexpr std::chrono::milliseconds kMainWait{3000};
// Writes whose change has not come yet that are remembered; more only
// comes of a server that drops changes.
constexpr std::size_t kMaxEchoes = 32;

// One answer handed from a main-thread callback to a waiting thread; the
// callback may come after the waiter gave up, so both hold it.
template <typename T>
struct Pending {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;
  bool done = false;

  void set(std::optional<T> v) {
    {
      std::lock_guard lk(mu);
      if (done) return;
      value = std::move(v);
      done = true;
    }
    cv.notify_all();
  }
  // The answer, or none when `wait` ran out (or the answer was none). Taken
  // once: a megabyte of text or a picture's bytes is moved out, not copied.
  std::optional<T> get(std::chrono::milliseconds wait, bool* timed_out) {
    std::unique_lock lk(mu);
    bool ok = cv.wait_for(lk, wait, [this] { return done; });
    *timed_out = !ok;
    return ok ? std::move(value) : std::nullopt;
  }
};

struct OfferData {
  ClipOffer offer;
};

class GtkClipboardPort final : public ClipboardPort {
 public:
  explicit GtkClipboardPort(GtkShell& shell)
      : shell_(shell), primary_(open_primary_reader()), reader_(open_selection_reader("CLIPBOARD")) {}
  // The clipboard object is GTK's and outlives the port.
  ~GtkClipboardPort() override {
    if (owner_change_) g_signal_handler_disconnect(clipboard(), owner_change_);
  }

  Status watch(std::function<void()> on_change) override {
    TAVIX_ASSERT_MAIN_THREAD();
    GdkDisplay* d = gdk_display_get_default();
    if (!d || !gdk_display_supports_selection_notification(d))
      return err("the display gives no notice of clipboard changes (no XFIXES)");
    on_change_ = std::move(on_change);
    if (owner_change_) g_signal_handler_disconnect(clipboard(), owner_change_);
    owner_change_ = g_signal_connect(clipboard(), "owner-change", G_CALLBACK(&GtkClipboardPort::on_owner_change), this);
    return {};
  }

  std::optional<std::vector<std::string>> targets(std::chrono::milliseconds wait) override {
    if (reader_) return reader_->targets(wait);
    auto p = std::make_shared<Pending<std::vector<std::string>>>();
    if (!shell_.post_to_main([p] {
          auto* keep = new std::shared_ptr<Pending<std::vector<std::string>>>(p);
          gtk_clipboard_request_targets(clipboard(), &GtkClipboardPort::on_targets, keep);
        }))
      return std::nullopt;
    bool timed_out = false;
    auto v = p->get(wait, &timed_out);
    if (timed_out) return std::nullopt;
    return v.value_or(std::vector<std::string>{});
  }

  std::optional<std::string> data(const std::string& target, std::chrono::milliseconds wait) override {
    if (reader_) return reader_->data(target, wait);
    auto p = std::make_shared<Pending<std::string>>();
    if (!shell_.post_to_main([p, target] {
          auto* keep = new std::shared_ptr<Pending<std::string>>(p);
          gtk_clipboard_request_contents(clipboard(), gdk_atom_intern(target.c_str(), FALSE), &GtkClipboardPort::on_data,
                                         keep);
        }))
      return std::nullopt;
    bool timed_out = false;
    return p->get(wait, &timed_out);
  }

  std::uint32_t sequence() override { return seq_.load(); }

  Result<std::uint32_t> write(ClipOffer offer, std::atomic<std::uint32_t>& own) override {
    auto out = std::make_shared<Result<std::uint32_t>>(err("the clipboard was not written"));
    auto data = std::make_shared<ClipOffer>(std::move(offer));
    // `own` outlives the wait: the writer that passes it owns it for the
    // program's life.
    TAVIX_TRY(call_on_main(shell_, [this, out, data, &own] {
      *out = write_main(std::move(*data));
      if (*out) own.exchange(**out);
      return Status{};
    }, kMainWait));
    return *out;
  }

  Result<std::optional<std::uint32_t>> clear_if(std::uint32_t seq, std::atomic<std::uint32_t>& own) override {
    auto out = std::make_shared<std::optional<std::uint32_t>>();
    TAVIX_TRY(call_on_main(shell_, [this, out, seq, &own] {
      if (seq_.load() != seq) return Status{};
      own_owner_ = 0;
      gtk_clipboard_clear(clipboard());
      *out = advance();
      own.exchange(**out);
      return Status{};
    }, kMainWait));
    return *out;
  }

  // GdkPixbuf needs no main loop: the picture is decoded on the calling
  // thread, so a large one never holds up the desktop.
  std::optional<Pixels> decode_image(const std::string&, const std::string& bytes, std::uint64_t max_pixels) override {
    return decode_bounded(bytes, max_pixels);
  }

  // PRIMARY on a connection of its own (primary_x11.h), opened with the
  // port so the owner changes are seen from the start.
  std::optional<PrimaryOwner> primary_owner() override { return primary_ ? primary_->owner() : std::nullopt; }
  std::optional<std::string> primary_text(std::chrono::milliseconds wait) override {
    return primary_ ? primary_->text(wait) : std::nullopt;
  }

 private:
  static GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

  std::uint32_t advance() {
    std::uint32_t v = seq_.fetch_add(1) + 1;
    if (v == 0) v = seq_.fetch_add(1) + 1;  // 0 means "none" to the history
    return v;
  }

  static XWindowId selection_owner() {
    return XGetSelectionOwner(xdisplay(), atom("CLIPBOARD"));
  }

  Result<std::uint32_t> write_main(ClipOffer offer) {
    auto* data = new OfferData{std::move(offer)};
    std::vector<GtkTargetEntry> entries;
    for (std::size_t i = 0; i < data->offer.targets.size(); ++i)
      entries.push_back(GtkTargetEntry{const_cast<gchar*>(data->offer.targets[i].first.c_str()), 0,
                                       static_cast<guint>(i)});
    if (!gtk_clipboard_set_with_data(clipboard(), entries.data(), static_cast<guint>(entries.size()),
                                     &GtkClipboardPort::on_get, &GtkClipboardPort::on_clear, data)) {
      delete data;
      return err("the clipboard could not be taken");
    }
    own_owner_ = selection_owner();
    if (echoes_.size() == kMaxEchoes) echoes_.pop_front();
    echoes_.push_back(selection_time());
    return advance();
  }

  // The time our window took the selection with, asked of GTK as the
  // TIMESTAMP target. GTK answers a request to its own window inside the
  // call; 0 when it did not (the echo is then the first change our window
  // makes).
  struct TimeAsk {
    guint32 time = 0;
    bool answered = false;
    bool waiting = true;  // false: an answer that comes late frees it
  };
  static guint32 selection_time() {
    auto* ask = new TimeAsk;
    gtk_clipboard_request_contents(clipboard(), gdk_atom_intern_static_string("TIMESTAMP"), &GtkClipboardPort::on_time,
                                   ask);
    if (!ask->answered) {
      ask->waiting = false;
      return 0;
    }
    guint32 t = ask->time;
    delete ask;
    return t;
  }

  static void on_time(GtkClipboard*, GtkSelectionData* sd, gpointer ask_ptr) {
    auto* ask = static_cast<TimeAsk*>(ask_ptr);
    if (!ask->waiting) {
      delete ask;
      return;
    }
    ask->answered = true;
    gint len = sd ? gtk_selection_data_get_length(sd) : -1;
    if (len < static_cast<gint>(sizeof(long)) || gtk_selection_data_get_format(sd) != 32) return;
    long v = 0;  // format 32 travels as C longs
    std::memcpy(&v, gtk_selection_data_get_data(sd), sizeof v);
    ask->time = static_cast<guint32>(v);
  }

  struct Bound {
    std::uint64_t max_pixels = 0;
    int w = 0;
    int h = 0;
    bool over = false;
  };

  // The loader reports the size as soon as it has read the header, before
  // it allocates the pixels: a size of zero asked for here makes it stop
  // with an error instead.
  static void on_size_prepared(GdkPixbufLoader* loader, gint w, gint h, gpointer bound_ptr) {
    auto* b = static_cast<Bound*>(bound_ptr);
    b->w = w;
    b->h = h;
    if (w > 0 && h > 0 && static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) <= b->max_pixels) return;
    b->over = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }

  static std::optional<Pixels> decode_bounded(const std::string& bytes, std::uint64_t max_pixels) {
    Bound bound{max_pixels};
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    g_signal_connect(loader, "size-prepared", G_CALLBACK(&GtkClipboardPort::on_size_prepared), &bound);
    // Fed in pieces that grow from a small first one, so that a loader that
    // went on past the header in the same write is given nothing more.
    const auto* at = reinterpret_cast<const guchar*>(bytes.data());
    std::size_t left = bytes.size();
    std::size_t piece = 4096;
    gboolean ok = TRUE;
    while (ok && left > 0 && !bound.over) {
      std::size_t n = std::min(piece, left);
      ok = gdk_pixbuf_loader_write(loader, at, n, nullptr);
      at += n;
      left -= n;
      piece = std::min<std::size_t>(piece * 4, std::size_t{1} << 22);
    }
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    if (bound.over) {
      g_object_unref(loader);
      if (bound.w <= 0 || bound.h <= 0) return std::nullopt;
      return Pixels{static_cast<std::uint32_t>(bound.w), static_cast<std::uint32_t>(bound.h), std::string()};
    }
    GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::optional<Pixels> out;
    if (pb && gdk_pixbuf_get_bits_per_sample(pb) == 8 && gdk_pixbuf_get_colorspace(pb) == GDK_COLORSPACE_RGB) {
      int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb), n = gdk_pixbuf_get_n_channels(pb);
      int stride = gdk_pixbuf_get_rowstride(pb);
      const guchar* px = gdk_pixbuf_read_pixels(pb);
      if (w > 0 && h > 0 && static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > max_pixels) {
        out = Pixels{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), std::string()};
      } else if (w > 0 && h > 0 && (n == 3 || n == 4)) {
        Pixels p{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), std::string()};
        p.bgra.resize(static_cast<std::size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const guchar* s = px + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * n;
            char* d = &p.bgra[(static_cast<std::size_t>(y) * w + x) * 4];
            d[0] = static_cast<char>(s[2]);
            d[1] = static_cast<char>(s[1]);
            d[2] = static_cast<char>(s[0]);
            d[3] = static_cast<char>(n == 4 ? s[3] : 255);
          }
        out = std::move(p);
      }
    }
    g_object_unref(loader);
    return out;
  }

  static void on_owner_change(GtkClipboard*, GdkEvent* event, gpointer self_ptr) {
    auto* self = static_cast<GtkClipboardPort*>(self_ptr);
    GdkWindow* owner = event ? event->owner_change.owner : nullptr;
    XWindowId xid = owner ? gdk_x11_window_get_xid(owner) : 0;
    guint32 when = event ? event->owner_change.selection_time : 0;
    bool ours = xid != 0 && xid == self->own_owner_;
    if (!ours || !self->take_echo(when)) self->advance();
    if (self->on_change_) self->on_change_();
  }

  // Whether the change our window made at `when` is the echo of a write
  // (or a copy of ours that a later write has already replaced), that is
  // not to be counted. X reports the changes in the order they were made,
  // so the writes' echoes come in the order of `echoes_`.
  bool take_echo(guint32 when) {
    // A write whose echo should have come before this change went unseen.
    while (!echoes_.empty() && echoes_.front() != 0 && x_time_before(echoes_.front(), when)) echoes_.pop_front();
    if (echoes_.empty()) return false;
    if (echoes_.front() == 0 || echoes_.front() == when) {
      echoes_.pop_front();
      return true;
    }
    // Made before the write still to come: the clipboard holds that write
    // now, and counting this would make the write look like someone else's.
    return true;
  }

  // X times are milliseconds that wrap around every 49.7 days.
  static bool x_time_before(guint32 a, guint32 b) { return a != b && static_cast<gint32>(a - b) < 0; }

  static void on_targets(GtkClipboard*, GdkAtom* atoms, gint n, gpointer keep_ptr) {
    std::unique_ptr<std::shared_ptr<Pending<std::vector<std::string>>>> keep(
        static_cast<std::shared_ptr<Pending<std::vector<std::string>>>*>(keep_ptr));
    std::vector<std::string> names;
    for (gint i = 0; atoms && i < n; ++i) {
      gchar* name = gdk_atom_name(atoms[i]);
      if (name) names.emplace_back(name);
      g_free(name);
    }
    (*keep)->set(std::move(names));
  }

  static void on_data(GtkClipboard*, GtkSelectionData* sd, gpointer keep_ptr) {
    std::unique_ptr<std::shared_ptr<Pending<std::string>>> keep(static_cast<std::shared_ptr<Pending<std::string>>*>(keep_ptr));
    gint len = sd ? gtk_selection_data_get_length(sd) : -1;
    if (len < 0) {
      (*keep)->set(std::nullopt);
      return;
    }
    const guchar* d = gtk_selection_data_get_data(sd);
    (*keep)->set(std::string(reinterpret_cast<const char*>(d), static_cast<std::size_t>(len)));
  }

  static void on_get(GtkClipboard*, GtkSelectionData* sd, guint info, gpointer data) {
    auto* o = static_cast<OfferData*>(data);
    if (info >= o->offer.targets.size()) return;
    const auto& [name, bytes] = o->offer.targets[info];
    if (platform::is_x_text_target(name)) {
      // UTF-8 in, the target's own encoding out, as GTK's text writes do.
      gtk_selection_data_set_text(sd, bytes.data(), static_cast<gint>(bytes.size()));
      return;
    }
    gtk_selection_data_set(sd, gtk_selection_data_get_target(sd), 8, reinterpret_cast<const guchar*>(bytes.data()),
                           static_cast<gint>(bytes.size()));
  }

  static void on_clear(GtkClipboard*, gpointer data) { delete static_cast<OfferData*>(data); }

  GtkShell& shell_;
  std::unique_ptr<PrimaryReader> primary_;
  std::unique_ptr<SelectionReader> reader_;  // CLIPBOARD's; null: GtkClipboard reads
  std::function<void()> on_change_;  // main thread
  gulong owner_change_ = 0;          // main thread: the signal handler watch() connected
  XWindowId own_owner_ = 0;          // main thread: the window our writes own the selection with
  // main thread: the selection times of the writes whose change is still
  // to come, oldest first (0: unknown, the next change of our window).
  std::deque<guint32> echoes_;
  std::atomic<std::uint32_t> seq_{0};
};

}  // namespace

std::unique_ptr<ClipboardPort> make_gtk_clipboard(GtkShell& shell) { return std::make_unique<GtkClipboardPort>(shell); }

}  // namespace tavix::platform::gtk

// The clipboard's X layer against a real X server (tests/e2e/clipboard_x11.sh
// runs it under Xvfb): the GTK port with the program's own listener, writer
// and history. GTK gives every copy of the process one clipboard window, so
// a copy made in one of the program's windows after a write of its own has
// the same owner as that write; only the write's own change may be passed
// over. Nothing holds the selection still while a capture reads it, so a
// write of ours may land between its reads.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clipboard/history.h"
#include "clipcapture/capture.h"
#include "clipcapture/service.h"
#include "core/log.h"
#include "platform/gtk/assets.h"
#include "platform/gtk/clipboard_gtk.h"
#include "platform/gtk/gtk_shell.h"
#include "support/picture_bombs.h"
#include "support/temp_dir.h"

namespace tavix::clipcapture {
namespace {

platform::gtk::GtkShell* g_shell = nullptr;

bool pump_until(const std::function<bool()>& done, int ms = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs `fn` on a thread of its own (the port's callers are never the main
// thread) while the main loop turns, and waits for it.
void off_main(const std::function<void()>& fn) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    fn();
    done = true;
  });
  bool ok = pump_until([&] { return done.load(); });
  t.join();
  ASSERT_TRUE(ok) << "the work off the main thread did not finish";
}

// A window of the program with a text field, as a note is: its Ctrl+C is
// GTK's own copy of the field's selection.
class NoteWindow {
 public:
  NoteWindow() {
    win_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    entry_ = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(win_), entry_);
    gtk_widget_show_all(win_);
  }
  ~NoteWindow() { gtk_widget_destroy(win_); }
  void copy(const char* text) {
    gtk_entry_set_text(GTK_ENTRY(entry_), text);
    gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
    g_signal_emit_by_name(entry_, "copy-clipboard");
  }

 private:
  GtkWidget* win_;
  GtkWidget* entry_;
};

// The GTK port with one change landing just before the first read of bytes
// after the target list, as a write of ours from another thread can: X
// holds the clipboard still for no reader.
class LandingPort final : public platform::ClipboardPort {
 public:
  LandingPort(platform::ClipboardPort& port, std::function<void()> land) : port_(port), land_(std::move(land)) {}

  Status watch(std::function<void()> on_change) override { return port_.watch(std::move(on_change)); }
  std::optional<std::vector<std::string>> targets(std::chrono::milliseconds wait) override { return port_.targets(wait); }
  std::optional<std::string> data(const std::string& target, std::chrono::milliseconds wait) override {
    if (land_) std::exchange(land_, nullptr)();
    return port_.data(target, wait);
  }
  std::uint32_t sequence() override { return port_.sequence(); }
  Result<std::uint32_t> write(platform::ClipOffer offer, std::atomic<std::uint32_t>& own) override {
    return port_.write(std::move(offer), own);
  }
  Result<std::optional<std::uint32_t>> clear_if(std::uint32_t seq, std::atomic<std::uint32_t>& own) override {
    return port_.clear_if(seq, own);
  }
  std::optional<Pixels> decode_image(const std::string& t, const std::string& b, std::uint64_t max_pixels) override {
    return port_.decode_image(t, b, max_pixels);
  }

 private:
  platform::ClipboardPort& port_;
  std::function<void()> land_;
};

class ClipboardX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = platform::gtk::make_gtk_clipboard(*g_shell);
    clipboard::ClipHistoryOptions o;
    o.config_dir = dir_.path() / "config";
    o.now_ms = [this] { return ++now_; };
    o.push_rows = [](std::string) {};
    history_ = std::make_unique<clipboard::ClipHistory>(std::move(o));
    ClipServiceDeps d;
    d.clipboard = port_.get();
    d.history = history_.get();
    d.config = dir_.path() / "config";
    service_ = std::make_unique<ClipService>(std::move(d));
    service_->start_listener();
    ASSERT_TRUE(history_->listening());
  }
  void TearDown() override {
    // The worker may be waiting on the main thread; keep the loop turning
    // while it stops.
    off_main([this] { service_->listener().stop(); });
    service_.reset();
    history_.reset();
  }

  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& r : history_->rows()) out.push_back(r.text);
    return out;
  }
  void own_write(const std::string& text) {
    off_main([&] { ASSERT_TRUE(service_->writer().set_text(text)); });
  }
  // Waits for the history to hold `n` entries; the listener works through
  // the changes in order, so every earlier change has been looked at.
  std::vector<std::string> texts_once(std::size_t n) {
    pump_until([&] { return history_->rows().size() >= n; });
    return texts();
  }

  testing::TempDir dir_;
  std::uint64_t now_ = 1000;
  std::unique_ptr<platform::ClipboardPort> port_;
  std::unique_ptr<clipboard::ClipHistory> history_;
  std::unique_ptr<ClipService> service_;
};

TEST_F(ClipboardX11, ACopyInTheProgramsOwnWindowAfterAnOwnWriteIsOneNewEntry) {
  NoteWindow note;
  own_write("from the panel");
  note.copy("from a note");
  EXPECT_EQ(texts_once(1), std::vector<std::string>{"from a note"});

  // Every write's change is passed over once, not just the first one's.
  own_write("pasted again");
  note.copy("second note copy");
  EXPECT_EQ(texts_once(2), (std::vector<std::string>{"second note copy", "from a note"}));
}

TEST_F(ClipboardX11, AnOwnWriteLandingWhileTheCaptureReadsIsNotCaptured) {
  NoteWindow note;
  note.copy("from a note");
  ASSERT_EQ(texts_once(1), std::vector<std::string>{"from a note"});

  // A capture of the note's copy whose bytes are read after our write took
  // the clipboard: they are the write's, so nothing is taken.
  std::atomic<std::uint32_t> own{0};
  LandingPort landing(*port_, [&] {
    auto seq = service_->writer().set_text("pasted again");
    ASSERT_TRUE(seq);
    own = *seq;
  });
  Result<std::optional<clipboard::ClipCapture>> during = std::optional<clipboard::ClipCapture>{};
  off_main([&] { during = capture_clipboard(landing, own, real_clock()); });
  ASSERT_TRUE(during) << during.error();
  EXPECT_FALSE(*during) << "the bytes read were our own write's";
  ASSERT_NE(own.load(), 0u) << "the write landed";

  note.copy("second note copy");
  EXPECT_EQ(texts_once(2), (std::vector<std::string>{"second note copy", "from a note"}));
}

TEST_F(ClipboardX11, OwnWritesBackToBackAreNeverEntries) {
  NoteWindow note;
  own_write("one");
  own_write("two");
  off_main([this] {
    ASSERT_TRUE(service_->writer().set_text("three"));
    ASSERT_TRUE(service_->writer().set_text("four"));
  });
  note.copy("after four writes");
  EXPECT_EQ(texts_once(1), std::vector<std::string>{"after four writes"});
  EXPECT_EQ(service_->own_seq(), port_->sequence() - 1) << "the note's copy counted once, after the last write";
}

TEST_F(ClipboardX11, ClearingOwnWriteTakesTheClipboardBack) {
  NoteWindow note;
  std::uint32_t seq = 0;
  off_main([&] { seq = *service_->writer().set_text("secret"); });
  off_main([&] { EXPECT_EQ(service_->writer().clear_if_seq(seq).value(), true); });
  note.copy("after the clear");
  EXPECT_EQ(texts_once(1), std::vector<std::string>{"after the clear"});
}

TEST_F(ClipboardX11, TextIsServedInTheOlderXTextTypes) {
  own_write("café");
  std::optional<std::string> utf8, latin1, ctext;
  off_main([&] {
    utf8 = port_->data("UTF8_STRING", std::chrono::seconds(3));
    latin1 = port_->data("STRING", std::chrono::seconds(3));
    ctext = port_->data("COMPOUND_TEXT", std::chrono::seconds(3));
  });
  EXPECT_EQ(utf8, "café");
  EXPECT_EQ(latin1, "caf\xE9") << "STRING is Latin-1";
  ASSERT_TRUE(ctext);
  EXPECT_EQ(ctext->substr(0, 3), "caf");
  EXPECT_NE(ctext->find('\xE9'), std::string::npos) << "Latin-1's right half after its designation";
}

// The peak resident size of this process so far.
long peak_rss_kib() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// What a foreign owner offers: one picture target and a text.
struct Offer {
  std::string target;
  std::string bytes;
};
void offer_picture_and_text(Offer* offer) {
  GtkTargetEntry targets[] = {{const_cast<gchar*>(offer->target.c_str()), 0, 0},
                              {const_cast<gchar*>("UTF8_STRING"), 0, 1}};
  gtk_clipboard_set_with_data(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets, 2,
      [](GtkClipboard*, GtkSelectionData* sd, guint info, gpointer p) {
        auto* o = static_cast<Offer*>(p);
        if (info == 0)
          gtk_selection_data_set(sd, gtk_selection_data_get_target(sd), 8,
                                 reinterpret_cast<const guchar*>(o->bytes.data()), static_cast<gint>(o->bytes.size()));
        else
          gtk_selection_data_set_text(sd, "the text beside it", -1);
      },
      [](GtkClipboard*, gpointer) {}, offer);
}

constexpr std::uint64_t kMaxPixels = (kMaxImageDib - kEditedHeaderBytes) / 4;

// GdkPixbuf decodes on the calling thread (no main loop turns here) and
// stops a picture whose header claims more than the bound before its pixels
// are allocated: a 35-byte GIF and a 20-byte PNM claiming gigabytes.
TEST_F(ClipboardX11, TheDecoderStopsAtAHeaderPastTheBound) {
  struct Bomb {
    const char* what;
    std::string bytes;
    std::uint32_t side;
  };
  const Bomb bombs[] = {{"gif", testing::gif_claiming(12000, 12000), 12000},
                        {"pnm", "P6\n16000 16000\n255\n", 16000}};
  const long before = peak_rss_kib();
  for (const Bomb& b : bombs) {
    std::optional<platform::ClipboardPort::Pixels> px;
    std::thread t([&] { px = port_->decode_image("image/x", b.bytes, kMaxPixels); });
    t.join();
    ASSERT_TRUE(px) << b.what;
    EXPECT_EQ(px->w, b.side) << b.what;
    EXPECT_EQ(px->h, b.side) << b.what;
    EXPECT_TRUE(px->bgra.empty()) << b.what;
  }
  EXPECT_LT(peak_rss_kib() - before, 64 * 1024) << "KiB more at the peak";

  // A small picture of the same type is still decoded.
  const std::string one = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00,", 20) +
                          std::string("\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;", 15);
  std::optional<platform::ClipboardPort::Pixels> px;
  std::thread t([&] { px = port_->decode_image("image/gif", one, kMaxPixels); });
  t.join();
  ASSERT_TRUE(px);
  EXPECT_EQ(px->w, 1u);
  ASSERT_EQ(px->bgra.size(), 4u);
  EXPECT_EQ(static_cast<unsigned char>(px->bgra[2]), 0xFF) << "red";
}

// Through the capture: the picture is skipped with the size text, and the
// text offered beside it becomes the entry.
TEST_F(ClipboardX11, ACopiedPictureClaimingGigabytesIsSkippedForItsText) {
  std::vector<std::string> lines;
  std::mutex lines_mu;
  set_log_sink([&](std::string_view l) {
    std::lock_guard lk(lines_mu);
    lines.emplace_back(l);
  });
  Offer offer{"image/x-portable-pixmap", "P6\n16000 16000\n255\n"};
  const long before = peak_rss_kib();
  offer_picture_and_text(&offer);
  EXPECT_EQ(texts_once(1), (std::vector<std::string>{"the text beside it"}));
  EXPECT_LT(peak_rss_kib() - before, 64 * 1024) << "KiB more at the peak";
  gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  set_log_sink(nullptr);
  std::lock_guard lk(lines_mu);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[clip] 图片太大，跳过（1024000108 字节）"), lines.end());
}

}  // namespace
}  // namespace tavix::clipcapture

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run through tests/e2e/clipboard_x11.sh\n");
    return 77;
  }
  tavix::platform::gtk::AssetStore assets(tavix::platform::gtk::embedded_ui_assets());
  tavix::platform::gtk::ShellOptions opts;
  opts.data_dir = g_get_tmp_dir() + std::string("/tavix-clipboard-x11-") + std::to_string(getpid());
  tavix::platform::gtk::GtkShell shell(assets, opts);
  tavix::clipcapture::g_shell = &shell;
  int rc = RUN_ALL_TESTS();
  std::fflush(nullptr);
  _exit(rc);
}

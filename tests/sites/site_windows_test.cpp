/*
 * Drives SiteWindows through a whole window life: opening, reuse, minimising, popups, closing,
 * rescue after a display change and resizing from the menu. The Rig wires it to fakes for the
 * shell, views, clock and timers, but to a real ItemStore and History in a temporary folder, so
 * saved files and undo rows are the actual ones. Tests act by calling SiteWindows, by raising
 * events on the fake views or by passing window events in, then read the fake shell's call list,
 * the log lines and the files. Timers and posted work run only when a test runs them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/fileio.h"
#include "core/log.h"
#include "history/history.h"
#include "platform/fake_shell.h"
#include "platform/fake_site_views.h"
#include "platform/fake_window_control.h"
#include "sites/site_windows.h"
#include "store/item_store.h"
#include "store/window_state.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace tavix::sites {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::WindowEvent;
using platform::WindowEventKind;

// Keeps each delayed call with its delay and runs none of them; a test fires one by calling the
// second half of the pair.
class Timers final : public dock::Scheduler {
 public:
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> pending;
  void after(std::chrono::milliseconds d, std::function<void()> fn) override { pending.emplace_back(d, std::move(fn)); }
};

// Member order matters: the fakes that wrap the shell come after it, the store comes after the
// history it points to, and `sites` is last so that it is destroyed before everything its
// callbacks reach. Those callbacks capture `this`, so a Rig must stay where it was built.
struct Rig {
  testing::TempDir dir;
  platform::FakeShell shell;
  platform::FakeWindowControl control{shell};
  platform::FakeSiteViews views{shell};
  testing::FakeClock clock;
  Timers timers;
  AppState state;
  History history;
  store::ItemStore store{store::StoreOptions{dir.path(), &history}};
  // Edges as left, top, right, bottom, unlike platform::Rect, which is x, y, width, height. Empty
  // means that there is no monitor to place a window on.
  std::optional<Rect> work = Rect{0, 0, 1920, 1040};
  // The full area of the monitor first, then its work area, which here is 40 px shorter.
  std::vector<platform::MonitorSnap> mons = {{Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040}}};
  // Index into `mons` of the monitor that Large maximises on.
  std::uint64_t dock_monitor = 0;
  // What the window's frame adds to the inner width and height, in physical pixels.
  std::pair<int, int> frame{0, 0};
  bool dock_front = false;
  std::vector<std::pair<std::string, bool>> open_flags;
  std::vector<std::string> logs;
  std::unique_ptr<SiteWindows> sites;

  Rig() {
    // The sink is shared by the whole process and writes into this Rig, so the destructor has to
    // take it off again.
    set_log_sink([this](std::string_view l) { logs.emplace_back(l); });
    SiteDeps d;
    d.shell = &shell;
    d.control = &control;
    d.views = &views;
    d.clock = &clock;
    d.timers = &timers;
    d.config = dir.path();
    d.work_area = [this] { return work; };
    d.monitors = [this] { return mons; };
    d.dock_monitor = [this] { return dock_monitor; };
    d.frame_size = [this](std::string_view) { return frame; };
    d.dock_is_foreground = [this] { return dock_front; };
    // Reads through the store each time, so an item changed by set_item is seen at the next open
    // without telling SiteWindows.
    d.items = [this] {
      (void)store.ensure_items_loaded(state);
      return state.items();
    };
    d.set_item_open = [this](const std::string& id, bool open) { open_flags.emplace_back(id, open); };
    // Goes through the real store, so a size picked in the menu reaches items.json and the undo
    // history as it would in the program.
    d.store_item_size = [this](const std::string& id, SiteSize p) {
      return store.set_size(store::Ctx{state, &shell}, id, size_word(p), Actor::User);
    };
    sites = std::make_unique<SiteWindows>(std::move(d));
  }
  // Runs before the members go, so a line logged while `sites` is being destroyed cannot land in a
  // dead vector.
  ~Rig() { set_log_sink(nullptr); }

  std::string add_item(std::string name, std::string url, std::string size = "large") {
    Item it;
    it.name = std::move(name);
    it.url = std::move(url);
    it.size = std::move(size);
    auto id = store.upsert_item(store::Ctx{state, nullptr}, it, Actor::User);
    EXPECT_TRUE(id.ok()) << id.error();
    return *id;
  }
  // Edits a copy of the stored item, so the id and name stay and the upsert updates instead of
  // adding. The ASSERT inside only leaves this helper; the calling test goes on after a failure.
  void set_item(const std::string& id, std::string url, std::string size) {
    Item it = *store.find_item(state, id);
    it.url = std::move(url);
    it.size = std::move(size);
    ASSERT_TRUE(store.upsert_item(store::Ctx{state, nullptr}, it, Actor::User).ok());
  }
  // Opens the item as a click on its tile would: address, name and id come from the store, and
  // SiteSize::None leaves the preset to be looked up from the item.
  std::string open_item(const std::string& id) {
    Item it = *store.find_item(state, id);
    auto r = sites->open_site_window(it.url, it.name, it.id, false, SiteSize::None);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : "";
  }
  // The window must exist: the optional is dereferenced unchecked.
  platform::Rect rect(const std::string& label) { return *shell.outer_rect(label); }
  bool logged(std::string_view line) const { return std::find(logs.begin(), logs.end(), line) != logs.end(); }
  // Counts exact matches, so the argument has to be the full recorded call, as in "resize " plus
  // the label.
  size_t count_calls(std::string_view call) const {
    auto c = shell.calls();
    return static_cast<size_t>(std::count(c.begin(), c.end(), std::string(call)));
  }
  // Reads the file again at each call, so it shows what was written to disk, not what SiteWindows
  // holds in memory.
  WindowStates states() const { return store::load_window_states(dir.path()); }
};

// ---- sizes ----

TEST(SitePresets, PhoneSmallMediumCentredAndLargeMaximisedOnTheDockMonitor) {
  Rig r;
  ASSERT_TRUE(r.views.create({"site-a", "https://a.test/", "a"}).ok());
  // The preset is worked out in physical pixels and the size handed over in logical ones. At 1.5
  // the position is physical, (2560 - 585) / 2 = 987.5, so 988, while the size reads 390 x 844.
  r.shell.set_scale("site-a", 1.5);
  r.work = Rect{0, 0, 2560, 1400};
  ASSERT_TRUE(r.sites->apply_size_preset("site-a", SiteSize::Phone).ok());
  // 585 x 1266 physical pixels: 390 x 844 in the shell's logical ones.
  EXPECT_EQ(r.rect("site-a"), (platform::Rect{988, 67, 390, 844}));
  r.work = Rect{0, 0, 1920, 1000};  // smaller than the phone: cut to it
  ASSERT_TRUE(r.sites->apply_size_preset("site-a", SiteSize::Phone).ok());
  // Cut to the 1000 px work area, and 1000 / 1.5 = 666.67 gives 667.
  EXPECT_EQ(r.rect("site-a").height, 667);

  r.shell.set_scale("site-a", 1.0);
  // An area that does not start at 0,0 and a frame of 10 x 31: x = 100 + (1920 - 640 - 10) / 2 =
  // 735 and y = 50 + (1040 - 347 - 31) / 2 = 381.
  r.work = Rect{100, 50, 2020, 1090};
  r.frame = {10, 31};
  // Starts maximised to show that a fixed size restores the window as well as resizing it.
  ASSERT_TRUE(r.control.set_maximized("site-a", true).ok());
  ASSERT_TRUE(r.sites->apply_size_preset("site-a", SiteSize::Small).ok());
  EXPECT_EQ(r.rect("site-a"), (platform::Rect{735, 381, 640, 347}));
  EXPECT_FALSE(r.control.is_maximized("site-a"));
  ASSERT_TRUE(r.sites->apply_size_preset("site-a", SiteSize::Medium).ok());
  EXPECT_EQ(r.rect("site-a"), (platform::Rect{415, 208, 1280, 693}));

  // The second monitor's work area begins 30 px down. Large moves the window to that corner before
  // maximising, so that it fills the dock's monitor and not the one it was on.
  r.mons.push_back({Rect{1920, 0, 3840, 1080}, Rect{1920, 30, 3840, 1080}});
  r.dock_monitor = 1;
  ASSERT_TRUE(r.sites->apply_size_preset("site-a", SiteSize::Large).ok());
  EXPECT_EQ(r.rect("site-a").x, 1920);
  EXPECT_EQ(r.rect("site-a").y, 30);
  EXPECT_TRUE(r.control.is_maximized("site-a"));

  r.work.reset();  // no monitor: nothing moves
  // Without a work area the call succeeds and sends the shell nothing, which the unchanged call
  // count proves.
  auto before = r.shell.calls().size();
  ASSERT_TRUE(r.sites->apply_size_preset("site-a", SiteSize::Small).ok());
  EXPECT_EQ(r.shell.calls().size(), before);
}

TEST(SitePresets, SavedGeometryIsUsedOnlyWhenItsPresetMatchesAndItIsOnScreen) {
  Rig r;
  ASSERT_TRUE(r.views.create({"site-a", "https://a.test/", "a"}).ok());
  // Takes the outer size, frame included, the way a window's geometry is stored.
  auto saved = [](int x, int y, int w, int h, std::string preset, bool max) {
    SavedGeom g;
    g.x = x, g.y = y, g.w = w, g.h = h, g.preset = std::move(preset), g.maximized = max;
    return g;
  };
  // The centred Small preset on a 1920 x 1040 area: x = (1920 - 640) / 2 = 640, y = (1040 - 347) /
  // 2 = 346.5, rounded to 347.
  const platform::Rect small_preset{640, 347, 640, 347};
  // Saved under another preset: the preset.
  ASSERT_TRUE(r.sites->apply_saved_geometry("site-a", SiteSize::Small, saved(10, 10, 500, 400, "large", false)).ok());
  EXPECT_EQ(r.rect("site-a"), small_preset);
  // 60 px over the monitor's right edge is not enough.
  ASSERT_TRUE(r.sites->apply_saved_geometry("site-a", SiteSize::Small, saved(1860, 10, 500, 400, "small", false)).ok());
  EXPECT_EQ(r.rect("site-a"), small_preset);
  EXPECT_TRUE(r.logged("[site] remembered small position is off-screen; using the preset"));
  // 100 px visible: kept, fitted into the work area, inner size without the frame.
  r.frame = {0, 30};
  // The right edge would be 1820 + 500 = 2320, so x goes back to 1920 - 500 = 1420; likewise y =
  // 1040 - 400 = 640. The frame's 30 px then come off the height: 400 - 30 = 370.
  ASSERT_TRUE(r.sites->apply_saved_geometry("site-a", SiteSize::Small, saved(1820, 900, 500, 400, "small", false)).ok());
  EXPECT_EQ(r.rect("site-a"), (platform::Rect{1420, 640, 500, 370}));
  EXPECT_FALSE(r.control.is_maximized("site-a"));
  // The maximised flag is restored along with the rectangle.
  ASSERT_TRUE(r.sites->apply_saved_geometry("site-a", SiteSize::Small, saved(0, 0, 1920, 1040, "small", true)).ok());
  EXPECT_TRUE(r.control.is_maximized("site-a"));
}

// ---- opening ----

TEST(SiteOpen, NewItemWindowIsBuiltHiddenPlacedRegisteredMarkedOpenThenShown) {
  Rig r;
  std::string id = r.add_item("Mail", "https://www.mail.test/", "small");
  std::string label = r.open_item(id);
  // An item's window is keyed by the item's id and not by its address, so the label survives an
  // edited address.
  EXPECT_EQ(label, site_label_for("item:" + id));
  auto spec = r.views.spec(label);
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->title, "Mail");
  EXPECT_EQ(spec->url, "https://www.mail.test/");
  EXPECT_FALSE(spec->popup) << "opened for the user: a download its first load leads to is the user's";
  EXPECT_EQ(r.rect(label), (platform::Rect{640, 347, 640, 347}));
  auto calls = r.shell.calls();
  auto resize = std::find(calls.begin(), calls.end(), "resize " + label);
  auto show = std::find(calls.begin(), calls.end(), "show " + label);
  // Placed first and shown second, so the window does not appear at one size and jump to another.
  EXPECT_LT(resize, show);
  auto e = r.sites->entry(label);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->key, "item:" + id);
  EXPECT_EQ(e->preset, SiteSize::Small);
  // The size the menu may change, which exists only where an item stands behind the window;
  // compare the plain address below, which gets None.
  EXPECT_EQ(r.sites->writable_site_size(label), SiteSize::Small);
  EXPECT_EQ(r.open_flags, (std::vector<std::pair<std::string, bool>>{{id, true}}));

  // A plain address keyed by itself takes the preset of the item with that address.
  auto plain = r.sites->open_url_in_site_window("https://www.mail.test/", " ", SiteSize::None);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, site_label_for("https://www.mail.test/"));
  EXPECT_EQ(r.views.spec(*plain)->title, "mail.test");
  EXPECT_EQ(r.sites->site_preset(*plain), SiteSize::Small);
  EXPECT_EQ(r.sites->writable_site_size(*plain), SiteSize::None);

  // A refused scheme creates nothing: the count stays at the two windows above.
  EXPECT_FALSE(r.sites->open_site_window("ftp://x.test/", std::nullopt, std::nullopt, false, SiteSize::None).ok());
  EXPECT_EQ(r.shell.created().size(), 2u);

  // A window that cannot be built leaves nothing behind.
  std::string other = r.add_item("Other", "https://other.test/");
  // Makes the next build fail, so the entry and the open flag must come after a successful create;
  // the one flag left is from the first item.
  r.views.fail_next_create("no view");
  Item it = *r.store.find_item(r.state, other);
  auto failed = r.sites->open_site_window(it.url, it.name, it.id, false, SiteSize::None);
  EXPECT_EQ(failed.error(), "no view");
  EXPECT_FALSE(r.sites->entry(site_label_for("item:" + other)));
  EXPECT_EQ(r.open_flags.size(), 1u);
}

TEST(SiteOpen, ReopeningReusesTheWindowAndFollowsAddressAndPresetChanges) {
  Rig r;
  std::string id = r.add_item("Mail", "https://a.test/", "small");
  std::string label = r.open_item(id);
  EXPECT_EQ(r.open_item(id), label);
  EXPECT_EQ(r.shell.created().size(), 1u);
  EXPECT_EQ(r.count_calls("resize " + label), 1u);  // same preset, on screen: not re-applied
  // The first open shows the new window; only the second has an existing one to focus.
  EXPECT_EQ(r.count_calls("focus " + label), 1u);

  // The key is the id, so a new address navigates the window already open, and its entry follows
  // to the new address.
  r.set_item(id, "https://b.test/", "small");
  EXPECT_EQ(r.open_item(id), label);
  EXPECT_EQ(r.count_calls("navigate " + label + " https://b.test/"), 1u);
  EXPECT_TRUE(r.logged("[site] " + label + " moved to https://b.test/"));
  EXPECT_EQ(r.sites->site_window_url(label), "https://b.test/");

  r.set_item(id, "https://b.test/", "medium");
  r.open_item(id);
  EXPECT_EQ(r.sites->site_preset(label), SiteSize::Medium);
  EXPECT_EQ(r.rect(label).width, 1280);

  // Moved behind the back of SiteWindows: the next open must check where the window really is,
  // although the preset has not changed. Medium then centres at (1920 - 1280) / 2 = 320.
  ASSERT_TRUE(r.shell.set_position(label, -5000, -5000).ok());
  r.open_item(id);
  EXPECT_EQ(r.rect(label).x, 320);  // off every screen: the preset again
  EXPECT_EQ(r.shell.created().size(), 1u);
}

TEST(SiteOpen, TileClickMinimisesTheWindowThatJustLostTheFocusToTheDock) {
  Rig r;
  std::string a = r.add_item("A", "https://a.test/");
  std::string b = r.add_item("B", "https://b.test/");
  std::string la = r.open_item(a);
  std::string lb = r.open_item(b);
  // B was opened last, so A has to be made the active window for the press to record it.
  r.control.set_active(la);

  // Pressing the strip records the window in front at that moment. The tile click that follows
  // reads the record and, if it names the clicked item's window and is less than 3 seconds old,
  // minimises instead of focusing.
  r.views.press_strip();  // the dock is clicked while A is in front
  r.clock.sleep_for(2900ms);
  r.open_item(a);
  EXPECT_TRUE(r.shell.is_minimized(la));
  EXPECT_TRUE(r.logged("[site] " + la + " 收起到任务栏"));

  // The record is used up: the next click shows the window again.
  r.open_item(a);
  EXPECT_FALSE(r.shell.is_minimized(la));

  r.views.press_strip();
  // The limit itself is already too late: 2.9 s minimised above, exactly 3 s does not.
  r.clock.sleep_for(3s);  // too late
  r.open_item(a);
  EXPECT_FALSE(r.shell.is_minimized(la));

  r.views.press_strip();
  r.open_item(b);  // another item's click consumes it too
  r.open_item(a);
  EXPECT_FALSE(r.shell.is_minimized(la));

  // With no site window in front there is nothing to record, so the click shows the window as
  // usual.
  r.control.set_active(std::string("dock"));  // the press while another program is in front
  r.views.press_strip();
  r.open_item(a);
  EXPECT_FALSE(r.shell.is_minimized(la));

  // A focus loss counts only while the dock is the active window.
  r.sites->on_window_event(WindowEvent{la, WindowEventKind::Blurred});
  r.open_item(a);
  EXPECT_FALSE(r.shell.is_minimized(la));
  // The same event now counts, because the focus went to the dock: the second way to the same
  // record, beside the press on the strip.
  r.dock_front = true;
  r.sites->on_window_event(WindowEvent{la, WindowEventKind::Blurred});
  r.open_item(a);
  EXPECT_TRUE(r.shell.is_minimized(la));
  (void)lb;
}

TEST(SitePopups, NewWindowRequestsOpenUnregisteredPopupsShownOnTheirFirstDocument) {
  Rig r;
  std::string id = r.add_item("A", "https://a.test/");
  std::string la = r.open_item(id);
  // Dropped before any window is made, and logged with the reason.
  r.views.new_window(la, "mailto:x@a.test");
  EXPECT_TRUE(r.logged("[popup] dropped mailto:x@a.test (unsupported scheme)"));
  EXPECT_EQ(r.shell.created().size(), 1u);

  r.views.new_window(la, "https://pop.test/x");
  std::string pop = site_label_for("https://pop.test/x");
  ASSERT_TRUE(r.shell.has_window(pop));
  // A popup exists in the shell but has no entry, which is why it has no preset and is left out of
  // saving and rescue.
  EXPECT_FALSE(r.sites->entry(pop));
  EXPECT_EQ(r.sites->site_preset(pop), SiteSize::None);
  // Hidden by hand so that the two commits can be told apart: about:blank does not count as a
  // document, the real address does and shows the window.
  ASSERT_TRUE(r.shell.hide(pop).ok());
  r.views.committed(pop, "about:blank");
  EXPECT_FALSE(r.shell.is_visible(pop));
  r.views.committed(pop, "https://pop.test/x");
  EXPECT_TRUE(r.shell.is_visible(pop));
  // It showed a document: a download leaves it alone.
  r.views.download(pop, platform::SiteDownloadPhase::Started, "https://pop.test/f.zip");
  // The handling of a download is posted to the main thread, so the queue must run before the
  // check means anything.
  r.shell.run_posted();
  EXPECT_TRUE(r.shell.is_visible(pop));

  // A popup that only downloads is hidden, then closed.
  r.clock.sleep_for(kPopupSpacing);
  r.views.new_window(la, "https://pop.test/get");
  std::string dl = site_label_for("https://pop.test/get");
  r.views.download(dl, platform::SiteDownloadPhase::Started, "https://pop.test/f.zip");
  r.shell.run_posted();
  EXPECT_FALSE(r.shell.is_visible(dl));
  EXPECT_TRUE(r.logged("[popup] hid window for https://pop.test/f.zip (never showed a document)"));
  // Hiding at the start keeps the empty window out of sight, while closing waits for the end of
  // the download that runs in it.
  r.views.download(dl, platform::SiteDownloadPhase::Ended, "https://pop.test/f.zip");
  r.shell.run_posted();
  EXPECT_FALSE(r.shell.has_window(dl));
}

TEST(SitePopups, ASiteWindowOpensOneNewWindowASecondAndDropsTheRest) {
  Rig r;
  std::string la = r.open_item(r.add_item("A", "https://a.test/"));
  std::string lb = r.open_item(r.add_item("B", "https://b.test/"));
  // What one click handler with 25 window.open calls asks for.
  for (int i = 0; i < 25; ++i) r.views.new_window(la, "https://pop.test/" + std::to_string(i));
  EXPECT_TRUE(r.shell.has_window(site_label_for("https://pop.test/0")));
  for (int i = 1; i < 25; ++i) {
    std::string url = "https://pop.test/" + std::to_string(i);
    EXPECT_FALSE(r.shell.has_window(site_label_for(url)));
    EXPECT_TRUE(r.logged("[popup] dropped " + url + " (" + la + " opened a window less than a second ago)"));
  }
  // The windows of A and B plus a single popup.
  EXPECT_EQ(r.shell.created().size(), 3u);
  // Another window has a budget of its own; a dropped scheme spends none.
  r.views.new_window(lb, "mailto:x@b.test");
  r.views.new_window(lb, "https://pop.test/b");
  EXPECT_TRUE(r.shell.has_window(site_label_for("https://pop.test/b")));
  auto pop = r.views.spec(site_label_for("https://pop.test/b"));
  ASSERT_TRUE(pop);
  EXPECT_TRUE(pop->popup) << "a page's window carries no download permission of its own";

  // One millisecond short of the spacing is refused, and exactly the spacing passes. The refused
  // request does not start the wait again, or the late one would fail too.
  r.clock.sleep_for(kPopupSpacing - std::chrono::milliseconds(1));
  r.views.new_window(la, "https://pop.test/early");
  EXPECT_FALSE(r.shell.has_window(site_label_for("https://pop.test/early")));
  r.clock.sleep_for(std::chrono::milliseconds(1));
  r.views.new_window(la, "https://pop.test/late");
  EXPECT_TRUE(r.shell.has_window(site_label_for("https://pop.test/late")));
  // The context menu's "new window" is the user's own request: not counted.
  r.sites->open_popup_url("https://pop.test/menu");
  EXPECT_TRUE(r.shell.has_window(site_label_for("https://pop.test/menu")));
}

TEST(SiteDownloads, TheViewsPlaceADownloadBesideAnExistingFileOfItsName) {
  Rig r;
  // "report.pdf" is taken and "report (1).pdf" has a ".part" file beside it, so the first free
  // name is "report (2).pdf".
  fs::path folder = r.dir.path() / "Downloads";
  fs::create_directories(folder);
  std::ofstream(folder / "report.pdf", std::ios::binary) << "the user's report";
  std::ofstream(folder / "report (1).pdf.part", std::ios::binary) << "another program's";
  auto placed = r.views.decide_destination(folder.string(), "report.pdf", {".part"});
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(*placed, (folder / "report (2).pdf").string());
  // The chosen name is claimed by creating the file at once, so a second download cannot be given
  // the same one.
  EXPECT_TRUE(fs::exists(*placed));
  EXPECT_EQ(read_file(folder / "report.pdf").bytes, "the user's report");
  // A name that leads out of the folder stays in it.
  auto out = r.views.decide_destination(folder.string(), "../escape.txt");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, (folder / "escape.txt").string());
  // The folder given is a regular file, which is an error and not a place to write.
  EXPECT_FALSE(r.views.decide_destination((folder / "report.pdf").string(), "x").ok());
}

TEST(SiteDownloads, TheViewsRefuseADownloadTheUserDidNotStart) {
  Rig r;
  fs::path folder = r.dir.path() / "Downloads";
  platform::DownloadRequest req;
  req.folder = folder.string();
  req.suggested = "hidden.bin";
  std::optional<Result<std::string>> out;
  // True means that the request was taken up, not granted: the answer comes through the callback,
  // here before the call returns, and it is an error.
  ASSERT_TRUE(r.views.request_destination(req, [&out](Result<std::string> p) { out = std::move(p); }));
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->ok());
  // The refusal comes before the name is claimed, so no empty file is left.
  EXPECT_FALSE(fs::exists(folder / "hidden.bin"));
}

// ---- closing, exit and rescue ----

TEST(SiteClose, CloseSavesTheItemWindowsGeometryAndClearsItsOpenFlag) {
  Rig r;
  std::string id = r.add_item("A", "https://a.test/", "small");
  std::string label = r.open_item(id);
  ASSERT_TRUE(r.shell.set_position(label, 100, 120).ok());
  // Set after the window was placed, so the frame is first seen at the close.
  r.frame = {2, 25};
  r.sites->on_window_event(WindowEvent{label, WindowEventKind::CloseRequested});
  auto st = r.states();
  ASSERT_EQ(st.count("item:" + id), 1u);
  EXPECT_EQ(st["item:" + id].x, 100);
  // The stored width is the outer one; the frame is taken off only when the geometry is used
  // again.
  EXPECT_EQ(st["item:" + id].w, 640);
  EXPECT_EQ(st["item:" + id].preset, "small");
  EXPECT_FALSE(r.sites->entry(label));
  EXPECT_EQ(r.open_flags.back(), (std::pair<std::string, bool>{id, false}));
  // CloseRequested saves while the window still exists; the shell's close and the Destroyed event
  // come after, when the entry is already gone.
  ASSERT_TRUE(r.shell.close(label).ok());
  r.sites->on_window_event(WindowEvent{label, WindowEventKind::Destroyed});

  // Reopened at that geometry: a window not on screen yet has no frame of
  // its own, and the frame seen on the closed one is taken off the size.
  r.frame = {0, 0};
  EXPECT_EQ(r.open_item(id), label);
  // 640 - 2 = 638 and 347 - 25 = 322, using the frame remembered from the close, as the current
  // one reads 0.
  EXPECT_EQ(r.rect(label), (platform::Rect{100, 120, 638, 322}));
  // Closed while minimised, the geometry stays.
  ASSERT_TRUE(r.shell.set_position(label, 300, 300).ok());
  // A minimised window's rectangle is not worth keeping, so the earlier x of 100 stays and the
  // move to 300 is not saved.
  ASSERT_TRUE(r.shell.minimize(label).ok());
  r.sites->on_window_event(WindowEvent{label, WindowEventKind::CloseRequested});
  EXPECT_EQ(r.states()["item:" + id].x, 100);

  // A popup's close writes nothing.
  r.views.new_window(label, "https://pop.test/");
  std::string pop = site_label_for("https://pop.test/");
  auto before = r.states();
  r.sites->on_window_event(WindowEvent{pop, WindowEventKind::CloseRequested});
  EXPECT_EQ(r.states(), before);
}

TEST(SiteClose, SnapshotWritesRegisteredWindowsOnlyAndNothingWithoutThem) {
  Rig r;
  r.sites->snapshot_site_windows();
  // With no registered window the file is not even created.
  EXPECT_FALSE(std::filesystem::exists(store::window_state_path(r.dir.path())));

  std::string id = r.add_item("A", "https://a.test/", "small");
  std::string label = r.open_item(id);
  r.views.new_window(label, "https://pop.test/");
  r.sites->snapshot_site_windows();
  auto st = r.states();
  // The popup is open too but has no entry, so one row is written.
  EXPECT_EQ(st.size(), 1u);
  EXPECT_EQ(st.count("item:" + id), 1u);
}

TEST(SiteClose, DeletedItemsWindowsAreDestroyedWithoutSavingOrCloseHandler) {
  Rig r;
  std::string id = r.add_item("A", "https://a.test/");
  std::string label = r.open_item(id);
  r.sites->close_item_site_windows(id);
  // Destroyed, not closed: a close would run the handler that saves the geometry and reports the
  // open flag, both pointless for an item that is gone.
  EXPECT_EQ(r.count_calls("destroy " + label), 1u);
  EXPECT_FALSE(r.shell.has_window(label));
  EXPECT_FALSE(r.sites->entry(label));
  EXPECT_TRUE(r.states().empty());
  EXPECT_EQ(r.open_flags.size(), 1u);  // only the open
}

TEST(SiteRescue, ThreePassesBringOffScreenRegisteredWindowsBackToTheirPreset) {
  Rig r;
  std::string a = r.add_item("A", "https://a.test/", "small");
  std::string b = r.add_item("B", "https://b.test/", "small");
  std::string la = r.open_item(a), lb = r.open_item(b);
  r.views.new_window(la, "https://pop.test/");
  std::string pop = site_label_for("https://pop.test/");
  // Too little to count as on screen, so all three windows would qualify; the minimised one and
  // the popup must be left alone for other reasons.
  for (const auto& l : {la, lb, pop}) ASSERT_TRUE(r.shell.set_position(l, 1860, 10).ok());  // 60 px visible
  ASSERT_TRUE(r.shell.minimize(lb).ok());

  r.sites->on_display_change();
  // One display change plans three passes up front, so a window that ends up off screen late is
  // still caught.
  ASSERT_EQ(r.timers.pending.size(), 3u);
  EXPECT_EQ(r.timers.pending[0].first, 600ms);
  EXPECT_EQ(r.timers.pending[1].first, 2000ms);
  EXPECT_EQ(r.timers.pending[2].first, 5000ms);
  r.timers.pending[0].second();
  // Firing the timer only posts the pass, so the window has not moved yet.
  EXPECT_EQ(r.rect(la).x, 1860);  // the pass runs on the main thread
  r.shell.run_posted();
  EXPECT_EQ(r.rect(la).x, 640);
  EXPECT_TRUE(r.logged("[site] " + la + " is off-screen after a display change; restoring its preset"));
  EXPECT_EQ(r.rect(lb).x, 1860);
  EXPECT_EQ(r.rect(pop).x, 1860);
}

// ---- the size from the context menu ----

TEST(SiteSizeCommand, RefusalsInOrderThenResizeThenOneUndoEntryWhenTheSizeChanged) {
  Rig r;
  // Each refusal has its own text: no such window, a window without an entry, and an entry without
  // an item.
  EXPECT_EQ(r.sites->set_site_window_size("site-0", SiteSize::Small).error(), "那个站点窗口已经关了");
  std::string id = r.add_item("Mail", "https://a.test/", "large");
  std::string label = r.open_item(id);
  r.views.new_window(label, "https://pop.test/");
  EXPECT_EQ(r.sites->set_site_window_size(site_label_for("https://pop.test/"), SiteSize::Small).error(),
            "这个窗口不在站点表里");
  auto plain = r.sites->open_site_window("https://plain.test/", std::nullopt, std::nullopt, false, SiteSize::None);
  EXPECT_EQ(r.sites->set_site_window_size(*plain, SiteSize::Small).error(), "这个窗口不属于任何图标");

  size_t entries = r.history.size();
  auto mtime = std::filesystem::last_write_time(r.store.items_path());
  ASSERT_TRUE(r.sites->set_site_window_size(label, SiteSize::Small).ok());
  EXPECT_EQ(r.rect(label).width, 640);
  EXPECT_EQ(r.sites->site_preset(label), SiteSize::Small);
  EXPECT_EQ(r.store.find_item(r.state, id)->size, "small");
  // Resize, entry and store change together, and the store adds a single undo row.
  ASSERT_EQ(r.history.size(), entries + 1);
  EXPECT_EQ(r.history.rows().front().label, "窗口尺寸「Mail」");
  EXPECT_EQ(r.history.rows().front().actor, "user");

  // The same size again: resized again, no entry, no save.
  mtime = std::filesystem::last_write_time(r.store.items_path());
  size_t resizes = r.count_calls("resize " + label);
  ASSERT_TRUE(r.sites->set_site_window_size(label, SiteSize::Small).ok());
  EXPECT_EQ(r.count_calls("resize " + label), resizes + 1);
  EXPECT_EQ(r.history.size(), entries + 1);
  EXPECT_EQ(std::filesystem::last_write_time(r.store.items_path()), mtime);

  // The item is gone: the window is resized all the same.
  ASSERT_TRUE(r.store.remove_item(store::Ctx{r.state, nullptr}, id, Actor::User).ok());
  // The window is resized before the store is asked, so the error reports only that the size could
  // not be saved.
  EXPECT_EQ(r.sites->set_site_window_size(label, SiteSize::Medium).error(), "没有这个图标：" + id);
  EXPECT_EQ(r.rect(label).width, 1280);
}

}  // namespace
}  // namespace tavix::sites

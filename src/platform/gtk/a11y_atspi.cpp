// Other programs' widgets over the AT-SPI D-Bus protocol, for the
// text-field sampler's thread. The calls are synchronous GDBus calls on a
// private connection to the accessibility bus, so no main loop of any
// thread takes part (the toolkit's loop never sees this connection).
// Toolkits export their tree while the accessibility bus runs; the program
// does not ask toolkits that wait to be asked.
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/keys_x11.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

namespace tavix::platform::gtk {
namespace {

constexpr int kCallTimeoutMs = 1000;  // a program that does not answer is skipped
constexpr int kMaxDepth = 64;
constexpr int kMaxVisit = 20000;

constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

std::string take_error(GError* e) {
  std::string s = e ? std::string(e->message) + " (" + std::to_string(e->code) + ")" : std::string("unknown error");
  if (e) g_error_free(e);
  return s;
}

struct Obj {
  std::string bus, path;
  bool null() const { return bus.empty() || path.empty() || path == kNullPath; }
};

// One reply, unreferenced with the object.
struct Reply {
  GVariant* v = nullptr;
  explicit Reply(GVariant* r) : v(r) {}
  Reply(const Reply&) = delete;
  ~Reply() {
    if (v) g_variant_unref(v);
  }
  explicit operator bool() const { return v != nullptr; }
};

class Bus {
 public:
  explicit Bus(GDBusConnection* c) : c_(c) {}
  ~Bus() { g_object_unref(c_); }

  GVariant* call(const Obj& o, const char* iface, const char* method, GVariant* params, const char* type) {
    if (o.null()) {
      if (params) g_variant_unref(g_variant_ref_sink(params));
      return nullptr;
    }
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(c_, o.bus.c_str(), o.path.c_str(), iface, method, params,
                                              type ? G_VARIANT_TYPE(type) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                              kCallTimeoutMs, nullptr, &e);
    if (e) g_error_free(e);
    return r;
  }

  std::vector<Obj> children(const Obj& o) {
    std::vector<Obj> out;
    Reply r(call(o, kAccessible, "GetChildren", nullptr, "(a(so))"));
    if (!r) return out;
    GVariantIter* it = nullptr;
    g_variant_get(r.v, "(a(so))", &it);
    const char *bus, *path;
    while (g_variant_iter_next(it, "(&s&o)", &bus, &path)) out.push_back({bus, path});
    g_variant_iter_free(it);
    return out;
  }

  // The state bits, none when unreadable.
  std::optional<std::uint64_t> states(const Obj& o) {
    Reply r(call(o, kAccessible, "GetState", nullptr, "(au)"));
    if (!r) return std::nullopt;
    GVariantIter* it = nullptr;
    g_variant_get(r.v, "(au)", &it);
    std::uint64_t bits = 0;
    guint32 word;
    for (int i = 0; i < 2 && g_variant_iter_next(it, "u", &word); ++i) bits |= std::uint64_t{word} << (32 * i);
    g_variant_iter_free(it);
    return bits;
  }
  bool has_state(const Obj& o, AtspiStateType s) {
    auto b = states(o);
    return b && ((*b >> s) & 1);
  }

  std::optional<guint32> role(const Obj& o) {
    Reply r(call(o, kAccessible, "GetRole", nullptr, "(u)"));
    if (!r) return std::nullopt;
    guint32 role = 0;
    g_variant_get(r.v, "(u)", &role);
    return role;
  }

  bool has_interface(const Obj& o, const char* iface) {
    Reply r(call(o, kAccessible, "GetInterfaces", nullptr, "(as)"));
    if (!r) return false;
    GVariantIter* it = nullptr;
    g_variant_get(r.v, "(as)", &it);
    const char* name;
    bool found = false;
    while (!found && g_variant_iter_next(it, "&s", &name)) found = std::string_view(name) == iface;
    g_variant_iter_free(it);
    return found;
  }

  Obj parent(const Obj& o) {
    Reply r(call(o, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kAccessible, "Parent"), "(v)"));
    if (!r) return {};
    GVariant* inner = nullptr;
    g_variant_get(r.v, "(v)", &inner);
    Obj p;
    if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE("(so)"))) {
      const char *bus, *path;
      g_variant_get(inner, "(&s&o)", &bus, &path);
      p = {bus, path};
    }
    if (inner) g_variant_unref(inner);
    return p;
  }

  Obj at_point(const Obj& o, std::int32_t x, std::int32_t y) {
    Reply r(call(o, "org.a11y.atspi.Component", "GetAccessibleAtPoint",
                 g_variant_new("(iiu)", x, y, static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)), "((so))"));
    if (!r) return {};
    const char *bus, *path;
    g_variant_get(r.v, "((&s&o))", &bus, &path);
    return {bus, path};
  }

  bool contains(const Obj& o, std::int32_t x, std::int32_t y) {
    Reply r(call(o, "org.a11y.atspi.Component", "Contains",
                 g_variant_new("(iiu)", x, y, static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)), "(b)"));
    if (!r) return false;
    gboolean in = FALSE;
    g_variant_get(r.v, "(b)", &in);
    return in;
  }

  // The first descendant with the focused state, asked of the program in
  // one call (its Collection interface).
  Obj focused_match(const Obj& frame) {
    GVariantBuilder states;
    g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
    std::uint64_t bits = std::uint64_t{1} << ATSPI_STATE_FOCUSED;
    g_variant_builder_add(&states, "i", static_cast<gint32>(bits & 0xffffffffu));
    g_variant_builder_add(&states, "i", static_cast<gint32>(bits >> 32));
    GVariantBuilder attrs, roles, ifaces;
    g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
    g_variant_builder_init(&ifaces, G_VARIANT_TYPE("as"));
    GVariant* rule = g_variant_new("(aiia{ss}iaiiasib)", &states, static_cast<gint32>(ATSPI_Collection_MATCH_ALL), &attrs,
                                   static_cast<gint32>(ATSPI_Collection_MATCH_ALL), &roles,
                                   static_cast<gint32>(ATSPI_Collection_MATCH_ALL), &ifaces,
                                   static_cast<gint32>(ATSPI_Collection_MATCH_ALL), FALSE);
    Reply r(call(frame, "org.a11y.atspi.Collection", "GetMatches",
                 g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL),
                               1, TRUE),
                 "(a(so))"));
    if (!r) return {};
    GVariantIter* it = nullptr;
    g_variant_get(r.v, "(a(so))", &it);
    Obj out;
    const char *bus, *path;
    if (g_variant_iter_next(it, "(&s&o)", &bus, &path)) out = {bus, path};
    g_variant_iter_free(it);
    return out;
  }

  Obj walk_focused(const Obj& o, int depth, int& visited) {
    if (depth > kMaxDepth || ++visited > kMaxVisit) return {};
    for (const Obj& c : children(o)) {
      if (has_state(c, ATSPI_STATE_FOCUSED)) return c;
      Obj f = walk_focused(c, depth + 1, visited);
      if (!f.null()) return f;
    }
    return {};
  }

  // Every program's top-level windows, asked afresh.
  std::vector<Obj> frames() {
    std::vector<Obj> out;
    for (const Obj& app : children({kRegistry, kRootPath}))
      for (Obj& f : children(app)) out.push_back(std::move(f));
    return out;
  }

 private:
  GDBusConnection* c_;
};

class DbusElement final : public A11yElement {
 public:
  DbusElement(std::shared_ptr<Bus> bus, Obj o) : bus_(std::move(bus)), o_(std::move(o)) {}

  std::optional<A11yRole> role() override {
    auto r = bus_->role(o_);
    if (!r) return std::nullopt;
    switch (*r) {
      case ATSPI_ROLE_ENTRY: return A11yRole::Entry;
      case ATSPI_ROLE_TEXT: return A11yRole::Text;
      case ATSPI_ROLE_PASSWORD_TEXT: return A11yRole::PasswordText;
      case ATSPI_ROLE_SPIN_BUTTON: return A11yRole::SpinButton;
      case ATSPI_ROLE_COMBO_BOX: return A11yRole::ComboBox;
      case ATSPI_ROLE_DOCUMENT_TEXT: return A11yRole::DocumentText;
      case ATSPI_ROLE_DOCUMENT_WEB: return A11yRole::DocumentWeb;
      case ATSPI_ROLE_DOCUMENT_FRAME: return A11yRole::DocumentFrame;
      default: return A11yRole::Other;
    }
  }

  std::optional<A11yStates> states() override {
    auto b = bus_->states(o_);
    if (!b) return std::nullopt;
    auto on = [&](AtspiStateType s) { return ((*b >> s) & 1) != 0; };
    return A11yStates{on(ATSPI_STATE_ENABLED), on(ATSPI_STATE_SENSITIVE), on(ATSPI_STATE_EDITABLE)};
  }

  std::optional<int> selection_count() override {
    if (!bus_->has_interface(o_, "org.a11y.atspi.Text")) return std::nullopt;
    Reply r(bus_->call(o_, "org.a11y.atspi.Text", "GetNSelections", nullptr, "(i)"));
    if (!r) return std::nullopt;
    gint32 n = 0;
    g_variant_get(r.v, "(i)", &n);
    return n;
  }

  std::optional<std::string> selection_text(int i, int max_chars) override {
    Reply sel(bus_->call(o_, "org.a11y.atspi.Text", "GetSelection", g_variant_new("(i)", i), "(ii)"));
    if (!sel) return std::nullopt;
    gint32 start = 0, end = 0;
    g_variant_get(sel.v, "(ii)", &start, &end);
    if (max_chars >= 0 && end - start > max_chars) end = start + max_chars;
    Reply text(bus_->call(o_, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", start, end), "(s)"));
    if (!text) return std::nullopt;
    const char* s = nullptr;
    g_variant_get(text.v, "(&s)", &s);
    return std::string(s ? s : "");
  }

  std::unique_ptr<A11yElement> parent() override {
    Obj p = bus_->parent(o_);
    if (p.null() || (p.bus == kRegistry && p.path == kRootPath)) return nullptr;
    return std::make_unique<DbusElement>(bus_, std::move(p));
  }

 private:
  std::shared_ptr<Bus> bus_;
  Obj o_;
};

class DbusSession final : public A11ySession {
 public:
  explicit DbusSession(std::shared_ptr<Bus> bus) : bus_(std::move(bus)) {}

  std::unique_ptr<A11yElement> focused() override {
    for (const Obj& frame : bus_->frames()) {
      if (!bus_->has_state(frame, ATSPI_STATE_ACTIVE)) continue;
      Obj f = bus_->focused_match(frame);
      if (f.null()) {
        int visited = 0;
        f = bus_->walk_focused(frame, 0, visited);
      }
      if (!f.null()) return std::make_unique<DbusElement>(bus_, std::move(f));
    }
    return nullptr;
  }

  std::unique_ptr<A11yElement> at_point(std::int32_t x, std::int32_t y) override {
    Obj best;
    for (const Obj& frame : bus_->frames()) {
      if (!bus_->has_state(frame, ATSPI_STATE_SHOWING) || !bus_->contains(frame, x, y)) continue;
      bool active = bus_->has_state(frame, ATSPI_STATE_ACTIVE);
      if (best.null() || active) best = frame;
      if (active) break;
    }
    if (best.null()) return nullptr;
    // Down to the deepest element under the point.
    for (int depth = 0; depth < kMaxDepth; ++depth) {
      Obj child = bus_->at_point(best, x, y);
      if (child.null() || (child.bus == best.bus && child.path == best.path)) break;
      best = std::move(child);
    }
    return std::make_unique<DbusElement>(bus_, std::move(best));
  }

 private:
  std::shared_ptr<Bus> bus_;
};

class DbusAccessibility final : public Accessibility {
 public:
  Result<std::unique_ptr<A11ySession>> open() override {
    GError* e = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (!session) return Error{take_error(e)};
    GVariant* r = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                              nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
    g_object_unref(session);
    if (!r) return Error{take_error(e)};
    const char* addr = nullptr;
    g_variant_get(r, "(&s)", &addr);
    std::string address = addr ? addr : "";
    g_variant_unref(r);
    GDBusConnection* a11y = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    if (!a11y) return Error{take_error(e)};
    return std::unique_ptr<A11ySession>(std::make_unique<DbusSession>(std::make_shared<Bus>(a11y)));
  }
};

}  // namespace

std::unique_ptr<Accessibility> make_atspi_accessibility() { return std::make_unique<DbusAccessibility>(); }

}  // namespace tavix::platform::gtk

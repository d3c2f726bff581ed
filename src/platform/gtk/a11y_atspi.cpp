// Other programs' widgets over the AT-SPI D-Bus protocol, for the
// text-field sampler's thread. Two private connections to the
// accessibility bus: a GDBus one carries the tree's announcements and the
// registration for them, a libdbus one the calls to the registry and the
// bus, written and read on the sampler's thread. Calls to a program go to
// the program's own D-Bus server when it offers one (as AT-SPI clients do),
// also on the sampler's thread. The toolkit's loop never sees any of them.
// Questions that need several answers send all their calls at once and
// wait for the answers together (an exchange), so they cost one round
// trip. The announcements are dispatched on a GLib main context of the
// session's own, which only the session's thread iterates, and only while
// it waits for an exchange or collects announcements.
// Toolkits export their tree while the accessibility bus runs; the program
// does not ask toolkits that wait to be asked.
#include <array>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/keys_x11.h"

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>
#include <gio/gio.h>

namespace tavix::platform::gtk {
namespace {

constexpr int kCallTimeoutMs = 1000;  // a program that does not answer is skipped
constexpr int kMaxDepth = 64;
constexpr int kMaxVisit = 20000;
// Announcements kept between two collections (about 100 ms apart); beyond
// this they are dropped, which only makes the next answer slower.
constexpr size_t kMaxEvents = 1024;
constexpr size_t kMaxPrograms = 256;  // direct connections remembered

constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRegistryPath = "/org/a11y/atspi/registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kEventObject = "org.a11y.atspi.Event.Object";
constexpr const char* kEventWindow = "org.a11y.atspi.Event.Window";

// What the sampler listens to: activation, focus, and programs or windows
// coming and going. Toolkits send an event only while someone registered it.
constexpr const char* kListened[] = {
    "object:state-changed:active", "object:state-changed:focused", "window:activate",
    "window:deactivate",           "object:children-changed",
};

std::string take_error(GError* e) {
  std::string s = e ? std::string(e->message) + " (" + std::to_string(e->code) + ")" : std::string("unknown error");
  if (e) g_error_free(e);
  return s;
}

struct Obj {
  std::string bus, path;
  bool null() const { return bus.empty() || path.empty() || path == kNullPath; }
  bool operator==(const Obj&) const = default;
  // Bus names and object paths hold no spaces.
  A11yId id() const { return bus + ' ' + path; }
  static Obj from_id(const A11yId& id) {
    auto sp = id.find(' ');
    if (sp == std::string::npos) return {};
    return {id.substr(0, sp), id.substr(sp + 1)};
  }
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

std::optional<std::uint64_t> state_bits(GVariant* r) {
  if (!r) return std::nullopt;
  GVariantIter* it = nullptr;
  g_variant_get(r, "(au)", &it);
  std::uint64_t bits = 0;
  guint32 word;
  for (int i = 0; i < 2 && g_variant_iter_next(it, "u", &word); ++i) bits |= std::uint64_t{word} << (32 * i);
  g_variant_iter_free(it);
  return bits;
}
bool has(const std::optional<std::uint64_t>& bits, AtspiStateType s) { return bits && ((*bits >> s) & 1); }

std::vector<Obj> refs(GVariant* r) {
  std::vector<Obj> out;
  if (!r) return out;
  GVariantIter* it = nullptr;
  g_variant_get(r, "(a(so))", &it);
  const char *bus, *path;
  while (g_variant_iter_next(it, "(&s&o)", &bus, &path)) out.push_back({bus, path});
  g_variant_iter_free(it);
  return out;
}

A11yRole role_of(guint32 r) {
  switch (r) {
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

// A program's own D-Bus server, or the accessibility bus for the calls to
// the registry and the bus itself, spoken to with libdbus on the calling
// thread: the call is written and its answer read right here, where GDBus
// would hand every message to its worker thread and back (two thread
// wake-ups per round trip). Messages are built and read as GVariants
// through GDBus and cross over as wire bytes.
class Direct {
 public:
  static std::shared_ptr<Direct> open(const char* address) {
    DBusError e;
    dbus_error_init(&e);
    DBusConnection* c = dbus_connection_open_private(address, &e);
    dbus_error_free(&e);
    if (!c) return nullptr;
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    return std::shared_ptr<Direct>(new Direct(c));
  }
  // A connection to a message bus, introduced to it (its name taken).
  static std::shared_ptr<Direct> open_bus(const char* address) {
    auto d = open(address);
    if (!d) return nullptr;
    DBusError e;
    dbus_error_init(&e);
    bool ok = dbus_bus_register(d->c_, &e);
    dbus_error_free(&e);
    if (!ok) return nullptr;
    return d;
  }
  ~Direct() {
    dbus_connection_close(c_);
    dbus_connection_unref(c_);
  }
  Direct(const Direct&) = delete;
  Direct& operator=(const Direct&) = delete;

  bool connected() { return dbus_connection_get_is_connected(c_); }

  // Sends the call (params floating or none); the pending answer, or null.
  // `dest` only on a bus, where no service is started for the call.
  DBusPendingCall* send(const char* dest, const char* path, const char* iface, const char* method,
                        GVariant* params) {
    GDBusMessage* m = g_dbus_message_new_method_call(dest, path, iface, method);
    if (dest) g_dbus_message_set_flags(m, G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
    if (params) g_dbus_message_set_body(m, params);
    if (++serial_ == 0) ++serial_;  // 0 is no serial
    g_dbus_message_set_serial(m, serial_);
    gsize size = 0;
    guchar* blob = g_dbus_message_to_blob(m, &size, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
    g_object_unref(m);
    if (!blob) return nullptr;
    DBusError e;
    dbus_error_init(&e);
    DBusMessage* dm = dbus_message_demarshal(reinterpret_cast<const char*>(blob), static_cast<int>(size), &e);
    g_free(blob);
    dbus_error_free(&e);
    if (!dm) return nullptr;
    DBusPendingCall* pending = nullptr;
    if (!dbus_connection_send_with_reply(c_, dm, &pending, kCallTimeoutMs)) pending = nullptr;
    dbus_message_unref(dm);
    if (pending) ++waiting_;
    return pending;
  }

  // Waits for the answer (the call's own time limit); its body when it is
  // of the type, else none. Takes the pending call.
  GVariant* wait(DBusPendingCall* pending, const char* type) {
    if (!pending) return nullptr;
    dbus_pending_call_block(pending);
    DBusMessage* reply = dbus_pending_call_steal_reply(pending);
    dbus_pending_call_unref(pending);
    // Answers still awaited wait in the same queue as anything else that
    // came; once none is awaited, the rest is nobody's and is dropped.
    if (--waiting_ == 0)
      while (DBusMessage* other = dbus_connection_pop_message(c_)) dbus_message_unref(other);
    if (!reply) return nullptr;
    GVariant* body = nullptr;
    if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN) {
      char* bytes = nullptr;
      int len = 0;
      if (dbus_message_marshal(reply, &bytes, &len)) {
        GDBusMessage* m = g_dbus_message_new_from_blob(reinterpret_cast<guchar*>(bytes), static_cast<gsize>(len),
                                                       G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
        dbus_free(bytes);
        if (m) {
          GVariant* b = g_dbus_message_get_body(m);
          if (b && (!type || g_variant_is_of_type(b, G_VARIANT_TYPE(type)))) body = g_variant_ref(b);
          g_object_unref(m);
        }
      }
    }
    dbus_message_unref(reply);
    return body;
  }

 private:
  explicit Direct(DBusConnection* c) : c_(c) {}
  DBusConnection* c_;
  guint32 serial_ = 0;
  int waiting_ = 0;  // calls sent whose answers are not taken yet
};

class Bus {
 public:
  // `calls`: the same bus over libdbus, for the calls; null: they go through GDBus.
  Bus(GDBusConnection* c, std::shared_ptr<Direct> calls) : c_(c), calls_(std::move(calls)), ctx_(g_main_context_new()) {
    g_main_context_push_thread_default(ctx_);
    auto sub = [&](const char* iface, const char* member, const char* path, const char* arg0) {
      subs_.push_back(g_dbus_connection_signal_subscribe(c_, nullptr, iface, member, path, arg0,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr));
    };
    sub(kEventObject, "StateChanged", nullptr, "active");
    sub(kEventObject, "StateChanged", nullptr, "focused");
    sub(kEventWindow, "Activate", nullptr, nullptr);
    sub(kEventWindow, "Deactivate", nullptr, nullptr);
    // Only the roots: the registry's (programs) and each program's (its windows).
    sub(kEventObject, "ChildrenChanged", kRootPath, nullptr);
    g_main_context_pop_thread_default(ctx_);
  }
  ~Bus() {
    for (guint id : subs_) g_dbus_connection_signal_unsubscribe(c_, id);
    g_object_unref(c_);
    g_main_context_unref(ctx_);  // drops any dispatch still queued for the subscriptions
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  GMainContext* context() const { return ctx_; }

  // Where a call to a program's object goes: the program's own server when
  // it offers one, as AT-SPI clients use it (no bus daemon relaying each
  // message both ways), else the bus. Asked once per program.
  // null: through the bus.
  std::shared_ptr<Direct> direct(const std::string& name) {
    if (name.empty() || name[0] != ':') return nullptr;  // the registry
    auto it = direct_.find(name);
    if (it == direct_.end()) it = direct_.emplace(name, connect_direct(name)).first;
    if (it->second && !it->second->connected()) it->second.reset();  // the program has gone
    return it->second;
  }

  GVariant* call(const Obj& o, const char* iface, const char* method, GVariant* params, const char* type) {
    if (o.null()) {
      if (params) g_variant_unref(g_variant_ref_sink(params));
      return nullptr;
    }
    if (auto d = direct(o.bus)) return d->wait(d->send(nullptr, o.path.c_str(), iface, method, params), type);
    if (auto d = bus_calls())
      return d->wait(d->send(o.bus.c_str(), o.path.c_str(), iface, method, params), type);
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(c_, o.bus.c_str(), o.path.c_str(), iface, method, params,
                                              type ? G_VARIANT_TYPE(type) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                              kCallTimeoutMs, nullptr, &e);
    if (e) g_error_free(e);
    return r;
  }

  GDBusConnection* connection() const { return c_; }

  // Calls to the registry and the bus on the calling thread; null when that
  // connection is not there (or has gone): then through GDBus.
  std::shared_ptr<Direct> bus_calls() {
    if (calls_ && !calls_->connected()) calls_.reset();
    return calls_;
  }

  // Hands what has come so far to on_event.
  void dispatch() {
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
  }

  // Whether a program or a program's windows came or went since the last
  // call (also when the bus has gone: then nothing is announced any more).
  bool take_programs_changed() {
    dispatch();
    bool changed = programs_changed_ || g_dbus_connection_is_closed(c_);
    programs_changed_ = false;
    return changed;
  }

  std::vector<A11yEvent> take_events() {
    dispatch();
    std::vector<A11yEvent> out;
    out.swap(events_);
    return out;
  }

 private:
  static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                        const gchar* member, GVariant* params, gpointer self) {
    static_cast<Bus*>(self)->on_event(sender ? sender : "", path ? path : "", iface, member, params);
  }

  void on_event(const std::string& sender, const std::string& path, std::string_view iface, std::string_view member,
                GVariant* params) {
    using Kind = A11yEvent::Kind;
    if (member == "ChildrenChanged") programs_changed_ = true;  // kept even when the events overflow
    if (events_.size() >= kMaxEvents) return;
    // (minor, detail1, detail2, any_data, ...): the toolkits differ after the third.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE_TUPLE) || g_variant_n_children(params) < 3) return;
    GVariant* minor_v = g_variant_get_child_value(params, 0);
    GVariant* detail_v = g_variant_get_child_value(params, 1);
    std::string minor = g_variant_is_of_type(minor_v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(minor_v, nullptr) : "";
    gint32 detail1 = g_variant_is_of_type(detail_v, G_VARIANT_TYPE_INT32) ? g_variant_get_int32(detail_v) : 0;
    g_variant_unref(minor_v);
    g_variant_unref(detail_v);
    A11yId id = Obj{sender, path}.id();
    if (iface == kEventWindow) {
      events_.push_back({member == "Activate" ? Kind::WindowActivated : Kind::WindowDeactivated, id});
    } else if (member == "StateChanged") {
      bool on = detail1 != 0;
      if (minor == "active")
        events_.push_back({on ? Kind::ActiveOn : Kind::ActiveOff, id});
      else if (minor == "focused")
        events_.push_back({on ? Kind::FocusOn : Kind::FocusOff, id});
    } else if (member == "ChildrenChanged") {
      events_.push_back({Kind::WindowsChanged, {}});
    }
  }

  std::shared_ptr<Direct> connect_direct(const std::string& name) {
    // Programs come and go under new names: forget the ones that went.
    if (direct_.size() >= kMaxPrograms) {
      for (auto it = direct_.begin(); it != direct_.end();) {
        if (it->second && it->second->connected())
          ++it;
        else
          it = direct_.erase(it);
      }
    }
    GVariant* r = g_dbus_connection_call_sync(c_, name.c_str(), kRootPath, "org.a11y.atspi.Application",
                                              "GetApplicationBusAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                              G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
    if (!r) return nullptr;
    const char* address = nullptr;
    g_variant_get(r, "(&s)", &address);
    std::shared_ptr<Direct> direct;
    if (address && *address) direct = Direct::open(address);
    g_variant_unref(r);
    return direct;
  }

  GDBusConnection* c_;
  std::shared_ptr<Direct> calls_;
  GMainContext* ctx_;
  std::vector<guint> subs_;
  std::vector<A11yEvent> events_;
  bool programs_changed_ = true;  // nothing known before the first list
  std::map<std::string, std::shared_ptr<Direct>> direct_;  // by bus name; null: the program offers none
};

// Calls sent together and answered in any order: one round trip for all.
// Each call keeps its own time limit; run() returns when every call has its
// answer or has failed.
class Exchange {
 public:
  explicit Exchange(Bus& bus) : bus_(bus) { g_main_context_push_thread_default(bus_.context()); }
  ~Exchange() {
    run();
    for (auto& s : slots_)
      if (s->reply) g_variant_unref(s->reply);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // The index of the call's answer; a call to a null object is answered at once with none.
  size_t add(const Obj& o, const char* iface, const char* method, GVariant* params, const char* type,
             GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NO_AUTO_START) {
    slots_.push_back(std::make_unique<Slot>());
    Slot* s = slots_.back().get();
    s->left = &left_;
    if (o.null() || ran_) {
      if (params) g_variant_unref(g_variant_ref_sink(params));
      return slots_.size() - 1;
    }
    if (auto d = bus_.direct(o.bus)) {
      s->direct = d;
      s->pending = d->send(nullptr, o.path.c_str(), iface, method, params);
      s->type = type;
      return slots_.size() - 1;
    }
    // Calls that may start a service (the registration) stay on the
    // connection the registry knows this client by.
    if (auto d = (flags & G_DBUS_CALL_FLAGS_NO_AUTO_START) ? bus_.bus_calls() : nullptr) {
      s->direct = d;
      s->pending = d->send(o.bus.c_str(), o.path.c_str(), iface, method, params);
      s->type = type;
      return slots_.size() - 1;
    }
    ++left_;
    g_dbus_connection_call(bus_.connection(), o.bus.c_str(), o.path.c_str(), iface, method, params,
                           type ? G_VARIANT_TYPE(type) : nullptr, flags, kCallTimeoutMs, nullptr, on_reply, s);
    return slots_.size() - 1;
  }

  void run() {
    if (ran_) return;
    ran_ = true;
    for (auto& s : slots_)
      if (s->direct) s->reply = s->direct->wait(std::exchange(s->pending, nullptr), s->type);
    while (left_ > 0) g_main_context_iteration(bus_.context(), TRUE);
    g_main_context_pop_thread_default(bus_.context());
  }

  // None when the call failed.
  GVariant* operator[](size_t i) {
    run();
    return slots_[i]->reply;
  }

 private:
  struct Slot {
    GVariant* reply = nullptr;
    int* left = nullptr;
    std::shared_ptr<Direct> direct;  // answered over the program's own connection
    DBusPendingCall* pending = nullptr;
    const char* type = nullptr;
  };
  static void on_reply(GObject* src, GAsyncResult* res, gpointer data) {
    auto* s = static_cast<Slot*>(data);
    s->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
    --*s->left;
  }

  Bus& bus_;
  std::vector<std::unique_ptr<Slot>> slots_;
  int left_ = 0;
  bool ran_ = false;
};

// The calls that read an element's facts, added to an exchange.
struct FactCalls {
  size_t role, state, count, first;
  FactCalls(Exchange& x, const Obj& o)
      : role(x.add(o, kAccessible, "GetRole", nullptr, "(u)")),
        state(x.add(o, kAccessible, "GetState", nullptr, "(au)")),
        // An element without text answers these with an error.
        count(x.add(o, kText, "GetNSelections", nullptr, "(i)")),
        first(x.add(o, kText, "GetSelection", g_variant_new("(i)", 0), "(ii)")) {}
};

struct Range {
  gint32 start = 0, end = 0;
};

class DbusElement final : public A11yElement {
 public:
  DbusElement(std::shared_ptr<Bus> bus, Obj o) : bus_(std::move(bus)), o_(std::move(o)) {}

  A11yId id() const override { return o_.id(); }

  A11yFacts facts() override {
    if (!facts_) {
      Exchange x(*bus_);
      FactCalls calls(x, o_);
      // The climb from an element without a selection asks for its parent
      // next: asked in the same round trip.
      size_t parent = x.add(o_, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", kAccessible, "Parent"), "(v)");
      take(x, calls);
      parent_ = parent_of(x[parent]);
    }
    return *facts_;
  }

  // The facts and the first range as one exchange read them.
  void take(Exchange& x, const FactCalls& calls) {
    A11yFacts f;
    if (GVariant* r = x[calls.role]) {
      guint32 role = 0;
      g_variant_get(r, "(u)", &role);
      f.role = role_of(role);
    }
    if (auto bits = state_bits(x[calls.state]))
      f.states = A11yStates{has(bits, ATSPI_STATE_ENABLED), has(bits, ATSPI_STATE_SENSITIVE),
                            has(bits, ATSPI_STATE_EDITABLE)};
    if (GVariant* r = x[calls.count]) {
      gint32 n = 0;
      g_variant_get(r, "(i)", &n);
      f.selections = n;
    }
    if (GVariant* r = x[calls.first]) {
      Range first;
      g_variant_get(r, "(ii)", &first.start, &first.end);
      first_ = first;
    }
    facts_ = f;
  }

  std::optional<std::string> selection_text(int i, int max_chars) override {
    Range range;
    if (i == 0 && first_) {
      range = *first_;
    } else {
      Reply sel(bus_->call(o_, kText, "GetSelection", g_variant_new("(i)", i), "(ii)"));
      if (!sel) return std::nullopt;
      g_variant_get(sel.v, "(ii)", &range.start, &range.end);
    }
    if (max_chars >= 0 && range.end - range.start > max_chars) range.end = range.start + max_chars;
    Reply text(bus_->call(o_, kText, "GetText", g_variant_new("(ii)", range.start, range.end), "(s)"));
    if (!text) return std::nullopt;
    const char* s = nullptr;
    g_variant_get(text.v, "(&s)", &s);
    return std::string(s ? s : "");
  }

  std::unique_ptr<A11yElement> parent() override {
    Obj p;
    if (parent_) {
      p = *parent_;
    } else {
      Reply r(bus_->call(o_, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kAccessible, "Parent"),
                         "(v)"));
      p = parent_of(r.v);
    }
    if (p.null() || (p.bus == kRegistry && p.path == kRootPath)) return nullptr;
    return std::make_unique<DbusElement>(bus_, std::move(p));
  }

 private:
  // The answer to the Parent property; null on failure.
  static Obj parent_of(GVariant* r) {
    if (!r) return {};
    GVariant* inner = nullptr;
    g_variant_get(r, "(v)", &inner);
    Obj p;
    if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE("(so)"))) {
      const char *bus, *path;
      g_variant_get(inner, "(&s&o)", &bus, &path);
      p = {bus, path};
    }
    if (inner) g_variant_unref(inner);
    return p;
  }

  std::shared_ptr<Bus> bus_;
  Obj o_;
  std::optional<A11yFacts> facts_;
  std::optional<Range> first_;  // the first selected range, read with the facts
  std::optional<Obj> parent_;   // read with the facts
};

class DbusSession final : public A11ySession {
 public:
  explicit DbusSession(std::shared_ptr<Bus> bus) : bus_(std::move(bus)) {
    // Registered as AT-SPI clients do (starting the registry if no program
    // has yet); the registry forgets it when the connection closes. Without
    // it the answers stay right, only slower.
    Exchange x(*bus_);
    for (const char* ev : kListened)
      x.add({kRegistry, kRegistryPath}, "org.a11y.atspi.Registry", "RegisterEvent", g_variant_new("(s)", ev), nullptr,
            G_DBUS_CALL_FLAGS_NONE);
  }

  // The programs are kept from the registry's list and asked again once a
  // change is announced. A kept list is checked in the round trip that asks
  // its programs for their windows; only a kept empty list (no program
  // exports a tree) is believed without asking, as the registry announces
  // every program that comes.
  std::vector<A11yId> windows() override {
    bool changed = bus_->take_programs_changed();  // before the asking: a later change asks again
    bool kept = programs_ && !changed;
    if (!kept) {
      Reply r(bus_->call({kRegistry, kRootPath}, kAccessible, "GetChildren", nullptr, "(a(so))"));
      if (!r) {
        programs_.reset();  // a failed answer is no list to keep
        return {};
      }
      programs_ = refs(r.v);
    }
    if (programs_->empty()) return {};
    Exchange x(*bus_);
    size_t check = kept ? x.add({kRegistry, kRootPath}, kAccessible, "GetChildren", nullptr, "(a(so))") : 0;
    std::vector<size_t> calls;
    for (const Obj& app : *programs_) calls.push_back(x.add(app, kAccessible, "GetChildren", nullptr, "(a(so))"));
    if (kept && !x[check]) {
      programs_.reset();
      return {};
    }
    if (kept && refs(x[check]) != *programs_) {
      // A change whose announcement has not come: the programs as the
      // registry lists them now.
      programs_ = refs(x[check]);
      return windows_of(*programs_);
    }
    std::vector<A11yId> out;
    for (size_t c : calls)
      for (const Obj& w : refs(x[c])) out.push_back(w.id());
    return out;
  }

  std::vector<bool> active(const std::vector<A11yId>& windows) override {
    Exchange x(*bus_);
    std::vector<size_t> calls;
    for (const A11yId& w : windows) calls.push_back(x.add(Obj::from_id(w), kAccessible, "GetState", nullptr, "(au)"));
    std::vector<bool> out;
    for (size_t c : calls) out.push_back(has(state_bits(x[c]), ATSPI_STATE_ACTIVE));
    return out;
  }

  std::unique_ptr<A11yElement> focused_in(const A11yId& window) override {
    Obj w = Obj::from_id(window);
    Exchange x(*bus_);
    size_t state = x.add(w, kAccessible, "GetState", nullptr, "(au)");
    size_t match = x.add(w, "org.a11y.atspi.Collection", "GetMatches", focused_rule(), "(a(so))");
    if (!has(state_bits(x[state]), ATSPI_STATE_ACTIVE)) return nullptr;
    auto found = refs(x[match]);
    Obj f = found.empty() ? Obj{} : found.front();
    if (f.null()) {  // a program without the Collection interface
      int visited = 0;
      f = walk_focused(w, 0, visited);
    }
    if (f.null()) return nullptr;
    return std::make_unique<DbusElement>(bus_, std::move(f));
  }

  std::unique_ptr<A11yElement> still_focused(const A11yId& element, const A11yId& window) override {
    Obj e = Obj::from_id(element), w = Obj::from_id(window);
    if (e.null() || w.null()) return nullptr;
    Exchange x(*bus_);
    size_t window_state = x.add(w, kAccessible, "GetState", nullptr, "(au)");
    FactCalls calls(x, e);
    if (!has(state_bits(x[window_state]), ATSPI_STATE_ACTIVE)) return nullptr;
    if (!has(state_bits(x[calls.state]), ATSPI_STATE_FOCUSED)) return nullptr;
    auto out = std::make_unique<DbusElement>(bus_, std::move(e));
    out->take(x, calls);
    return out;
  }

  std::unique_ptr<A11yElement> at_point(const std::vector<A11yId>& all, std::int32_t x, std::int32_t y) override {
    Exchange ask(*bus_);
    std::vector<std::pair<size_t, size_t>> calls;  // state, contains
    for (const A11yId& id : all) {
      Obj w = Obj::from_id(id);
      calls.emplace_back(ask.add(w, kAccessible, "GetState", nullptr, "(au)"),
                         ask.add(w, "org.a11y.atspi.Component", "Contains", screen_point(x, y), "(b)"));
    }
    Obj best;
    for (size_t i = 0; i < all.size(); ++i) {
      auto bits = state_bits(ask[calls[i].first]);
      gboolean in = FALSE;
      if (GVariant* r = ask[calls[i].second]) g_variant_get(r, "(b)", &in);
      if (!has(bits, ATSPI_STATE_SHOWING) || !in) continue;
      bool is_active = has(bits, ATSPI_STATE_ACTIVE);
      if (best.null() || is_active) best = Obj::from_id(all[i]);
      if (is_active) break;
    }
    if (best.null()) return nullptr;
    // Down to the deepest element under the point.
    for (int depth = 0; depth < kMaxDepth; ++depth) {
      Reply r(bus_->call(best, "org.a11y.atspi.Component", "GetAccessibleAtPoint", screen_point(x, y), "((so))"));
      if (!r) break;
      const char *bus, *path;
      g_variant_get(r.v, "((&s&o))", &bus, &path);
      Obj child{bus, path};
      if (child.null() || child == best) break;
      best = std::move(child);
    }
    return std::make_unique<DbusElement>(bus_, std::move(best));
  }

  std::vector<A11yEvent> take_events() override { return bus_->take_events(); }

  // The frames of the programs whose connection belongs to `pid` (the
  // accessibility bus knows each connection's process), by title, else by
  // the point.
  std::optional<A11yId> frame_of(std::uint32_t pid, const std::string& title, std::int32_t x,
                                 std::int32_t y) override {
    std::vector<Obj> apps = refs(Reply(bus_->call({kRegistry, kRootPath}, kAccessible, "GetChildren", nullptr,
                                                   "(a(so))")).v);
    std::vector<Obj> frames;
    {
      Exchange ask(*bus_);
      std::vector<size_t> pids;
      for (const Obj& app : apps)
        pids.push_back(ask.add({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                               "GetConnectionUnixProcessID", g_variant_new("(s)", app.bus.c_str()), "(u)"));
      for (size_t i = 0; i < apps.size(); ++i) {
        guint32 p = 0;
        if (GVariant* r = ask[pids[i]]) g_variant_get(r, "(u)", &p);
        if (p == pid) frames.push_back(apps[i]);
      }
    }
    std::vector<Obj> found;
    {
      Exchange ask(*bus_);
      std::vector<size_t> calls;
      for (const Obj& app : frames) calls.push_back(ask.add(app, kAccessible, "GetChildren", nullptr, "(a(so))"));
      for (size_t c : calls)
        for (const Obj& f : refs(ask[c])) found.push_back(f);
    }
    if (found.empty()) return std::nullopt;
    Exchange ask(*bus_);
    std::vector<std::pair<size_t, size_t>> calls;  // name, contains
    for (const Obj& f : found)
      calls.emplace_back(ask.add(f, "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", kAccessible, "Name"), "(v)"),
                         ask.add(f, "org.a11y.atspi.Component", "Contains", screen_point(x, y), "(b)"));
    std::optional<A11yId> at_point;
    for (size_t i = 0; i < found.size(); ++i) {
      if (GVariant* r = ask[calls[i].first]) {
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        bool same = v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) && !title.empty() &&
                    title == g_variant_get_string(v, nullptr);
        if (v) g_variant_unref(v);
        if (same) return found[i].id();
      }
      gboolean in = FALSE;
      if (GVariant* r = ask[calls[i].second]) g_variant_get(r, "(b)", &in);
      if (in && !at_point) at_point = found[i].id();
    }
    return at_point;
  }

  std::optional<std::string> location_text(const A11yId& frame) override {
    Obj entry = find_role(Obj::from_id(frame), {ATSPI_ROLE_ENTRY, ATSPI_ROLE_TEXT}, true, -1, -1);
    if (entry.null()) return std::nullopt;
    Reply text(bus_->call(entry, kText, "GetText", g_variant_new("(ii)", 0, -1), "(s)"));
    if (!text) return std::nullopt;
    const char* t = nullptr;
    g_variant_get(text.v, "(&s)", &t);
    return std::string(t ? t : "");
  }

  // The name cell is the first column's.
  std::optional<std::vector<std::string>> selected_row_names(const A11yId& frame, std::int32_t px,
                                                             std::int32_t py) override {
    Obj table = find_role(Obj::from_id(frame), {ATSPI_ROLE_TREE_TABLE, ATSPI_ROLE_TABLE}, false, px, py);
    if (table.null()) return std::nullopt;
    Reply rows(bus_->call(table, "org.a11y.atspi.Table", "GetSelectedRows", nullptr, "(ai)"));
    if (!rows) return std::nullopt;
    std::vector<gint32> index;
    GVariantIter* it = nullptr;
    g_variant_get(rows.v, "(ai)", &it);
    gint32 r = 0;
    while (it && g_variant_iter_next(it, "i", &r)) index.push_back(r);
    if (it) g_variant_iter_free(it);
    std::vector<std::string> out;
    std::vector<Obj> cells;
    {
      Exchange ask(*bus_);
      std::vector<size_t> calls;
      for (gint32 row : index)
        calls.push_back(ask.add(table, "org.a11y.atspi.Table", "GetAccessibleAt", g_variant_new("(ii)", row, 0), "((so))"));
      for (size_t c : calls) {
        Obj cell;
        if (GVariant* v = ask[c]) {
          const char *bus, *path;
          g_variant_get(v, "((&s&o))", &bus, &path);
          cell = {bus, path};
        }
        cells.push_back(cell);
      }
    }
    for (const Obj& c : cells) {
      std::string name = cell_text(c);
      // A column of an icon and a text keeps the text in a cell of its own.
      if (name.empty())
        for (const Obj& part : refs(Reply(bus_->call(c, kAccessible, "GetChildren", nullptr, "(a(so))")).v)) {
          name = cell_text(part);
          if (!name.empty()) break;
        }
      out.push_back(std::move(name));
    }
    return out;
  }

 private:
  // A cell's accessible name, else its text.
  std::string cell_text(const Obj& c) {
    Exchange ask(*bus_);
    size_t name = ask.add(c, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kAccessible, "Name"), "(v)");
    size_t text = ask.add(c, kText, "GetText", g_variant_new("(ii)", 0, -1), "(s)");
    std::string out;
    if (GVariant* r = ask[name]) {
      GVariant* v = nullptr;
      g_variant_get(r, "(v)", &v);
      if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) out = g_variant_get_string(v, nullptr);
      if (v) g_variant_unref(v);
    }
    if (out.empty())
      if (GVariant* r = ask[text]) {
        const char* t = nullptr;
        g_variant_get(r, "(&s)", &t);
        out = t ? t : "";
      }
    return out;
  }

  // The first showing descendant (breadth first, bounded) with one of the
  // roles, and editable when asked; with a point (not -1), the first that
  // holds it, else the first found.
  Obj find_role(const Obj& top, std::initializer_list<AtspiRole> roles, bool editable, std::int32_t px,
                std::int32_t py) {
    std::vector<Obj> level{top}, matches;
    int visited = 0;
    for (int depth = 0; depth < kMaxDepth && !level.empty() && visited < kMaxVisit; ++depth) {
      Exchange ask(*bus_);
      std::vector<std::array<size_t, 3>> calls;  // role, state, children
      for (const Obj& o : level)
        calls.push_back({ask.add(o, kAccessible, "GetRole", nullptr, "(u)"),
                         ask.add(o, kAccessible, "GetState", nullptr, "(au)"),
                         ask.add(o, kAccessible, "GetChildren", nullptr, "(a(so))")});
      std::vector<Obj> next;
      for (size_t i = 0; i < level.size(); ++i) {
        ++visited;
        auto bits = state_bits(ask[calls[i][1]]);
        if (depth > 0 && !has(bits, ATSPI_STATE_SHOWING)) continue;
        guint32 role = 0;
        if (GVariant* r = ask[calls[i][0]]) g_variant_get(r, "(u)", &role);
        bool match = false;
        for (AtspiRole want : roles)
          match = match || (role == static_cast<guint32>(want) && (!editable || has(bits, ATSPI_STATE_EDITABLE)));
        if (match) {
          matches.push_back(level[i]);
          continue;  // a list's cells are no lists of their own
        }
        for (Obj& c : refs(ask[calls[i][2]]))
          if (next.size() + visited < static_cast<size_t>(kMaxVisit)) next.push_back(std::move(c));
      }
      level = std::move(next);
    }
    if (matches.empty()) return {};
    if (px < 0 && py < 0) return matches.front();
    Exchange ask(*bus_);
    std::vector<size_t> in;
    for (const Obj& m : matches) in.push_back(ask.add(m, "org.a11y.atspi.Component", "Contains", screen_point(px, py), "(b)"));
    for (size_t i = 0; i < matches.size(); ++i) {
      gboolean holds = FALSE;
      if (GVariant* r = ask[in[i]]) g_variant_get(r, "(b)", &holds);
      if (holds) return matches[i];
    }
    return matches.front();
  }

  static GVariant* screen_point(std::int32_t x, std::int32_t y) {
    return g_variant_new("(iiu)", x, y, static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN));
  }

  // The first descendant with the focused state, asked of the program in
  // one call (its Collection interface).
  static GVariant* focused_rule() {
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
    return g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL),
                         1, TRUE);
  }

  Obj walk_focused(const Obj& o, int depth, int& visited) {
    if (depth > kMaxDepth || ++visited > kMaxVisit) return {};
    for (const Obj& c : refs(Reply(bus_->call(o, kAccessible, "GetChildren", nullptr, "(a(so))")).v)) {
      if (has(state_bits(Reply(bus_->call(c, kAccessible, "GetState", nullptr, "(au)")).v), ATSPI_STATE_FOCUSED))
        return c;
      Obj f = walk_focused(c, depth + 1, visited);
      if (!f.null()) return f;
    }
    return {};
  }

  std::vector<A11yId> windows_of(const std::vector<Obj>& apps) {
    std::vector<A11yId> out;
    Exchange x(*bus_);
    std::vector<size_t> calls;
    for (const Obj& app : apps) calls.push_back(x.add(app, kAccessible, "GetChildren", nullptr, "(a(so))"));
    for (size_t c : calls)
      for (const Obj& w : refs(x[c])) out.push_back(w.id());
    return out;
  }

  std::shared_ptr<Bus> bus_;
  std::optional<std::vector<Obj>> programs_;  // the registry's list as last asked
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
    // Without the second connection the calls go through GDBus: slower, the same answers.
    auto calls = Direct::open_bus(address.c_str());
    return std::unique_ptr<A11ySession>(std::make_unique<DbusSession>(std::make_shared<Bus>(a11y, std::move(calls))));
  }
};

}  // namespace

std::unique_ptr<Accessibility> make_atspi_accessibility() { return std::make_unique<DbusAccessibility>(); }

}  // namespace tavix::platform::gtk

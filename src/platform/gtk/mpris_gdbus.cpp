// Synchronous calls, each limited to 2 s, made on the media thread alone.
#include "platform/gtk/mpris_gdbus.h"

#include <gio/gio.h>

#include <string_view>

namespace tavix::platform::gtk {
namespace {

constexpr int kCallMs = 2000;
// The final dot matters: "org.mpris.MediaPlayer2.foo" matches, the bare "org.mpris.MediaPlayer2"
// does not.
constexpr std::string_view kPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";

// Takes ownership of the error: the message is copied out before the error is freed. Null is
// accepted and gives a generic text.
std::string take_error(GError* e) {
  std::string t = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return t;
}

// Works only after connect() has succeeded; until then call() fails each request with "no session
// bus". Variants returned by call() and property() belong to the method that asked, which must
// unref them.
class GdbusMpris final : public MprisPort {
 public:
  ~GdbusMpris() override {
    if (bus_) g_object_unref(bus_);
  }

  Status connect() override {
    // A repeated connect keeps the reference already held; fetching the bus again would leak one.
    if (bus_) return {};
    GError* e = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (!bus_) return err(take_error(e));
    return {};
  }

  Result<std::vector<std::string>> players() override {
    GError* e = nullptr;
    // This goes to the bus daemon itself, not to a player, and returns every name on the bus for
    // filtering below.
    GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr,
                       G_VARIANT_TYPE("(as)"), &e);
    if (!r) return err(take_error(e));
    std::vector<std::string> out;
    GVariantIter* it = nullptr;
    const char* name = nullptr;
    g_variant_get(r, "(as)", &it);
    // With "&s" the name points into the reply instead of being a copy, so matches are copied into
    // the vector before the reply is released.
    while (g_variant_iter_loop(it, "&s", &name))
      if (std::string_view(name).starts_with(kPrefix)) out.emplace_back(name);
    g_variant_iter_free(it);
    g_variant_unref(r);
    return out;
  }

  Result<std::string> status(const std::string& player) override {
    GVariant* v = property(player, "org.mpris.MediaPlayer2.Player", "PlaybackStatus");
    if (!v) return err("no PlaybackStatus");
    // A value of another type is turned into an empty string, so missing, mistyped and empty
    // statuses all end in the same error.
    std::string s = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
    g_variant_unref(v);
    if (s.empty()) return err("no PlaybackStatus");
    return s;
  }

  // Reports no errors: whatever the player fails to supply leaves its field as PlayerReading
  // initialised it. There are two calls, each with its own timeout, so a player that never answers
  // can hold the thread for about 2 + 2 = 4 seconds.
  PlayerReading read(const std::string& player) override {
    PlayerReading r;
    GError* e = nullptr;
    GVariant* all = call(player.c_str(), kPath, "org.freedesktop.DBus.Properties", "GetAll",
                         g_variant_new("(s)", "org.mpris.MediaPlayer2.Player"), G_VARIANT_TYPE("(a{sv})"), &e);
    if (all) {
      GVariant* dict = g_variant_get_child_value(all, 0);
      // The lookup checks the type too, returning null for a missing key or another type, so the
      // getter below always matches its variant.
      if (GVariant* st = g_variant_lookup_value(dict, "PlaybackStatus", G_VARIANT_TYPE_STRING)) {
        r.status = g_variant_get_string(st, nullptr);
        g_variant_unref(st);
      }
      if (GVariant* pos = g_variant_lookup_value(dict, "Position", G_VARIANT_TYPE_INT64)) {
        r.position_us = g_variant_get_int64(pos);
        g_variant_unref(pos);
      }
      if (GVariant* md = g_variant_lookup_value(dict, "Metadata", G_VARIANT_TYPE_VARDICT)) {
        read_metadata(md, r);
        g_variant_unref(md);
      }
      g_variant_unref(dict);
      g_variant_unref(all);
    } else {
      g_clear_error(&e);
    }
    // DesktopEntry lives on the root interface, which the GetAll above does not cover. It is asked
    // for even when that call failed.
    if (GVariant* de = property(player, "org.mpris.MediaPlayer2", "DesktopEntry")) {
      if (g_variant_is_of_type(de, G_VARIANT_TYPE_STRING)) r.desktop_entry = g_variant_get_string(de, nullptr);
      g_variant_unref(de);
    }
    return r;
  }

  Status transport(const std::string& player, int which) override {
    // 0 is Previous and 2 is Next; every other value, not only 1, toggles play and pause.
    const char* method = which == 0 ? "Previous" : which == 2 ? "Next" : "PlayPause";
    GError* e = nullptr;
    GVariant* r = call(player.c_str(), kPath, "org.mpris.MediaPlayer2.Player", method, nullptr, nullptr, &e);
    if (!r) return err(take_error(e));
    g_variant_unref(r);
    return {};
  }

 private:
  GVariant* call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args,
                 const GVariantType* reply, GError** e) {
    if (!bus_) {
      // A successful hand-over lets GDBus consume the floating arguments. Without a bus nobody
      // would, so they are sunk and freed here, and callers never release args themselves.
      if (args) g_variant_unref(g_variant_ref_sink(args));
      g_set_error_literal(e, G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, "no session bus");
      return nullptr;
    }
    return g_dbus_connection_call_sync(bus_, dest, path, iface, method, args, reply, G_DBUS_CALL_FLAGS_NONE, kCallMs,
                                       nullptr, e);
  }

  // Returns the value unwrapped from its "(v)" reply, or null on any failure, with the reason
  // dropped. The value's own type is not checked, so callers test it before reading.
  GVariant* property(const std::string& player, const char* iface, const char* name) {
    GError* e = nullptr;
    GVariant* r = call(player.c_str(), kPath, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name),
                       G_VARIANT_TYPE("(v)"), &e);
    if (!r) {
      g_clear_error(&e);
      return nullptr;
    }
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    // The value holds a reference of its own, so it outlives the reply.
    g_variant_unref(r);
    return v;
  }

  static void read_metadata(GVariant* md, PlayerReading& r) {
    if (GVariant* t = g_variant_lookup_value(md, "xesam:title", G_VARIANT_TYPE_STRING)) {
      r.title = g_variant_get_string(t, nullptr);
      g_variant_unref(t);
    }
    if (GVariant* a = g_variant_lookup_value(md, "xesam:album", G_VARIANT_TYPE_STRING)) {
      r.album = g_variant_get_string(a, nullptr);
      g_variant_unref(a);
    }
    if (GVariant* u = g_variant_lookup_value(md, "mpris:artUrl", G_VARIANT_TYPE_STRING)) {
      r.art_url = g_variant_get_string(u, nullptr);
      g_variant_unref(u);
    }
    if (GVariant* ar = g_variant_lookup_value(md, "xesam:artist", G_VARIANT_TYPE_STRING_ARRAY)) {
      gsize n = 0;
      // Only the array is newly allocated; the strings still belong to the variant. Hence g_free
      // rather than g_strfreev, and the copies are made before the unref.
      const gchar** list = g_variant_get_strv(ar, &n);
      for (gsize i = 0; i < n; ++i) r.artists.emplace_back(list[i]);
      g_free(list);
      g_variant_unref(ar);
    }
    // Players differ in the length's integer type.
    if (GVariant* l = g_variant_lookup_value(md, "mpris:length", nullptr)) {
      // The lookup above passes no type, so the value is tested here: signed and unsigned 64-bit
      // integers are taken, anything else leaves length_us alone. In microseconds, 180000000 is
      // three minutes.
      if (g_variant_is_of_type(l, G_VARIANT_TYPE_INT64)) r.length_us = g_variant_get_int64(l);
      else if (g_variant_is_of_type(l, G_VARIANT_TYPE_UINT64)) r.length_us = static_cast<std::int64_t>(g_variant_get_uint64(l));
      g_variant_unref(l);
    }
  }

  GDBusConnection* bus_ = nullptr;
};

}  // namespace

std::unique_ptr<MprisPort> make_gdbus_mpris() { return std::make_unique<GdbusMpris>(); }

}  // namespace tavix::platform::gtk

// Other programs' widgets through AT-SPI (libatspi), for the text-field
// sampler's thread. Toolkits export their tree while the accessibility bus
// runs; the program does not ask toolkits that wait to be asked.
#include <string>
#include <vector>

#include "platform/gtk/keys_x11.h"

#include <atspi/atspi.h>

namespace tavix::platform::gtk {
namespace {

// Lookups below the desktop stop after this many elements.
constexpr int kMaxVisit = 20000;
constexpr int kMaxDepth = 64;

std::string take_error(GError* e) {
  std::string s = e ? std::string(e->message) + " (" + std::to_string(e->code) + ")" : std::string("unknown error");
  if (e) g_error_free(e);
  return s;
}

// One reference to an accessible, dropped with the object.
struct Ref {
  AtspiAccessible* p = nullptr;
  explicit Ref(AtspiAccessible* a = nullptr) : p(a) {}
  Ref(Ref&& o) noexcept : p(o.p) { o.p = nullptr; }
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      if (p) g_object_unref(p);
      p = o.p;
      o.p = nullptr;
    }
    return *this;
  }
  ~Ref() {
    if (p) g_object_unref(p);
  }
  explicit operator bool() const { return p != nullptr; }
};

bool has_state(AtspiAccessible* a, AtspiStateType s) {
  AtspiStateSet* set = atspi_accessible_get_state_set(a);
  if (!set) return false;
  bool on = atspi_state_set_contains(set, s);
  g_object_unref(set);
  return on;
}

class AtspiElement final : public A11yElement {
 public:
  explicit AtspiElement(Ref r) : r_(std::move(r)) {}

  std::optional<A11yRole> role() override {
    GError* e = nullptr;
    AtspiRole r = atspi_accessible_get_role(r_.p, &e);
    if (e) {
      g_error_free(e);
      return std::nullopt;
    }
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

  std::optional<A11yStates> states() override {
    AtspiStateSet* set = atspi_accessible_get_state_set(r_.p);
    if (!set) return std::nullopt;
    A11yStates s;
    s.enabled = atspi_state_set_contains(set, ATSPI_STATE_ENABLED);
    s.sensitive = atspi_state_set_contains(set, ATSPI_STATE_SENSITIVE);
    s.editable = atspi_state_set_contains(set, ATSPI_STATE_EDITABLE);
    g_object_unref(set);
    return s;
  }

  std::optional<int> selection_count() override {
    AtspiText* t = atspi_accessible_get_text_iface(r_.p);
    if (!t) return std::nullopt;
    GError* e = nullptr;
    int n = atspi_text_get_n_selections(t, &e);
    g_object_unref(t);
    if (e) {
      g_error_free(e);
      return std::nullopt;
    }
    return n;
  }

  std::optional<std::string> selection_text(int i, int max_chars) override {
    AtspiText* t = atspi_accessible_get_text_iface(r_.p);
    if (!t) return std::nullopt;
    std::optional<std::string> out;
    GError* e = nullptr;
    AtspiRange* r = atspi_text_get_selection(t, i, &e);
    if (!e && r) {
      int end = r->end_offset;
      if (max_chars >= 0 && end - r->start_offset > max_chars) end = r->start_offset + max_chars;
      gchar* s = atspi_text_get_text(t, r->start_offset, end, &e);
      if (!e && s) out = std::string(s);
      g_free(s);
    }
    g_free(r);
    if (e) g_error_free(e);
    g_object_unref(t);
    return out;
  }

  std::unique_ptr<A11yElement> parent() override {
    GError* e = nullptr;
    Ref p(atspi_accessible_get_parent(r_.p, &e));
    if (e) g_error_free(e);
    if (!p || atspi_accessible_get_role(p.p, nullptr) == ATSPI_ROLE_DESKTOP_FRAME) return nullptr;
    return std::make_unique<AtspiElement>(std::move(p));
  }

 private:
  Ref r_;
};

std::vector<Ref> children(AtspiAccessible* a) {
  std::vector<Ref> out;
  GError* e = nullptr;
  int n = atspi_accessible_get_child_count(a, &e);
  if (e) {
    g_error_free(e);
    return out;
  }
  for (int i = 0; i < n; ++i) {
    Ref c(atspi_accessible_get_child_at_index(a, i, &e));
    if (e) {
      g_error_free(e);
      e = nullptr;
      continue;
    }
    if (c) out.push_back(std::move(c));
  }
  return out;
}

class AtspiSession final : public A11ySession {
 public:
  explicit AtspiSession(GMainContext* ctx) : ctx_(ctx) {}
  ~AtspiSession() override {
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }

  std::unique_ptr<A11yElement> focused() override {
    pump();
    for (Ref& frame : frames()) {
      if (!has_state(frame.p, ATSPI_STATE_ACTIVE)) continue;
      if (Ref f = focused_below(frame.p)) return std::make_unique<AtspiElement>(std::move(f));
    }
    return nullptr;
  }

  std::unique_ptr<A11yElement> at_point(std::int32_t x, std::int32_t y) override {
    pump();
    Ref best;
    for (Ref& frame : frames()) {
      if (!has_state(frame.p, ATSPI_STATE_SHOWING)) continue;
      AtspiComponent* c = atspi_accessible_get_component_iface(frame.p);
      if (!c) continue;
      bool in = atspi_component_contains(c, x, y, ATSPI_COORD_TYPE_SCREEN, nullptr);
      g_object_unref(c);
      if (!in) continue;
      bool active = has_state(frame.p, ATSPI_STATE_ACTIVE);
      if (!best || active) best = Ref(static_cast<AtspiAccessible*>(g_object_ref(frame.p)));
      if (active) break;
    }
    if (!best) return nullptr;
    // Down to the deepest element under the point.
    for (int depth = 0; depth < kMaxDepth; ++depth) {
      AtspiComponent* c = atspi_accessible_get_component_iface(best.p);
      if (!c) break;
      GError* e = nullptr;
      Ref child(atspi_component_get_accessible_at_point(c, x, y, ATSPI_COORD_TYPE_SCREEN, &e));
      g_object_unref(c);
      if (e) g_error_free(e);
      if (!child || child.p == best.p) break;
      best = std::move(child);
    }
    return std::make_unique<AtspiElement>(std::move(best));
  }

 private:
  // Lets the connection take what has arrived (name owner changes, cache
  // updates) before a lookup.
  void pump() {
    for (int i = 0; i < 100 && g_main_context_iteration(ctx_, FALSE); ++i) {
    }
  }

  // Every application's top-level windows.
  std::vector<Ref> frames() {
    std::vector<Ref> out;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return out;
    for (Ref& app : children(desktop)) {
      atspi_accessible_set_cache_mask(app.p, ATSPI_CACHE_NONE);
      for (Ref& f : children(app.p)) out.push_back(std::move(f));
    }
    g_object_unref(desktop);
    return out;
  }

  // The focused descendant: asked of the application in one call where it
  // can search its own tree, else a bounded walk.
  Ref focused_below(AtspiAccessible* frame) {
    if (AtspiCollection* col = atspi_accessible_get_collection_iface(frame)) {
      GArray* states = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
      AtspiStateType f = ATSPI_STATE_FOCUSED;
      g_array_append_val(states, f);
      AtspiStateSet* set = atspi_state_set_new(states);
      g_array_free(states, TRUE);
      AtspiMatchRule* rule = atspi_match_rule_new(set, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                                  nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
                                                  ATSPI_Collection_MATCH_ALL, FALSE);
      GError* e = nullptr;
      GArray* found = atspi_collection_get_matches(col, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &e);
      g_object_unref(rule);
      g_object_unref(set);
      g_object_unref(col);
      Ref out;
      if (!e && found) {
        for (guint i = 0; i < found->len; ++i) {
          auto* a = g_array_index(found, AtspiAccessible*, i);
          if (!out) out = Ref(a);
          else g_object_unref(a);
        }
      }
      if (found) g_array_free(found, TRUE);
      if (e) g_error_free(e);
      if (out) return out;
    }
    int visited = 0;
    return walk_focused(frame, 0, visited);
  }

  Ref walk_focused(AtspiAccessible* a, int depth, int& visited) {
    if (depth > kMaxDepth || ++visited > kMaxVisit) return Ref();
    for (Ref& c : children(a)) {
      if (has_state(c.p, ATSPI_STATE_FOCUSED)) return std::move(c);
      if (Ref r = walk_focused(c.p, depth + 1, visited)) return r;
    }
    return Ref();
  }

  GMainContext* ctx_;
};

class AtspiAccessibility final : public Accessibility {
 public:
  Result<std::unique_ptr<A11ySession>> open() override {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    int r = atspi_init();
    if (r == 0) atspi_set_main_context(ctx);
    auto fail = [ctx](std::string text) -> Result<std::unique_ptr<A11ySession>> {
      g_main_context_pop_thread_default(ctx);
      g_main_context_unref(ctx);
      return Error{std::move(text)};
    };
    if (r > 1 || !atspi_get_a11y_bus()) return fail("the accessibility bus cannot be reached");
    // A program that does not answer within a second is skipped, not waited for.
    atspi_set_timeout(1000, 15000);
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return fail("the accessibility registry has no desktop");
    GError* e = nullptr;
    (void)atspi_accessible_get_child_count(desktop, &e);
    g_object_unref(desktop);
    if (e) return fail(take_error(e));
    return std::unique_ptr<A11ySession>(std::make_unique<AtspiSession>(ctx));
  }
};

}  // namespace

std::unique_ptr<Accessibility> make_atspi_accessibility() { return std::make_unique<AtspiAccessibility>(); }

}  // namespace tavix::platform::gtk

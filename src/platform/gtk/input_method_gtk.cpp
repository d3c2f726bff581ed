/*
 * Bridges WebKit's input-method interface to a GTK multi-context in both directions. Calls from
 * WebKit (keys, focus, caret area, reset) arrive through the class's virtual functions and go
 * straight down to the GTK context, while its preedit and commit signals are emitted again as
 * WebKit's signals. Surrounding text is the exception: WebKit pushes it, it is stored, and the
 * module fetches it when it asks. A separate pair of handlers on the view keeps the module's
 * client window in step with realize and unrealize. Dispose cuts all these connections before
 * finalize frees the stored text.
 */
#include "platform/gtk/input_method_gtk.h"

#include <algorithm>
#include <string>

#include <gtk/gtk.h>

namespace tavix::platform::gtk {
namespace {

// A WebKit input-method context (the GType "TavixImContext") that passes
// everything to a GTK multi-context (the user's input module), as WebKit's
// own does, but with the toplevel's window as the module's client window.
struct TavixImContext {
  // Must stay the first member: GObject addresses the instance through it, and the casts in
  // self_of, dispose and finalize rely on both having the same address.
  WebKitInputMethodContext parent;
  GtkIMContext* im;           // owned
  GtkWidget* view;            // weak: the view owns us
  // A pointer because GObject hands out raw zeroed memory and runs no C++ constructor: init
  // creates the string and finalize deletes it.
  std::string* surrounding;   // owned; the text around the caret, as WebKit last told it
  guint surrounding_cursor;
};

struct TavixImContextClass {
  WebKitInputMethodContextClass parent_class;
};

// Defines tavix_im_context_get_type and tavix_im_context_parent_class, and binds to the init and
// class_init functions below by name, so those names must match.
G_DEFINE_TYPE(TavixImContext, tavix_im_context, WEBKIT_TYPE_INPUT_METHOD_CONTEXT)

TavixImContext* self_of(WebKitInputMethodContext* c) { return reinterpret_cast<TavixImContext*>(c); }

GtkInputPurpose gtk_purpose(WebKitInputPurpose p) {
  switch (p) {
    case WEBKIT_INPUT_PURPOSE_DIGITS: return GTK_INPUT_PURPOSE_DIGITS;
    case WEBKIT_INPUT_PURPOSE_NUMBER: return GTK_INPUT_PURPOSE_NUMBER;
    case WEBKIT_INPUT_PURPOSE_PHONE: return GTK_INPUT_PURPOSE_PHONE;
    case WEBKIT_INPUT_PURPOSE_URL: return GTK_INPUT_PURPOSE_URL;
    case WEBKIT_INPUT_PURPOSE_EMAIL: return GTK_INPUT_PURPOSE_EMAIL;
    case WEBKIT_INPUT_PURPOSE_PASSWORD: return GTK_INPUT_PURPOSE_PASSWORD;
    // Free form leaves the switch for the return below, which also catches any value without a
    // case of its own.
    case WEBKIT_INPUT_PURPOSE_FREE_FORM: break;
  }
  return GTK_INPUT_PURPOSE_FREE_FORM;
}

GtkInputHints gtk_hints(WebKitInputHints h) {
  // Spell checking is stated either way, never left open: LOWERCASE alone gives NO_SPELLCHECK |
  // LOWERCASE.
  unsigned out = (h & WEBKIT_INPUT_HINT_SPELLCHECK) ? GTK_INPUT_HINT_SPELLCHECK : GTK_INPUT_HINT_NO_SPELLCHECK;
  if (h & WEBKIT_INPUT_HINT_LOWERCASE) out |= GTK_INPUT_HINT_LOWERCASE;
  if (h & WEBKIT_INPUT_HINT_UPPERCASE_CHARS) out |= GTK_INPUT_HINT_UPPERCASE_CHARS;
  if (h & WEBKIT_INPUT_HINT_UPPERCASE_WORDS) out |= GTK_INPUT_HINT_UPPERCASE_WORDS;
  if (h & WEBKIT_INPUT_HINT_UPPERCASE_SENTENCES) out |= GTK_INPUT_HINT_UPPERCASE_SENTENCES;
  if (h & WEBKIT_INPUT_HINT_INHIBIT_OSK) out |= GTK_INPUT_HINT_INHIBIT_OSK;
  return static_cast<GtkInputHints>(out);
}

void on_purpose(TavixImContext* s) {
  g_object_set(s->im, "input-purpose",
               gtk_purpose(webkit_input_method_context_get_input_purpose(&s->parent)), nullptr);
}

void on_hints(TavixImContext* s) {
  g_object_set(s->im, "input-hints", gtk_hints(webkit_input_method_context_get_input_hints(&s->parent)), nullptr);
}

// The handlers from here to on_retrieve_surrounding are connected swapped, so the context arrives
// as the first argument in place of the GTK object that emitted the signal.
void on_preedit_start(TavixImContext* s) { g_signal_emit_by_name(s, "preedit-started"); }
void on_preedit_changed(TavixImContext* s) { g_signal_emit_by_name(s, "preedit-changed"); }
void on_preedit_end(TavixImContext* s) { g_signal_emit_by_name(s, "preedit-finished"); }
void on_commit(TavixImContext* s, const char* text) { g_signal_emit_by_name(s, "committed", text); }

// Answers from the copy notify_surrounding keeps, as the module needs the text during this very
// signal. Length and cursor are byte counts; TRUE tells the module that the request was handled,
// even when the text is empty.
gboolean on_retrieve_surrounding(TavixImContext* s) {
  gtk_im_context_set_surrounding(s->im, s->surrounding->data(), static_cast<gint>(s->surrounding->size()),
                                 static_cast<gint>(s->surrounding_cursor));
  return TRUE;
}

// The module's client window follows the view's realization: the toplevel's
// window, never the view's own (see the header).
void on_view_realize(GtkWidget* view, TavixImContext* s) {
  GdkWindow* own = gtk_widget_get_window(view);
  gtk_im_context_set_client_window(s->im, own ? gdk_window_get_toplevel(own) : nullptr);
}

void on_view_unrealize(GtkWidget*, TavixImContext* s) { gtk_im_context_set_client_window(s->im, nullptr); }

void set_enable_preedit(WebKitInputMethodContext* c, gboolean on) {
  gtk_im_context_set_use_preedit(self_of(c)->im, on);
}

// Negative offsets become 0: a bare cast would turn -1 into 4294967295.
guint clamp_offset(int v) { return static_cast<guint>(std::max(0, v)); }

void get_preedit(WebKitInputMethodContext* c, gchar** text, GList** underlines, guint* cursor_offset) {
  PangoAttrList* attrs = nullptr;
  int cursor = 0;
  // The text goes to the caller, who frees it. Attributes are requested only when underlines are
  // wanted, because only that branch releases the list.
  gtk_im_context_get_preedit_string(self_of(c)->im, text, underlines ? &attrs : nullptr, &cursor);
  if (underlines) {
    *underlines = nullptr;
    if (attrs) {
      PangoAttrIterator* it = pango_attr_list_get_iterator(attrs);
      do {
        // In a do-while, continue jumps to the condition, so a range without an underline still
        // advances the iterator and the loop cannot stall.
        if (!pango_attr_iterator_get(it, PANGO_ATTR_UNDERLINE)) continue;
        int start = 0, end = 0;
        pango_attr_iterator_range(it, &start, &end);
        WebKitInputMethodUnderline* u = webkit_input_method_underline_new(clamp_offset(start), clamp_offset(end));
        if (PangoAttribute* a = pango_attr_iterator_get(it, PANGO_ATTR_UNDERLINE_COLOR)) {
          const PangoColor& pc = reinterpret_cast<PangoAttrColor*>(a)->color;
          // Pango's channels run from 0 to 65535 and GdkRGBA's from 0 to 1: 65535 becomes 1.0 and
          // 13107 becomes 0.2. Alpha is fixed at opaque.
          GdkRGBA rgba{pc.red / 65535.0, pc.green / 65535.0, pc.blue / 65535.0, 1.0};
          webkit_input_method_underline_set_color(u, &rgba);
        }
        *underlines = g_list_prepend(*underlines, u);
      } while (pango_attr_iterator_next(it));
      pango_attr_iterator_destroy(it);
      pango_attr_list_unref(attrs);
    }
  }
  if (cursor_offset) *cursor_offset = clamp_offset(cursor);
}

// TRUE means the module took the key, so WebKit must not handle it as well. The commit and preedit
// signals may be emitted from inside this call.
gboolean filter_key_event(WebKitInputMethodContext* c, GdkEventKey* e) {
  return gtk_im_context_filter_keypress(self_of(c)->im, e);
}

void notify_focus_in(WebKitInputMethodContext* c) { gtk_im_context_focus_in(self_of(c)->im); }
void notify_focus_out(WebKitInputMethodContext* c) { gtk_im_context_focus_out(self_of(c)->im); }

// WebKit gives the caret in the view's coordinates; the module wants them in
// its client window's, the toplevel's.
void notify_cursor_area(WebKitInputMethodContext* c, int x, int y, int width, int height) {
  TavixImContext* s = self_of(c);
  if (s->view) {
    GtkWidget* top = gtk_widget_get_toplevel(s->view);
    int tx = x, ty = y;
    // With the view 40 pixels below the toplevel's top edge, a caret at (100, 20) becomes (100,
    // 60). If the view is its own toplevel or the translation fails, the view's coordinates are
    // passed on unchanged; the size is never altered.
    if (top != s->view && gtk_widget_translate_coordinates(s->view, top, x, y, &tx, &ty)) {
      x = tx;
      y = ty;
    }
  }
  GdkRectangle r{x, y, width, height};
  gtk_im_context_set_cursor_location(s->im, &r);
}

void notify_surrounding(WebKitInputMethodContext* c, const gchar* text, guint length, guint cursor_index, guint) {
  TavixImContext* s = self_of(c);
  // Copied because the module asks later, when WebKit's buffer may be gone. Null text is stored as
  // an empty string, since assigning from a null pointer is undefined. The unnamed last argument,
  // the selection's other end, has no place in the GTK call.
  s->surrounding->assign(text ? text : "", text ? length : 0);
  s->surrounding_cursor = cursor_index;
}

void reset(WebKitInputMethodContext* c) { gtk_im_context_reset(self_of(c)->im); }

void tavix_im_context_init(TavixImContext* s) {
  s->im = gtk_im_multicontext_new();
  s->view = nullptr;
  s->surrounding = new std::string();
  s->surrounding_cursor = 0;
  g_signal_connect_swapped(s->im, "preedit-start", G_CALLBACK(on_preedit_start), s);
  g_signal_connect_swapped(s->im, "preedit-changed", G_CALLBACK(on_preedit_changed), s);
  g_signal_connect_swapped(s->im, "preedit-end", G_CALLBACK(on_preedit_end), s);
  g_signal_connect_swapped(s->im, "commit", G_CALLBACK(on_commit), s);
  g_signal_connect_swapped(s->im, "retrieve-surrounding", G_CALLBACK(on_retrieve_surrounding), s);
  // Notifications come only on later changes, so the hints are also pushed once by hand below. The
  // purpose needs no such push, as both sides start at free form.
  g_signal_connect_swapped(s, "notify::input-purpose", G_CALLBACK(on_purpose), s);
  g_signal_connect_swapped(s, "notify::input-hints", G_CALLBACK(on_hints), s);
  // Spell checking off until the page says otherwise, as WebKit's own does.
  on_hints(s);
}

// GObject may run dispose more than once, so each pointer is null after its release and tested
// before use.
void tavix_im_context_dispose(GObject* o) {
  TavixImContext* s = reinterpret_cast<TavixImContext*>(o);
  if (s->view) {
    // Handlers on the view carry a bare pointer to this object and must go before it does. The
    // weak pointer has to be removed too, or the view would later write null into freed memory. If
    // the view went first, view is already null and this block is skipped.
    g_signal_handlers_disconnect_by_data(s->view, s);
    g_object_remove_weak_pointer(G_OBJECT(s->view), reinterpret_cast<gpointer*>(&s->view));
    s->view = nullptr;
  }
  if (s->im) {
    // Disconnected before the context is released: others may still hold a reference to it, and a
    // late signal would reach a dead object.
    g_signal_handlers_disconnect_by_data(s->im, s);
    gtk_im_context_set_client_window(s->im, nullptr);
    g_clear_object(&s->im);
  }
  G_OBJECT_CLASS(tavix_im_context_parent_class)->dispose(o);
}

void tavix_im_context_finalize(GObject* o) {
  // Deleted here rather than in dispose, because the virtual functions can still be called between
  // the two and notify_surrounding writes to the string.
  delete reinterpret_cast<TavixImContext*>(o)->surrounding;
  G_OBJECT_CLASS(tavix_im_context_parent_class)->finalize(o);
}

void tavix_im_context_class_init(TavixImContextClass* k) {
  G_OBJECT_CLASS(k)->dispose = tavix_im_context_dispose;
  G_OBJECT_CLASS(k)->finalize = tavix_im_context_finalize;
  WebKitInputMethodContextClass* im = WEBKIT_INPUT_METHOD_CONTEXT_CLASS(k);
  im->set_enable_preedit = set_enable_preedit;
  im->get_preedit = get_preedit;
  im->filter_key_event = filter_key_event;
  im->notify_focus_in = notify_focus_in;
  im->notify_focus_out = notify_focus_out;
  im->notify_cursor_area = notify_cursor_area;
  im->notify_surrounding = notify_surrounding;
  im->reset = reset;
}

}  // namespace

void use_toplevel_input_method(WebKitWebView* view) {
  auto* s = static_cast<TavixImContext*>(g_object_new(tavix_im_context_get_type(), nullptr));
  s->view = GTK_WIDGET(view);
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&s->view));
  // Runs after the view's own realize handling, when its window exists. The unrealize handler is
  // connected normally and runs before the window is destroyed, so the module lets go in time.
  g_signal_connect_after(view, "realize", G_CALLBACK(on_view_realize), s);
  g_signal_connect(view, "unrealize", G_CALLBACK(on_view_unrealize), s);
  // A view that is already realized will not send the signal now, so the client window is set
  // directly.
  if (gtk_widget_get_realized(GTK_WIDGET(view))) on_view_realize(GTK_WIDGET(view), s);
  webkit_web_view_set_input_method_context(view, WEBKIT_INPUT_METHOD_CONTEXT(s));
  g_object_unref(s);  // the view holds it
}

}  // namespace tavix::platform::gtk

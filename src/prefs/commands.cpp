/*
 * Adds the page's preference commands to a command table. A handler takes its arguments by name
 * and type, passes them to save_prefs() or to a one-field writer, and turns the outcome into the
 * command's reply through answer(). get_prefs and parse_chord change nothing and build their
 * replies themselves. The names in a command's argument list must match those its handler asks
 * for.
 */
#include "prefs/commands.h"

#include <nlohmann/json.hpp>

#include "hotkey/chord.h"
#include "prefs/apply.h"
#include "prefs/prefs_file.h"
#include "prefs/writers.h"

namespace tavix::prefs {
namespace {

using nlohmann::json;
using app::ArgType;
using app::Args;
using app::CallContext;

// Success has no value to report, so the page receives JSON null; a failure carries the error
// text.
Result<json> answer(const Status& s) {
  if (!s.ok()) return Error{s.error()};
  return json(nullptr);
}

// For writers that return text: the page receives it as a JSON string.
Result<json> answer(const Result<std::string>& r) {
  if (!r.ok()) return Error{r.error()};
  return json(*r);
}

// The std::any must hold exactly an AppPrefs, since the save_prefs handler casts it back to that
// type.
Result<std::any> read_prefs_arg(const json& v) {
  auto r = read_json_value<AppPrefs>(v);
  if (!r.ok()) return Error{r.error()};
  return std::any(std::move(*r));
}

}  // namespace

void register_prefs_commands(app::CommandTable& t) {
  t.add(app::sync_command("get_prefs", {}, [](const CallContext&, const Args&) -> Result<json> {
    return app::json_text(write_compact(load_prefs()));
  }));
  t.add(app::sync_command("save_prefs", {app::app_param(), app::record_arg("prefs", read_prefs_arg)},
                          [](const CallContext& c, const Args& a) {
                            // Casting to a const reference avoids copying the record; a std::any
                            // holding another type would throw std::bad_any_cast.
                            return answer(save_prefs(c.app, std::any_cast<const AppPrefs&>(a.at<std::any>("prefs"))));
                          }));
  t.add(app::sync_command("set_file_preview", {app::app_param(), app::arg("on", ArgType::Bool)},
                          [](const CallContext& c, const Args& a) {
                            return answer(write_file_preview(c.app, a.at<bool>("on")));
                          }));
  t.add(app::sync_command("set_search_width", {app::app_param(), app::arg("width", ArgType::Text)},
                          [](const CallContext& c, const Args& a) {
                            // The width travels as text and is passed on as received; this handler
                            // neither parses nor checks it.
                            return answer(write_search_width(c.app, a.at<std::string>("width")));
                          }));
  t.add(app::sync_command("set_notebook_dir", {app::app_param(), app::arg("dir", ArgType::Text)},
                          [](const CallContext& c, const Args& a) {
                            return answer(write_notebook_dir(c.app, a.at<std::string>("dir")));
                          }));
  t.add(app::sync_command(
      "set_panel_pinned", {app::app_param(), app::arg("label", ArgType::Text), app::arg("pinned", ArgType::Bool)},
      [](const CallContext& c, const Args& a) {
        return answer(write_panel_pinned(c.app, a.at<std::string>("label"), a.at<bool>("pinned")));
      }));
  t.add(app::sync_command("set_edge_hotkey",
                          {app::app_param(), app::enum_arg("side", {"left", "right"}),
                           app::arg("chord", ArgType::Text)},
                          [](const CallContext& c, const Args& a) {
                            // Anything but "left" becomes Right, so this relies on the argument's
                            // list of just two words.
                            Side side = a.at<std::string>("side") == "left" ? Side::Left : Side::Right;
                            return answer(write_edge_hotkey(c.app, side, a.at<std::string>("chord")));
                          }));
  t.add(app::sync_command("set_long_press", {app::app_param(), app::arg("chord", ArgType::Text)},
                          [](const CallContext& c, const Args& a) {
                            return answer(write_long_press(c.app, a.at<std::string>("chord")));
                          }));
  t.add(app::sync_command("parse_chord", {app::arg("text", ArgType::Text), app::opt_arg("hold", ArgType::Bool)},
                          [](const CallContext&, const Args& a) -> Result<json> {
                            // A call without "hold" is parsed as if it had sent false.
                            auto check = hotkey::Chord::parse_full(a.at<std::string>("text"),
                                                                   a.opt<bool>("hold").value_or(false));
                            // check.text has two roles: the error message when ok is false, the
                            // chord text to return when it is true.
                            if (!check.ok) return err(std::move(check.text));
                            return json(std::move(check.text));
                          }));
}

}  // namespace tavix::prefs

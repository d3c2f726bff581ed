/*
 * Turns Chinese interface text into English through a dictionary parsed from embedded JSON. tr()
 * first settles the calling thread's language, then looks the text up, and each failure on the way
 * falls back to the Chinese text; tr_fmt() fills placeholders in what tr() returns. The map and
 * its JSON form come from one lazily built object, so they describe the same entries.
 */
#include "i18n/i18n.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "core/ui_state.h"
#include "i18n/dictionary.h"

namespace tavix::embedded {
std::string_view en_json();
}

namespace tavix {
namespace i18n {
namespace {

struct Built {
  Dictionary map;
  std::string json;
};

const Built& built() {
  static const Built* b = [] {
    auto* out = new Built;  // lives until the process ends; never destroyed so late tr() calls stay safe
    out->map = parse_dictionary(embedded::en_json());
    // Starts as an object because a default json value is null, and an empty map would then dump
    // as "null" instead of "{}".
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [k, v] : out->map) j[k] = v;
    // With the replace handler ill-formed UTF-8 becomes U+FFFD; the default handler would throw.
    out->json = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return out;
  }();
  return *b;
}

}  // namespace

Dictionary parse_dictionary(std::string_view json_text) {
  Dictionary map;
  bool bad = false;
  // Rejects a repeated key while parsing: the parser callback sees every key.
  std::vector<std::unordered_map<std::string, bool>> seen;
  // `seen` is a stack with one key set per open object, so the same key in two different objects
  // is no repeat. The check must sit here because the finished document holds each key once:
  // {"a":"x","a":"y"} would look valid.
  auto cb = [&](int depth, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (ev == E::object_start) {
      seen.emplace_back();
    } else if (ev == E::object_end) {
      if (!seen.empty()) seen.pop_back();
    } else if (ev == E::key && !seen.empty()) {
      if (!seen.back().emplace(parsed.get<std::string>(), true).second) bad = true;
    }
    return true;
  };
  // The final false turns exceptions off; bad JSON comes back as a discarded value.
  nlohmann::json doc = nlohmann::json::parse(json_text.begin(), json_text.end(), cb, false);
  if (bad || doc.is_discarded() || !doc.is_object()) return {};
  map.reserve(doc.size());
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (!it.value().is_string()) return {};
    map.emplace(it.key(), it.value().get<std::string>());
  }
  return map;
}

const Dictionary& dictionary() { return built().map; }
const std::string& dictionary_json() { return built().json; }

}  // namespace i18n

bool effective_english() {
  switch (LANG_OVERRIDE) {
    case LangOverride::Chinese:
      return false;
    case LangOverride::English:
      return true;
    case LangOverride::Unset:
      break;
  }
  const UiState* ui = current_ui();
  return ui && ui->english.load(std::memory_order_relaxed);
}

std::string tr(std::string_view zh) {
  // Returning before dictionary() spares a Chinese-only run the build.
  if (!effective_english()) return std::string(zh);
  const auto& dict = i18n::dictionary();
  if (dict.empty()) return std::string(zh);
  auto it = dict.find(std::string(zh));
  return it == dict.end() ? std::string(zh) : it->second;
}

std::string tr_fmt(std::string_view zh,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> args) {
  const std::string t = tr(zh);
  std::string out;
  out.reserve(t.size() + 32);
  size_t i = 0;
  while (i < t.size()) {
    if (t[i] == '{') {
      size_t close = t.find('}', i + 1);
      if (close != std::string::npos) {
        std::string_view name(t.data() + i + 1, close - i - 1);
        const std::pair<std::string_view, std::string_view>* hit = nullptr;
        for (const auto& a : args) {
          if (a.first == name) {
            hit = &a;  // the first pair for a key wins, as filling pairs in order would
            break;
          }
        }
        if (hit) {
          out.append(hit->second);
          i = close + 1;
          continue;
        }
      }
    }
    // An unmatched "{" is copied alone and scanning resumes right behind it, so with a=1 the text
    // "{x{a}}" becomes "{x1}".
    out.push_back(t[i++]);
  }
  return out;
}

}  // namespace tavix

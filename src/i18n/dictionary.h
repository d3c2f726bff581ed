// The Chinese-to-English dictionary compiled into the program.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace tavix::i18n {

using Dictionary = std::unordered_map<std::string, std::string>;

// Reads a JSON object of text to text. Anything else (bad JSON, a value that
// is not a string, a repeated key) yields an empty map: the interface then
// simply stays Chinese.
Dictionary parse_dictionary(std::string_view json_text);

// The process's dictionary, built on first use (concurrent callers wait for
// the one build) and never changed afterwards.
const Dictionary& dictionary();

// The dictionary as one compact JSON object, built with it.
const std::string& dictionary_json();

}  // namespace tavix::i18n

// The one set of readers and writers every record of the program goes through.
//
//   read_json_text<T>   one whole JSON text, strictly (the program's files and
//                       the replies it fetches): a repeated record key is an
//                       error, nothing but white space may follow the value,
//                       nesting stops at 127 levels, no byte-order mark.
//   read_json_value<T>  a generic value already parsed (command arguments,
//                       agent bodies): repeated keys were merged, last wins.
//   write_compact<T>    no white space, keys in declaration order.
//   write_pretty<T>     two spaces per level, one member per line, ": "
//                       after keys, no final line feed (the files).
//   write_value<T>      a generic value; printed, its keys come in byte order.
//
// T is any record declared under src/records/, a std::vector of one (a JSON
// array, "a sequence"), or one of the text-keyed maps the records name. Each
// record's .cpp file instantiates these for its own types.
//
// All functions are pure and safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace tavix {

template <class T>
Result<T> read_json_text(std::string_view text);

template <class T>
Result<T> read_json_value(const nlohmann::json& value);

template <class T>
std::string write_compact(const T& record);

template <class T>
std::string write_pretty(const T& record);

template <class T>
nlohmann::json write_value(const T& record);

}  // namespace tavix

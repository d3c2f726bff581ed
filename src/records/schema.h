// How a record is declared, and the readers and writers derived from the
// declaration. A record's .cpp file includes this header, specialises
// Schema<T> once (name, fields in declaration order with key and presence,
// the record holding every absent field's value) and instantiates the
// codec functions of records/codec.h with TAVIX_RECORD_CODECS(T).
//
//   template <> struct Schema<SearchEngine> {
//     static constexpr std::string_view name = "SearchEngine";
//     static constexpr auto fields = std::make_tuple(
//         field("name", &SearchEngine::name, kRequired),
//         field("url", &SearchEngine::url, kRequired));
//     static SearchEngine base() { return {}; }
//   };
//
// Presence: a field without kRequired takes its value from base() when its
// key is absent or its position lies past the end of a positional array;
// std::optional fields read null as none. kReadOnly fields are read but never
// written; kOmitEmpty fields are left out when empty.
//
// The two reading routes differ only in these ways:
//   text  (read_json_text):  members in text order; a record key given twice
//                            is "duplicate field"; a positional array that is
//                            too long, or a non-string/object where an
//                            enumeration is expected, is a syntax error.
//   value (read_json_value): members in byte order; too long an array is
//                            "invalid length N"; a bad enumeration kind is
//                            "invalid type".
//
// Include only from .cpp files: it pulls in nlohmann/json.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/generic.h"
#include "json/strict.h"
#include "records/codec.h"

namespace tavix::rec {

// Bits that combine with `|`. The readers test kRequired, the writers test kReadOnly and
// kOmitEmpty, so kRequired has no effect on writing. With 0, a field is optional and written even
// when empty.
enum FieldFlags : unsigned { kRequired = 1u, kReadOnly = 2u, kOmitEmpty = 4u };

// Ties a JSON key to a member through a pointer to member. The Member type is what later selects
// the Codec that reads and writes the field.
template <class C, class M>
struct FieldDef {
  using Class = C;
  using Member = M;
  // A view, not a copy: the characters must outlive the schema, as string literals do.
  std::string_view key;
  M C::*ptr;
  unsigned flags;
};

// Deduces the class and member type from the pointer, so one std::make_tuple call can list fields
// of different types without naming them.
template <class C, class M>
constexpr FieldDef<C, M> field(std::string_view key, M C::*ptr, unsigned flags = 0) {
  return {key, ptr, flags};
}

template <class T>
struct Schema;  // specialised per record

template <class E>
struct EnumWords;  // specialised per enumeration: name, words (declaration order)

// True once Schema<T> is specialised with a `fields` member; the primary template is only
// declared, so the lookup fails quietly and this false case is chosen. The specialisation must be
// visible before the first use for T, because the answer is fixed then.
template <class T, class = void>
struct has_schema : std::false_type {};
template <class T>
struct has_schema<T, std::void_t<decltype(Schema<T>::fields)>> : std::true_type {};

template <class T, class = void>
struct has_enum_words : std::false_type {};
template <class T>
struct has_enum_words<T, std::void_t<decltype(EnumWords<T>::words)>> : std::true_type {};

using TextJ = json::TextTree;
using ValueJ = nlohmann::json;

// State of one reading: the route and the first error.
struct Ctx {
  // Selects the wording and checks of the text route; false, the default, means the value route.
  bool text = false;
  std::string error;
  // Returns false in every case, so a reader can record the error and stop with one `return
  // c.fail(...)`. A later call does not replace a message that is already set.
  bool fail(std::string e) {
    if (error.empty()) error = std::move(e);
    return false;
  }
};

// ---- error texts ------------------------------------------------------------

template <class J>
std::string describe(const J& v) {
  // Names the found value for the "found" part of an error. Scalars are shown with their content,
  // such as integer `5`, while arrays and objects are named by kind alone, which keeps the message
  // short however large they are.
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.template get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(v.template get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(v.template get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float: {
      std::string s;
      json::append_double(s, v.template get<double>());
      return "floating point `" + s + "`";
    }
    case nlohmann::json::value_t::string: {
      std::string s = "string ";
      json::append_string(s, *v.template get_ptr<const std::string*>());
      return s;
    }
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

inline std::string invalid_type(const std::string& found, std::string_view expected) {
  return "invalid type: " + found + ", expected " + std::string(expected);
}
inline std::string invalid_value(const std::string& found, std::string_view expected) {
  return "invalid value: " + found + ", expected " + std::string(expected);
}
inline std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}
inline std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}
inline std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}
inline std::string too_long_text(std::string_view expected) {
  return "parse error: trailing elements in array, expected " + std::string(expected);
}
std::string unknown_variant(std::string_view word, const std::string_view* words, std::size_t n);
std::string variant_list(const std::string_view* words, std::size_t n);

template <class T>
std::string record_expectation() {
  return "struct " + std::string(Schema<T>::name);
}
// For NoteRef, which has two fields, this gives "struct NoteRef with 2 elements".
template <class T>
std::string length_expectation() {
  return record_expectation<T>() + " with " +
         std::to_string(std::tuple_size_v<std::decay_t<decltype(Schema<T>::fields)>>) + " elements";
}

// ---- codecs per field type ----------------------------------------------------

template <class M, class = void>
struct Codec;

// Gives the stored container itself, without copying it. get_ptr returns null for a value of
// another kind, so callers must have checked is_object() first; the same holds for array_of and
// is_array().
template <class J>
const typename J::object_t& object_of(const J& v) {
  return *v.template get_ptr<const typename J::object_t*>();
}
template <class J>
const typename J::array_t& array_of(const J& v) {
  return *v.template get_ptr<const typename J::array_t*>();
}

// The shape the codecs share: read() fills `out` or records an error and returns false; write()
// appends text, with depth -1 for compact and 0 or more for the current nesting level of pretty
// text; value() builds the generic form. The optional empty() answers kOmitEmpty. Scalars ignore
// the depth, as they take no line breaks.
template <>
struct Codec<std::string> {
  template <class J>
  static bool read(const J& v, std::string& out, Ctx& c) {
    if (!v.is_string()) return c.fail(invalid_type(describe(v), "a string"));
    out = *v.template get_ptr<const std::string*>();
    return true;
  }
  static void write(std::string& out, const std::string& s, int) { json::append_string(out, s); }
  static ValueJ value(const std::string& s) { return s; }
  static bool empty(const std::string& s) { return s.empty(); }
};

template <>
struct Codec<bool> {
  template <class J>
  static bool read(const J& v, bool& out, Ctx& c) {
    if (!v.is_boolean()) return c.fail(invalid_type(describe(v), "a boolean"));
    out = v.template get<bool>();
    return true;
  }
  static void write(std::string& out, bool b, int) { out.append(b ? "true" : "false"); }
  static ValueJ value(bool b) { return b; }
  static bool empty(bool b) { return !b; }
};

// The type name shown in number errors; it tells the user which range was exceeded.
template <class N>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<N, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<N, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<N, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<N, std::int32_t>) return "i32";
  else return "i64";
}

// Covers the integer widths with one range check against N, so a number that does not fit is an
// error and is not cut down to its low bits. A floating-point value is refused as the wrong type,
// even when it has no fraction.
template <class N>
struct Codec<N, std::enable_if_t<std::is_integral_v<N> && !std::is_same_v<N, bool>>> {
  template <class J>
  static bool read(const J& v, N& out, Ctx& c) {
    // Must come before the is_number_integer() test, which is also true for unsigned numbers; a
    // value above the int64 maximum would otherwise be misread as negative. For a 16-bit field,
    // 70000 is greater than 65535 and gives "invalid value: integer `70000`, expected u16".
    if (v.is_number_unsigned()) {
      std::uint64_t u = v.template get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<N>::max()))
        return c.fail(invalid_value("integer `" + std::to_string(u) + "`", int_name<N>()));
      out = static_cast<N>(u);
      return true;
    }
    if (v.is_number_integer()) {
      // Reached by negative numbers, and by non-negative ones that were built in code from a
      // signed type, so both ends of the range need a check.
      std::int64_t i = v.template get<std::int64_t>();
      bool fits;
      // The sign is tested before the cast: for an unsigned N, -1 cast to 64 bits would become a
      // huge positive number. The branch is chosen at compile time, which avoids comparing signed
      // with unsigned limits.
      if constexpr (std::is_unsigned_v<N>) {
        fits = i >= 0 && static_cast<std::uint64_t>(i) <= std::numeric_limits<N>::max();
      } else {
        fits = i >= std::numeric_limits<N>::min() && i <= std::numeric_limits<N>::max();
      }
      if (!fits) return c.fail(invalid_value("integer `" + std::to_string(i) + "`", int_name<N>()));
      out = static_cast<N>(i);
      return true;
    }
    return c.fail(invalid_type(describe(v), int_name<N>()));
  }
  static void write(std::string& out, N n, int) { out.append(std::to_string(n)); }
  static ValueJ value(N n) { return n; }
  static bool empty(N n) { return n == 0; }
};

template <class M>
struct Codec<std::optional<M>> {
  template <class J>
  static bool read(const J& v, std::optional<M>& out, Ctx& c) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    // Read into a fresh value first, so a failed read leaves `out` as it was.
    M m{};
    if (!Codec<M>::read(v, m, c)) return false;
    out = std::move(m);
    return true;
  }
  static void write(std::string& out, const std::optional<M>& o, int depth) {
    if (o) Codec<M>::write(out, *o, depth);
    else out.append("null");
  }
  static ValueJ value(const std::optional<M>& o) { return o ? Codec<M>::value(*o) : ValueJ(nullptr); }
  static bool empty(const std::optional<M>& o) { return !o.has_value(); }
};

template <class M>
struct Codec<std::vector<M>> {
  template <class J>
  static bool read(const J& v, std::vector<M>& out, Ctx& c) {
    if (!v.is_array()) return c.fail(invalid_type(describe(v), "a sequence"));
    const auto& arr = array_of(v);
    // The target may already hold entries from the record's base(); without the clear, the entries
    // read would be added after them.
    out.clear();
    out.reserve(arr.size());
    // Stops at the first bad element. `out` then keeps the elements before it, so callers must not
    // use the list after a false result.
    for (const auto& e : arr) {
      M m{};
      if (!Codec<M>::read(e, m, c)) return false;
      out.push_back(std::move(m));
    }
    return true;
  }
  static void write(std::string& out, const std::vector<M>& list, int depth) {
    // Keeps an empty list as "[]" in pretty text too, instead of opening a line for nothing.
    if (list.empty()) {
      out.append("[]");
      return;
    }
    out.push_back('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out.push_back(',');
      // Elements sit one level deeper than the brackets. For [1,2] at depth 0, both numbers start
      // a line at level 1 and the closing bracket a line at level 0. In compact form, -1 is passed
      // on unchanged, so nested values stay compact as well.
      if (depth >= 0) json::newline_indent(out, depth + 1);
      Codec<M>::write(out, list[i], depth >= 0 ? depth + 1 : -1);
    }
    if (depth >= 0) json::newline_indent(out, depth);
    out.push_back(']');
  }
  static ValueJ value(const std::vector<M>& list) {
    ValueJ arr = ValueJ::array();
    for (const auto& m : list) arr.push_back(Codec<M>::value(m));
    return arr;
  }
  static bool empty(const std::vector<M>& list) { return list.empty(); }
};

// A fixed group of numbers (monitor_bounds): exactly N elements.
template <class M, std::size_t N>
struct Codec<std::array<M, N>> {
  static std::string expectation() { return "an array of length " + std::to_string(N); }
  template <class J>
  static bool read(const J& v, std::array<M, N>& out, Ctx& c) {
    if (!v.is_array()) return c.fail(invalid_type(describe(v), expectation()));
    const auto& arr = array_of(v);
    // Elements are read before the length is judged, so a wrong type among the first N is reported
    // in preference to a wrong length. Elements past N are not looked at.
    for (std::size_t i = 0; i < arr.size() && i < N; ++i)
      if (!Codec<M>::read(arr[i], out[i], c)) return false;
    if (arr.size() < N) return c.fail(invalid_length(arr.size(), expectation()));
    if (arr.size() > N)
      return c.fail(c.text ? too_long_text(expectation()) : invalid_length(arr.size(), expectation()));
    return true;
  }
  static void write(std::string& out, const std::array<M, N>& a, int depth) {
    // Goes through a temporary vector so that both kinds of list share one layout.
    Codec<std::vector<M>>::write(out, std::vector<M>(a.begin(), a.end()), depth);
  }
  static ValueJ value(const std::array<M, N>& a) {
    return Codec<std::vector<M>>::value(std::vector<M>(a.begin(), a.end()));
  }
};

// A map keyed by text: a repeated key keeps its last value on every route.
template <class M>
struct Codec<std::map<std::string, M>> {
  template <class J>
  static bool read(const J& v, std::map<std::string, M>& out, Ctx& c) {
    if (!v.is_object()) return c.fail(invalid_type(describe(v), "a map"));
    // Drops entries preset by base(), so the result holds just the keys that were read.
    out.clear();
    for (const auto& [k, e] : object_of(v)) {
      M m{};
      if (!Codec<M>::read(e, m, c)) return false;
      out.insert_or_assign(k, std::move(m));
    }
    return true;
  }
  static void write(std::string& out, const std::map<std::string, M>& map, int depth) {
    if (map.empty()) {
      out.append("{}");
      return;
    }
    out.push_back('{');
    bool first = true;
    for (const auto& [k, m] : map) {
      if (!first) out.push_back(',');
      first = false;
      if (depth >= 0) json::newline_indent(out, depth + 1);
      json::append_string(out, k);
      out.append(depth >= 0 ? ": " : ":");
      Codec<M>::write(out, m, depth >= 0 ? depth + 1 : -1);
    }
    if (depth >= 0) json::newline_indent(out, depth);
    out.push_back('}');
  }
  static ValueJ value(const std::map<std::string, M>& map) {
    ValueJ obj = ValueJ::object();
    for (const auto& [k, m] : map) obj[k] = Codec<M>::value(m);
    return obj;
  }
  static bool empty(const std::map<std::string, M>& map) { return map.empty(); }
};

// A generic value held by a record: written in the byte order of its keys.
template <>
struct Codec<GenericJson> {
  // The text tree is a different type from the generic value a record holds, so this route
  // converts it, while the overload below takes the value as it is. Neither can fail: a generic
  // field accepts whatever JSON it is given.
  static bool read(const TextJ& v, GenericJson& out, Ctx&) {
    out = GenericJson(json::to_generic(v));
    return true;
  }
  static bool read(const ValueJ& v, GenericJson& out, Ctx&) {
    out = GenericJson(v);
    return true;
  }
  static void write(std::string& out, const GenericJson& g, int depth) {
    json::append_value(out, g.get(), depth);
  }
  static ValueJ value(const GenericJson& g) { return g.get(); }
  // Follows nlohmann's empty(): true for null, {} and [], but false for an empty string.
  static bool empty(const GenericJson& g) { return g.get().empty(); }
};

// Enumerations: their lower-case words; an object {"word": null} is also read.
template <class E>
struct Codec<E, std::enable_if_t<has_enum_words<E>::value>> {
  // The position of a word is the number of its enumerator: match() casts the index to E, and the
  // writers index by the enumerator. The enumerators must therefore count up from 0 in the order
  // of the words, and adding one means adding its word at the same place.
  static constexpr auto& words = EnumWords<E>::words;
  static std::string expectation() { return "enum " + std::string(EnumWords<E>::name); }
  static bool match(std::string_view w, E& out, Ctx& c) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == w) {
        out = static_cast<E>(i);
        return true;
      }
    }
    return c.fail(unknown_variant(w, words.data(), words.size()));
  }
  template <class J>
  static bool read(const J& v, E& out, Ctx& c) {
    if (v.is_string()) return match(*v.template get_ptr<const std::string*>(), out, c);
    // The word is matched before its content is checked, so {"nope": 1} reports the unknown word,
    // and a known word with a 1 reports "invalid type: integer `1`, expected unit variant".
    if (v.is_object() && object_of(v).size() == 1) {
      const auto& [k, inner] = *object_of(v).begin();
      if (!match(k, out, c)) return false;
      if (!inner.is_null()) return c.fail(invalid_type(describe(inner), "unit variant"));
      return true;
    }
    // Also reached by an object with no keys or with several, which this route reports in the same
    // way as a number or an array.
    if (c.text) {
      return c.fail("parse error: expected a string or an object naming one of " +
                    variant_list(words.data(), words.size()) + ", found " + describe(v));
    }
    // An object here has zero or several keys, since the single-key form was handled above.
    if (v.is_object()) return c.fail(invalid_value(describe(v), "map with a single key"));
    return c.fail(invalid_type(describe(v), expectation()));
  }
  static void write(std::string& out, E e, int) {
    json::append_string(out, words[static_cast<std::size_t>(e)]);
  }
  static ValueJ value(E e) { return std::string(words[static_cast<std::size_t>(e)]); }
};

// ---- records ---------------------------------------------------------------

template <class T>
struct RecordCodec {
  static constexpr auto& fields = Schema<T>::fields;
  static constexpr std::size_t N = std::tuple_size_v<std::decay_t<decltype(Schema<T>::fields)>>;
  // read_object() marks the fields it has seen as bits of one 64-bit number, so field 64 would
  // have no bit.
  static_assert(N <= 64, "a record has at most 64 fields");

  // Copies the keys out of the tuple into an array, because a tuple cannot be indexed by a number
  // known only at run time. make_flags() does the same for the flags.
  template <std::size_t... I>
  static constexpr std::array<std::string_view, N> make_keys(std::index_sequence<I...>) {
    return {std::get<I>(fields).key...};
  }
  template <std::size_t... I>
  static constexpr std::array<unsigned, N> make_flags(std::index_sequence<I...>) {
    return {std::get<I>(fields).flags...};
  }
  static constexpr std::array<std::string_view, N> keys = make_keys(std::make_index_sequence<N>{});
  static constexpr std::array<unsigned, N> flags = make_flags(std::make_index_sequence<N>{});

  // Position of a key, trying `hint` first: files list keys in declaration
  // order, so the next field is almost always the one.
  static int index_of(std::string_view key, std::size_t hint) {
    // The hint equals N after the last field, so it is checked before indexing. On a miss the
    // whole list is searched; this happens often on the value route, where keys come in byte
    // order.
    if (hint < N && keys[hint] == key) return static_cast<int>(hint);
    for (std::size_t i = 0; i < N; ++i)
      if (keys[i] == key) return static_cast<int>(i);
    return -1;
  }

  template <class J>
  using Reader = bool (*)(const J&, T&, Ctx&);

  // One instance per field: the index fixes the member type, and with it the Codec. The instances
  // share one signature, so they fit in a table.
  template <class J, std::size_t I>
  static bool read_field(const J& v, T& t, Ctx& c) {
    constexpr auto f = std::get<I>(Schema<T>::fields);
    using M = typename decltype(f)::Member;
    return Codec<M>::read(v, t.*(f.ptr), c);
  }
  template <class J, std::size_t... I>
  static constexpr std::array<Reader<J>, N> make_readers(std::index_sequence<I...>) {
    return {&read_field<J, I>...};
  }
  // Turns a run-time field number into a call of the matching read_field() through a table built
  // at compile time. The index is not checked; callers pass one below N.
  template <class J>
  static bool read_at(std::size_t i, const J& v, T& t, Ctx& c) {
    static constexpr std::array<Reader<J>, N> readers = make_readers<J>(std::make_index_sequence<N>{});
    return readers[i](v, t, c);
  }

  template <class J>
  static bool read(const J& v, T& out, Ctx& c) {
    // A record can be given as an object with keys or as an array in declaration order; for
    // SearchEngine, ["X","u"] reads like {"name":"X","url":"u"}.
    if (v.is_object()) return read_object(v, out, c);
    if (v.is_array()) return read_array(v, out, c);
    return c.fail(invalid_type(describe(v), record_expectation<T>()));
  }

  template <class J>
  static bool read_object(const J& v, T& out, Ctx& c) {
    // Sets the values of absent fields first, and the loop then overwrites the ones present. On
    // failure `out` is left partly filled.
    out = Schema<T>::base();
    std::uint64_t set = 0;
    std::size_t hint = 0;
    for (const auto& [k, val] : object_of(v)) {
      int i = index_of(k, hint);
      if (i < 0) continue;  // not a key of the record: skipped whatever it holds
      auto idx = static_cast<std::size_t>(i);
      // Checked before the value is read, so the second value is not examined. In
      // {"name":"a","name":"b"} the second key finds bit 0 already set. Keys the record does not
      // know were skipped above and may repeat.
      if (set & (std::uint64_t{1} << idx)) return c.fail(duplicate_field(keys[idx]));
      if (!read_at(idx, val, out, c)) return false;
      set |= std::uint64_t{1} << idx;
      hint = idx + 1;
    }
    // Runs after the whole object is read, so a bad value is reported before a missing key. With
    // several required keys missing, the first in declaration order is named.
    for (std::size_t i = 0; i < N; ++i) {
      if ((flags[i] & kRequired) && !(set & (std::uint64_t{1} << i))) return c.fail(missing_field(keys[i]));
    }
    return true;
  }

  template <class J>
  static bool read_array(const J& v, T& out, Ctx& c) {
    out = Schema<T>::base();
    const auto& arr = array_of(v);
    // Reads the positions that both the array and the record have; the two length checks follow,
    // so a bad element is reported before a wrong length.
    std::size_t n = arr.size() < N ? arr.size() : N;
    for (std::size_t i = 0; i < n; ++i)
      if (!read_at(i, arr[i], out, c)) return false;
    if (arr.size() > N) {
      return c.fail(c.text ? too_long_text(length_expectation<T>())
                           : invalid_length(arr.size(), "fewer elements in array"));
    }
    // Fields past the end keep their base() value unless they are required. For SearchEngine,
    // ["X"] reaches i = 1, which is required, and gives "invalid length 1, expected struct
    // SearchEngine with 2 elements".
    for (std::size_t i = arr.size(); i < N; ++i) {
      if (flags[i] & kRequired) return c.fail(invalid_length(i, length_expectation<T>()));
    }
    return true;
  }

  // Calls fn(key, member) for each member the writers write, in declaration
  // order: read-only fields never, omit-when-empty fields only when set.
  template <class Fn>
  static void for_each_written(const T& t, Fn&& fn) {
    // Shared by write() and value(), so the text and the generic form leave out the same fields.
    // std::apply unpacks the tuple, and the comma fold visits the fields from left to right, which
    // fixes the key order of the text.
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& fd) {
            using M = typename std::decay_t<decltype(fd)>::Member;
            if (fd.flags & kReadOnly) return;
            const M& m = t.*(fd.ptr);
            // Fixed-size arrays, enumerations and nested records have no empty() in their Codec,
            // so kOmitEmpty has no effect on them and they are written.
            if constexpr (requires { Codec<M>::empty(m); }) {
              if ((fd.flags & kOmitEmpty) && Codec<M>::empty(m)) return;
            }
            fn(fd.key, m);
          };
          (one(f), ...);
        },
        fields);
  }

  static void write(std::string& out, const T& t, int depth) {
    const bool pretty = depth >= 0;
    // Tracks whether a member has been written, not the field number, because the first fields may
    // be left out; a comma tied to the position could then open the object with a comma.
    bool first = true;
    out.push_back('{');
    for_each_written(t, [&](std::string_view key, const auto& m) {
      using M = std::decay_t<decltype(m)>;
      if (!first) out.push_back(',');
      first = false;
      if (pretty) json::newline_indent(out, depth + 1);
      json::append_string(out, key);
      out.append(pretty ? ": " : ":");
      Codec<M>::write(out, m, pretty ? depth + 1 : -1);
    });
    // No member was written, so the braces close at once, giving "{}" in pretty text as well.
    if (first) {
      out.push_back('}');
      return;
    }
    if (pretty) json::newline_indent(out, depth);
    out.push_back('}');
  }

  // The generic object sorts its keys by bytes, so the declaration order is lost here, unlike in
  // write().
  static ValueJ value(const T& t) {
    ValueJ obj = ValueJ::object();
    for_each_written(t, [&](std::string_view key, const auto& m) {
      using M = std::decay_t<decltype(m)>;
      obj[std::string(key)] = Codec<M>::value(m);
    });
    return obj;
  }
};

// Lets a record be used like any other member type, so records nest inside vectors, optionals and
// other records. The depth is passed through, which keeps nested pretty text indented correctly.
template <class T>
struct Codec<T, std::enable_if_t<has_schema<T>::value>> {
  template <class J>
  static bool read(const J& v, T& out, Ctx& c) { return RecordCodec<T>::read(v, out, c); }
  static void write(std::string& out, const T& t, int depth) { RecordCodec<T>::write(out, t, depth); }
  static ValueJ value(const T& t) { return RecordCodec<T>::value(t); }
};

}  // namespace tavix::rec

namespace tavix {

// Parses first and returns the parser's error unchanged; only a well-formed tree reaches the
// codec. On a codec error the partly filled `out` is dropped, so the caller gets a complete record
// or an error.
template <class T>
Result<T> read_json_text(std::string_view text) {
  auto tree = json::parse_text(text);
  if (!tree.ok()) return Error{tree.error()};
  rec::Ctx c;
  // Must be set before read(), because the codecs consult it when they word an error.
  c.text = true;
  T out{};
  if (!rec::Codec<T>::read(*tree, out, c)) return err(std::move(c.error));
  return out;
}

// Reads a value that is already parsed. The context stays on the value route, and a key repeated
// in an earlier text cannot be noticed here, since such an object holds each key once.
template <class T>
Result<T> read_json_value(const nlohmann::json& value) {
  rec::Ctx c;
  T out{};
  if (!rec::Codec<T>::read(value, out, c)) return err(std::move(c.error));
  return out;
}

// Depth -1 tells the codecs to write no line breaks and no space after the colon.
template <class T>
std::string write_compact(const T& record) {
  std::string out;
  rec::Codec<T>::write(out, record, -1);
  return out;
}

// Starts at nesting level 0; no line break is added after the closing bracket.
template <class T>
std::string write_pretty(const T& record) {
  std::string out;
  rec::Codec<T>::write(out, record, 0);
  return out;
}

// Applies the same rules for omitted fields as the text writers, but builds a JSON tree, so no
// text has to be parsed again.
template <class T>
nlohmann::json write_value(const T& record) {
  return rec::Codec<T>::value(record);
}

}  // namespace tavix

// Instantiates every codec function for T (inside namespace tavix).
#define TAVIX_RECORD_CODECS(...)                                                     \
  template Result<__VA_ARGS__> read_json_text<__VA_ARGS__>(std::string_view);        \
  template Result<__VA_ARGS__> read_json_value<__VA_ARGS__>(const nlohmann::json&);  \
  template std::string write_compact<__VA_ARGS__>(const __VA_ARGS__&);               \
  template std::string write_pretty<__VA_ARGS__>(const __VA_ARGS__&);                \
  template nlohmann::json write_value<__VA_ARGS__>(const __VA_ARGS__&);

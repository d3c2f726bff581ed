/*
 * Describes commands as rows, finds them by name, turns a page's JSON payload into typed arguments
 * and turns results back into reply text. The builders make rows, add() checks and stores them,
 * and freeze() builds the hash index that find() then uses, so rows must be added before freeze().
 * For a call, read_args() walks the row's parameters and passes most values through convert_arg(),
 * stopping at the first error. Results leave through Reply, whose copies of the answer all funnel
 * into one AnswerOnce, so a second answer is logged and dropped. Mistakes in the rows themselves
 * abort the program, while bad page input comes back as an error.
 */
#include "kernel/commands.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "kernel/command_names.h"
#include "text/fnv.h"

namespace tavix::kernel {

using nlohmann::json;

std::string_view kind_name(CommandKind k) {
  switch (k) {
    case CommandKind::Sync: return "sync";
    case CommandKind::Async: return "async";
    case CommandKind::Dispatcher: return "dispatcher";
  }
  // Reached only by a value outside the enum; without a default case, compilers can warn when a
  // new kind is not handled above.
  return "?";
}

// ---- parameters -----------------------------------------------------------

Param app_param() { return Param{ParamKind::App, "app", ArgType::Text, true, {}, {}}; }
// Puts nothing into Args, but makes read_args() refuse a call whose window label is empty.
Param window_param() { return Param{ParamKind::Window, "window", ArgType::Text, true, {}, {}}; }
Param st_param() { return Param{ParamKind::St, "st", ArgType::Text, true, {}, {}}; }
Param arg(std::string key, ArgType type) { return Param{ParamKind::Arg, std::move(key), type, true, {}, {}}; }
// When the key is absent or null, Args gets no entry for it. With arg(), an absent key is an error
// and a null goes on to convert_arg(), which refuses it.
Param opt_arg(std::string key, ArgType type) {
  return Param{ParamKind::Arg, std::move(key), type, false, {}, {}};
}
// The reader is run by convert_arg() on the member's JSON, and its error text is passed on inside
// the invalid-args message.
Param record_arg(std::string key, RecordReader reader, bool required) {
  return Param{ParamKind::Arg, std::move(key), ArgType::Record, required, std::move(reader), {}};
}
Param bytes_arg(std::string key) { return Param{ParamKind::Arg, std::move(key), ArgType::Bytes, true, {}, {}}; }
Param enum_arg(std::string key, std::vector<std::string> allowed, bool required) {
  return Param{ParamKind::Arg, std::move(key), ArgType::Enum, required, {}, std::move(allowed)};
}
// The final true is the secret flag that carries_secrets() looks for; the SecretText type
// separately selects the put_secret() path in read_args().
Param secret_arg(std::string key) {
  return Param{ParamKind::Arg, std::move(key), ArgType::SecretText, true, {}, {}, true};
}
Param secret_record_arg(std::string key, RecordReader reader) {
  return Param{ParamKind::Arg, std::move(key), ArgType::Record, true, std::move(reader), {}, true};
}

// Goes by the flag and not by the type, because secret_record_arg() makes a parameter of type
// Record that a test for SecretText would miss.
bool carries_secrets(const CommandRow& row) {
  for (const Param& p : row.params)
    if (p.secret) return true;
  return false;
}

// The entry is created empty and filled in place, so the text is copied straight into the string
// that the destructor wipes, with no temporary holding it on the way.
void Args::put_secret(std::string key, std::string_view text) {
  items_.emplace_back(std::move(key), Value(std::in_place_type<SecretString>));
  std::get<SecretString>(items_.back().second).assign(text.data(), text.size());
}

// Overwrites the SecretString entries before their memory is released; get_if gives null for the
// other types, which are left alone.
Args::~Args() {
  for (auto& item : items_)
    if (auto* s = std::get_if<SecretString>(&item.second)) wipe(*s);
}

void Args::missing_or_mistyped(std::string_view key) {
  // The key is a view that need not end in a null character, so its length is passed as the
  // precision.
  std::fprintf(stderr, "[app] handler asked for argument `%.*s` that its row does not give in that type\n",
               static_cast<int>(key.size()), key.data());
  std::abort();
}

// ---- rows and table ---------------------------------------------------------

namespace {
// Leaves the deferred handler unset. Builders for deferred commands pass a null handler and set
// that field afterwards, since add() wants at least one of the two.
CommandRow make_row(std::string name, CommandKind kind, std::vector<Param> params, Handler h) {
  CommandRow r;
  r.name = std::move(name);
  r.kind = kind;
  r.params = std::move(params);
  r.handler = std::move(h);
  return r;
}

// FNV-1a: names are short ASCII words; this spreads them well enough for a
// table kept at most a quarter full.
inline uint64_t name_hash(std::string_view s) noexcept { return text::fnv1a64(s); }
}  // namespace

CommandRow sync_command(std::string name, std::vector<Param> params, Handler h) {
  return make_row(std::move(name), CommandKind::Sync, std::move(params), std::move(h));
}
CommandRow async_command(std::string name, std::vector<Param> params, Handler h) {
  return make_row(std::move(name), CommandKind::Async, std::move(params), std::move(h));
}
CommandRow dispatcher_command(std::string name, std::vector<Param> params, Handler h) {
  return make_row(std::move(name), CommandKind::Dispatcher, std::move(params), std::move(h));
}
CommandRow deferred_async_command(std::string name, std::vector<Param> params, DeferredHandler h) {
  CommandRow r = make_row(std::move(name), CommandKind::Async, std::move(params), nullptr);
  r.deferred = std::move(h);
  return r;
}

// A plain scan of both lists, page commands first. The pointer stays valid for the whole run
// because the lists are constants with static storage.
const NameKind* find_page_command(std::string_view name) {
  for (const auto& c : kAllCommands)
    if (c.name == name) return &c;
  for (const auto& c : kTestOnlyCommands)
    if (c.name == name) return &c;
  return nullptr;
}

CommandTable::CommandTable(Names names) : names_(names) {}
// Same kind as sync_command(), so it matches a Sync entry in the list; only the handler slot that
// is filled differs.
CommandRow sync_reply_command(std::string name, std::vector<Param> params, DeferredHandler h) {
  CommandRow r = make_row(std::move(name), CommandKind::Sync, std::move(params), nullptr);
  r.deferred = std::move(h);
  return r;
}

CommandRow dispatcher_reply_command(std::string name, std::vector<Param> params, DeferredHandler h) {
  CommandRow r = make_row(std::move(name), CommandKind::Dispatcher, std::move(params), nullptr);
  r.deferred = std::move(h);
  return r;
}

CommandTable::~CommandTable() = default;
CommandTable::CommandTable(CommandTable&&) noexcept = default;
CommandTable& CommandTable::operator=(CommandTable&&) noexcept = default;

// Ends the program on a bad row, so a wrong registration shows at start-up and not when a page
// first calls the command. A row added after freeze() would be missing from the index and never
// found, hence the frozen() test.
void CommandTable::add(CommandRow row) {
  bool bad = row.name.empty() || (!row.handler && !row.deferred) || frozen();
  // Compares with every stored row, because the index does not exist yet. A repeated name would
  // otherwise be hidden behind the first row that find() meets.
  for (const auto& r : rows_) bad = bad || r.name == row.name;
  if (bad) {
    std::fprintf(stderr, "[app] command row `%s` is empty, repeated or added after start-up\n",
                 row.name.c_str());
    std::abort();
  }
  // Tables made with another Names value skip the list and take any name that passed the checks
  // above.
  if (names_ == Names::PageCommands) {
    const NameKind* listed = find_page_command(row.name);
    if (!listed || listed->kind != row.kind) {
      std::fprintf(stderr, "[app] command row `%s` (%s) is not a page command of that kind\n", row.name.c_str(),
                   std::string(kind_name(row.kind)).c_str());
      std::abort();
    }
  }
  rows_.push_back(std::move(row));
}

// The slots double as the flag: freeze() allocates at least 16, so even a table without rows
// counts as frozen afterwards.
bool CommandTable::frozen() const { return !slots_.empty(); }

// Calling it again does nothing. The index stores positions in rows_, so the rows must not be
// reordered or removed once it is built.
void CommandTable::freeze() {
  if (frozen()) return;
  // Doubles from 16 until there are at least four slots per row: 5 rows need 20 and get 32, 200
  // rows need 800 and get 1024. A power of two lets the mask replace a division.
  size_t n = 16;
  while (n < rows_.size() * 4) n <<= 1;
  slots_.assign(n, 0);
  mask_ = n - 1;
  // Each slot holds the row's position plus one, because 0 marks an empty slot. When the slot is
  // taken, the next free one is used, wrapping at the end.
  for (uint32_t i = 0; i < rows_.size(); ++i) {
    uint64_t s = name_hash(rows_[i].name) & mask_;
    while (slots_[s] != 0) s = (s + 1) & mask_;
    slots_[s] = i + 1;
  }
}

// Works before freeze() too, by scanning the rows; afterwards it follows the same probe sequence
// that freeze() used to place them.
const CommandRow* CommandTable::find(std::string_view name) const noexcept {
  if (!frozen()) {
    for (const auto& r : rows_)
      if (r.name == name) return &r;
    return nullptr;
  }
  uint64_t s = name_hash(name) & mask_;
  // Ends for unknown names as well, since at least three quarters of the slots are empty and the
  // first empty one proves the name is absent.
  for (;;) {
    uint32_t v = slots_[s];
    if (v == 0) return nullptr;
    // The full name is compared because different names can land on the same slot or in the same
    // run of slots.
    const CommandRow& r = rows_[v - 1];
    if (r.name.size() == name.size() && std::memcmp(r.name.data(), name.data(), name.size()) == 0) return &r;
    s = (s + 1) & mask_;
  }
}

// ---- texts ----------------------------------------------------------------

namespace {
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (auto p : parts) s += p;
  return s;
}
}  // namespace

// The outer text for every argument error in read_args() except the missing window; the reason
// comes from convert_arg() or from one of the helpers below.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view why) {
  return cat({"invalid args `", key, "` for command `", command, "`: ", why});
}
std::string missing_key_text(std::string_view command, std::string_view key) {
  return cat({"command ", command, " missing required key ", key});
}
std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return cat({"command ", command, " expected a value for key ", key, " but the IPC call used a bytes payload"});
}
std::string not_a_window_text(std::string_view command) {
  return cat({"the webview calling ", command, " is not a window"});
}
std::string unanswered_text(std::string_view command) {
  return cat({"command ", command, " ended without an answer"});
}

// ---- reply ------------------------------------------------------------------

Reply::Reply(std::string command, Sink sink, SecretSink secret_sink) {
  // Two callbacks below need the name, and one takes it by move. Function arguments have no fixed
  // evaluation order, so the copy is made before the call.
  std::string name = command;
  // The single exit for every answer. A secret carries no ok flag on the way out because it is
  // always a success; with no usable sink the text is dropped.
  auto deliver = [sink = std::move(sink), secret_sink = std::move(secret_sink)](ReplyText t) {
    if (!t.is_secret) {
      if (sink) sink(t.ok, std::move(t.json));
    } else if (secret_sink) {
      secret_sink(std::move(t.secret));
    } else if (sink) {
      sink(true, plain(t.secret));  // a bridge without a wiping path
    }
  };
  answer_ = AnswerOnce<ReplyText>(
      std::move(deliver),
      [command = std::move(command)](const std::function<void(ReplyText)>& send) {
        // Runs when the reply ends without an answer: the page gets a failure encoded as a JSON
        // string, the same form that reject() sends.
        log_line("app", unanswered_text(command));
        send(ReplyText::plain(false, json(unanswered_text(command)).dump(-1, ' ', false, json::error_handler_t::replace)));
      },
      [name = std::move(name)] { log_line("app", "command " + name + " answered twice; the second answer is dropped"); });
}

// The text must already be compact JSON, since it is passed on without being parsed or dumped. The
// ok field is left alone because deliver does not read it for secrets.
void Reply::resolve_secret(SecretString compact_json) const {
  ReplyText t;
  t.secret = std::move(compact_json);
  t.is_secret = true;
  (void)answer_(std::move(t));
}

// The result can be ignored: a repeated answer is reported by the callback given to AnswerOnce.
void Reply::send(bool ok, std::string text) const { (void)answer_(ReplyText::plain(ok, std::move(text))); }

// For commands that have nothing to return: success becomes JSON null, and an error keeps its
// text.
Result<json> null_or(const Status& s) {
  if (!s.ok()) return Error{s.error()};
  return json(nullptr);
}

// Carries ready-made JSON inside a json value, so that resolve() can send it as it stands without
// building and dumping a tree. Nothing checks the text here; the caller must supply one complete
// JSON value.
json json_text(std::string compact_text) {
  return json::binary(std::vector<uint8_t>(compact_text.begin(), compact_text.end()), kJsonTextSubtype);
}

// The subtype tells wrapped JSON text from ordinary binary values, which yield nothing here and
// are dumped by resolve() in the usual way.
std::optional<std::string> as_json_text(const json& value) {
  if (!value.is_binary()) return std::nullopt;
  const json::binary_t& b = value.get_binary();
  if (!b.has_subtype() || b.subtype() != kJsonTextSubtype) return std::nullopt;
  return std::string(b.begin(), b.end());
}

void Reply::resolve(const json& value) const {
  if (auto text = as_json_text(value)) {
    send(true, std::move(*text));
    return;
  }
  // Without the replace handler, dump() throws on text that is not valid UTF-8; with it, bad bytes
  // become U+FFFD and the page still gets its answer.
  send(true, value.dump(-1, ' ', false, json::error_handler_t::replace));
}

void Reply::reject(std::string_view text) const {
  // Wrapping the message in a json string adds the quotes and escapes, so a message with quotation
  // marks in it remains valid JSON.
  send(false, json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace));
}

void Reply::answer(const Result<json>& r) const {
  if (r.ok())
    resolve(r.value());
  else
    reject(r.error());
}

bool Reply::answered() const { return answer_.answered(); }

// ---- argument reading -------------------------------------------------------

namespace {

// Names the value for an error message. Scalars are shown with their content, while arrays and
// objects give only their kind, which keeps the message short for large input.
std::string found_text(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "byte array";
  }
}

// For a value of the wrong kind; invalid_value() is for the right kind outside its limits. Read as
// u8, the text "x" is an invalid type and 300 an invalid value.
Error invalid_type(const json& v, std::string_view expected) {
  return err("invalid type: " + found_text(v) + ", expected " + std::string(expected));
}
Error invalid_value(const json& v, std::string_view expected) {
  return err("invalid value: " + found_text(v) + ", expected " + std::string(expected));
}

// Integers in [lo, hi]; JSON floats are never integers here (40.0 included).
template <typename T>
Result<T> read_int(const json& v, std::string_view expected) {
  // Must come before the is_number_integer() test, which is also true for unsigned values:
  // 18446744073709551615 read as int64_t would turn into -1.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return invalid_value(v, expected);
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // Tested before the cast below, where -1 would become the largest uint64_t; for a u64 target
      // that value would pass the range check.
      if (i < 0) return invalid_value(v, expected);
      if (static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return invalid_value(v, expected);
    } else {
      if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<int64_t>(std::numeric_limits<T>::max()))
        return invalid_value(v, expected);
    }
    return static_cast<T>(i);
  }
  return invalid_type(v, expected);
}

std::string one_of(const std::vector<std::string>& allowed) {
  std::string s = "one of ";
  for (size_t i = 0; i < allowed.size(); ++i) {
    if (i) s += ", ";
    s += '`' + allowed[i] + '`';
  }
  return s;
}

}  // namespace

// Converts one present value to the parameter's type. Errors do not name the key or command;
// read_args() adds both.
Result<Args::Value> convert_arg(const json& v, const Param& p) {
  switch (p.type) {
    case ArgType::Text:
      if (!v.is_string()) return invalid_type(v, "a string");
      return Args::Value(v.get<std::string>());
    case ArgType::SecretText:
      if (!v.is_string()) return invalid_type(v, "a string");
      // Reads the stored string by reference, so no extra plain std::string copy is made on the
      // way.
      return Args::Value(secret(v.get_ref<const std::string&>()));
    case ArgType::Bool:
      if (!v.is_boolean()) return invalid_type(v, "a boolean");
      return Args::Value(v.get<bool>());
    case ArgType::U32: {
      auto r = read_int<uint32_t>(v, "u32");
      if (!r.ok()) return std::move(r).take_error();
      return Args::Value(*r);
    }
    case ArgType::U64: {
      auto r = read_int<uint64_t>(v, "u64");
      if (!r.ok()) return std::move(r).take_error();
      return Args::Value(*r);
    }
    case ArgType::I64: {
      auto r = read_int<int64_t>(v, "i64");
      if (!r.ok()) return std::move(r).take_error();
      return Args::Value(*r);
    }
    case ArgType::Number:
      // Integers are accepted too and converted to double, so whole numbers beyond 2^53 may be
      // rounded.
      if (!v.is_number()) return invalid_type(v, "f64");
      return Args::Value(v.get<double>());
    case ArgType::TextList: {
      if (!v.is_array()) return invalid_type(v, "a sequence");
      std::vector<std::string> out;
      out.reserve(v.size());
      for (const auto& e : v) {
        // One wrong element refuses the whole list, and the message describes that element, not
        // the list.
        if (!e.is_string()) return invalid_type(e, "a string");
        out.push_back(e.get<std::string>());
      }
      return Args::Value(std::move(out));
    }
    case ArgType::Bytes:
    case ArgType::ByteList: {
      if (!v.is_array()) return invalid_type(v, "a sequence");
      std::vector<uint8_t> out;
      out.reserve(v.size());
      for (const auto& e : v) {
        // Each element must be an integer from 0 to 255: 256 is an invalid value and 1.0 an
        // invalid type.
        auto b = read_int<uint8_t>(e, "u8");
        if (!b.ok()) return std::move(b).take_error();
        out.push_back(*b);
      }
      return Args::Value(std::move(out));
    }
    case ArgType::Enum: {
      // A word, or the object form {"word": null} that the records read too.
      const json* word = &v;
      if (v.is_object()) {
        // Also refuses an empty object, for which begin() below would have no member to read.
        if (v.size() != 1) return invalid_value(v, "map with a single key");
        const json& inner = v.begin().value();
        const std::string& k = v.begin().key();
        bool known = false;
        for (const auto& a : p.allowed) known = known || a == k;
        // The word is checked before its value, so an object with an unknown word and a non-null
        // value is reported as an unknown variant.
        if (!known) return err("unknown variant `" + k + "`, expected " + one_of(p.allowed));
        if (!inner.is_null()) return invalid_type(inner, "unit variant");
        return Args::Value(k);
      }
      if (!word->is_string()) return invalid_type(v, one_of(p.allowed));
      const auto& s = word->get_ref<const std::string&>();
      for (const auto& a : p.allowed)
        if (a == s) return Args::Value(s);
      return err("unknown variant `" + s + "`, expected " + one_of(p.allowed));
    }
    case ArgType::Record: {
      if (!p.reader) return err("no reader for record argument " + p.key);
      auto r = p.reader(v);
      if (!r.ok()) return std::move(r).take_error();
      return Args::Value(std::move(r).value());
    }
  }
  return err("unknown argument type");
}

// Returns arguments only when every parameter was read. Optional ones that were not given have no
// entry, and keys in the payload that the row does not list are ignored.
Result<Args> read_args(const CommandRow& row, const json* payload, std::string_view window,
                       std::vector<uint8_t>* read_bytes) {
  Args args;
  for (const Param& p : row.params) {
    switch (p.kind) {
      case ParamKind::App:
      case ParamKind::St: continue;
      case ParamKind::Window:
        if (window.empty()) return err(not_a_window_text(row.name));
        continue;
      case ParamKind::Arg: break;
    }
    // A null payload means the call brought raw bytes instead of JSON. Rows with only app, window
    // or st parameters never get here and still work.
    if (payload == nullptr) return err(invalid_args_text(p.key, row.name, bytes_payload_text(row.name, p.key)));
    // Comes before the member lookup because split_byte_arg() leaves null under the key, which
    // would be refused as a non-array. The buffer is moved out, so it serves one Bytes parameter
    // per call.
    if (p.type == ArgType::Bytes && read_bytes) {
      args.put(p.key, Args::Value(std::move(*read_bytes)));
      continue;
    }
    const json* member = nullptr;
    // A payload that is not an object counts as having no keys: required parameters are reported
    // missing and optional ones skipped.
    if (payload->is_object()) {
      auto it = payload->find(p.key);
      if (it != payload->end()) member = &*it;
    }
    if (member == nullptr) {
      if (p.required) return err(invalid_args_text(p.key, row.name, missing_key_text(row.name, p.key)));
      continue;
    }
    if (member->is_null() && !p.required) continue;
    // Stores the text without an intermediate Value. Anything but a string falls through to
    // convert_arg(), which produces the type error.
    if (p.type == ArgType::SecretText && member->is_string()) {
      args.put_secret(p.key, member->get_ref<const std::string&>());
      continue;
    }
    auto v = convert_arg(*member, p);
    if (!v.ok()) return err(invalid_args_text(p.key, row.name, v.error()));
    args.put(p.key, std::move(v).value());
  }
  return args;
}

}  // namespace tavix::kernel


// Page commands: one row per command {name, kind, parameters, handler}.
// Each module registers its own rows in one function, for example
//
//   void register_vault_commands(kernel::CommandTable& t) {
//     t.add(kernel::sync_command("vault_state", {kernel::app_param()}, vault_state_cmd));
//     t.add(kernel::async_command("vault_unlock",
//         {kernel::app_param(), kernel::arg("password", kernel::ArgType::Text)}, vault_unlock_cmd));
//   }
//
// and make_application() calls the registration functions of the modules
// that exist. The dispatcher reads and checks every argument against the row
// before the handler runs, so a handler sees only well-typed values:
//
//   Result<nlohmann::json> vault_unlock_cmd(const kernel::CallContext& c, const kernel::Args& a) {
//     const std::string& pw = a.at<std::string>("password");
//     ...
//     return nlohmann::json(nullptr);  // the page receives null
//   }
//
// Argument types and what they hold in Args:
//   Text -> std::string        Bool -> bool             U32 -> uint32_t
//   U64 -> uint64_t            I64 -> int64_t           Number -> double
//   TextList -> std::vector<std::string>      ByteList -> std::vector<uint8_t>
//   Enum -> std::string (one of the allowed words)
//   Bytes -> std::vector<uint8_t>, like ByteList, but read by the dispatcher
//            straight from the payload text (byte_arg.h); one per row
//   Record -> whatever the row's RecordReader returns inside its std::any
//   SecretText -> SecretString (secret_arg: a password)
// An optional argument that is absent (or null) is simply not there:
// a.get<T>(key) returns nullptr, a.has(key) false.
//
// Secrets. A row with a secret_arg or a secret_record_arg carries secrets in
// its arguments (vault_unlock's password, vault_save's entry). For such a
// row the dispatcher keeps the payload text in wiping memory, reads it with
// a reader that leaves no copies in freed memory (kernel/secret_payload.h),
// wipes the parsed tree's strings once the arguments are read, and wipes
// the Args' secret texts when the Args go. A handler keeps what it takes
// out of them in SecretString (or wipes its own copies). An answer that
// holds a secret goes through Reply::resolve_secret, from any thread.
//
// Threads: registration happens once before the dispatcher exists; the table
// is read-only afterwards and safe to read from any thread. Sync and
// dispatcher-answered handlers run on the main thread; async handlers run on
// the runtime's worker pool.
#pragma once

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/answer_once.h"
#include "core/result.h"
#include "core/secure.h"

namespace tavix {
class AppState;
struct Paths;
struct UiState;
}
namespace tavix::platform {
class Shell;
class TaskRuntime;
}  // namespace tavix::platform

namespace tavix::kernel {

// Where a command's handler runs.
enum class CommandKind : uint8_t {
  Sync,        // on the main thread, answered before invoke() returns
  Async,       // as a task on the worker pool
  Dispatcher,  // small commands answered inside the dispatcher; run like Sync
};

std::string_view kind_name(CommandKind k);  // "sync", "async", "dispatcher"

class ApplySteps;

// The program as a handler sees it. Every member outlives every call.
struct AppHandle {
  platform::Shell* shell = nullptr;
  AppState* state = nullptr;
  platform::TaskRuntime* runtime = nullptr;
  const Paths* paths = nullptr;        // the program's folders
  const ApplySteps* apply = nullptr;   // the preference apply steps
  UiState* ui = nullptr;               // the program's language and theme
};

// The configuration folder of the program the handle belongs to (aborts
// when the handle has none: a handler that needs files runs in a program).
const std::filesystem::path& config_dir_of(const AppHandle& app);
const std::filesystem::path& local_dir_of(const AppHandle& app);
// The program's language and theme (aborts when the handle has none).
UiState& ui_of(const AppHandle& app);
// The program's apply steps; a table without bodies when the handle has none.
const ApplySteps& steps_of(const AppHandle& app);

struct CallContext {
  AppHandle app;
  std::string command;  // the command's name
  std::string window;   // the calling window's label ("" when the caller is not a whole window)
};

enum class ParamKind : uint8_t { App, Window, St, Arg };
enum class ArgType : uint8_t { Text, Bool, U32, U64, I64, Number, TextList, ByteList, Record, Enum, Bytes, SecretText };

// Reads a record argument by the record's own rules; the error text is what
// the page sees inside the "invalid args" wrapper.
using RecordReader = std::function<Result<std::any>(const nlohmann::json&)>;

struct Param {
  ParamKind kind = ParamKind::Arg;
  std::string key;
  ArgType type = ArgType::Text;
  bool required = true;
  RecordReader reader;               // Record only
  std::vector<std::string> allowed;  // Enum only
  bool secret = false;               // the value is a secret (secret_arg, secret_record_arg)
};

// Special parameters, supplied by the dispatcher and never read from the
// payload. `app` and `st` cannot fail; `window` fails when the caller is not
// a whole window.
Param app_param();
Param window_param();
Param st_param();
// Arguments read from the payload object by key.
Param arg(std::string key, ArgType type);      // required
Param opt_arg(std::string key, ArgType type);  // absent or null: not there
Param record_arg(std::string key, RecordReader reader, bool required = true);
Param enum_arg(std::string key, std::vector<std::string> allowed, bool required = true);
// A required byte array (a picture) read without a JSON tree; see Bytes.
Param bytes_arg(std::string key);
// A required text that is a secret (a password): a SecretString in Args.
Param secret_arg(std::string key);
// A record whose members hold secrets (a vault entry); the reader copies
// what it keeps into wiping memory.
Param secret_record_arg(std::string key, RecordReader reader);

// The arguments of one call, in the row's order. Secret texts are wiped
// when the Args go (their storage too, short texts' inline bytes included).
class Args {
 public:
  using Value = std::variant<std::monostate, std::string, bool, uint32_t, uint64_t, int64_t, double,
                             std::vector<std::string>, std::vector<uint8_t>, std::any, SecretString>;

  Args() = default;
  Args(const Args&) = default;
  Args(Args&&) noexcept = default;
  Args& operator=(const Args&) = default;
  Args& operator=(Args&&) noexcept = default;
  ~Args();

  bool has(std::string_view key) const { return find(key) != nullptr; }

  // The value of key, or nullptr when absent. T must match the row's type.
  template <typename T>
  const T* get(std::string_view key) const {
    const Value* v = find(key);
    if (!v) return nullptr;
    if (const T* p = std::get_if<T>(v)) return p;
    if constexpr (!std::is_same_v<T, std::any>) {
      if (const std::any* a = std::get_if<std::any>(v)) return std::any_cast<T>(a);
    }
    return nullptr;
  }

  // The value of a required argument (a wrong key or type is a programming
  // error and aborts).
  template <typename T>
  const T& at(std::string_view key) const {
    const T* p = get<T>(key);
    if (!p) missing_or_mistyped(key);
    return *p;
  }

  // Optional value copied out.
  template <typename T>
  std::optional<T> opt(std::string_view key) const {
    const T* p = get<T>(key);
    return p ? std::optional<T>(*p) : std::nullopt;
  }

  void put(std::string key, Value v) { items_.emplace_back(std::move(key), std::move(v)); }
  // A secret text copied straight into its place (no temporary holds it).
  void put_secret(std::string key, std::string_view text);
  size_t size() const { return items_.size(); }

 private:
  const Value* find(std::string_view key) const {
    for (const auto& [k, v] : items_)
      if (k == key) return &v;
    return nullptr;
  }
  [[noreturn]] static void missing_or_mistyped(std::string_view key);

  std::vector<std::pair<std::string, Value>, SecureAllocator<std::pair<std::string, Value>>> items_;
};

// Answers one page call exactly once. Copies share the answer: the first
// resolve/reject wins, later ones are dropped with a log line, and when the
// last copy goes away unanswered the call is rejected with
// "command {name} ended without an answer".
// What one answer carries: plain JSON text, or (secret) compact JSON text in
// wiping memory.
struct ReplyText {
  bool ok = true;
  std::string json;
  SecretString secret;
  bool is_secret = false;

  static ReplyText plain(bool ok, std::string json) {
    ReplyText t;
    t.ok = ok;
    t.json = std::move(json);
    return t;
  }
};

class Reply {
 public:
  using Sink = std::function<void(bool ok, std::string json)>;
  using SecretSink = std::function<void(SecretString json)>;

  Reply() = default;
  Reply(std::string command, Sink sink, SecretSink secret_sink = {});

  void resolve(const nlohmann::json& value) const;  // compact JSON text
  // Resolves with compact JSON text that holds a secret, kept in wiping
  // memory on its way (never through a JSON value).
  void resolve_secret(SecretString compact_json) const;
  void reject(std::string_view text) const;         // a JSON string holding the text
  void answer(const Result<nlohmann::json>& r) const;
  bool answered() const;
  explicit operator bool() const { return static_cast<bool>(answer_); }

 private:
  void send(bool ok, std::string json) const;
  AnswerOnce<ReplyText> answer_;
};

// A result already written as compact JSON text, answered as it stands.
// Records answer this way so their members keep declaration order (a plain
// nlohmann::json object lists them in byte order):
//   return kernel::json_text(write_compact(prefs));
// It is carried as a JSON binary value with a private subtype; JSON text
// never holds binary values, so nothing else is mistaken for it.
inline constexpr uint8_t kJsonTextSubtype = 0x7a;
nlohmann::json json_text(std::string compact_text);
// The text of a json_text() value; nothing for any other value.
std::optional<std::string> as_json_text(const nlohmann::json& value);

// The answer of a handler whose work only succeeds or fails: null, or the error.
Result<nlohmann::json> null_or(const Status& s);

// Ordinary handler: returns the result (JSON null for nothing) or an error text.
using Handler = std::function<Result<nlohmann::json>(const CallContext&, const Args&)>;
// Async handler that answers later, e.g. after a job on the blocking pool:
//   c.app.runtime->run_blocking<Result<json>>(job, [reply](Result<json> r) { reply.answer(r); });
using DeferredHandler = std::function<void(CallContext, Args, Reply)>;

struct CommandRow {
  std::string name;
  CommandKind kind = CommandKind::Sync;
  std::vector<Param> params;
  Handler handler;
  DeferredHandler deferred;  // async rows and sync_reply_command rows, instead of handler
};

// True when a parameter of the row is a secret: its payload is read and
// dropped in wiping memory (see "Secrets" above).
bool carries_secrets(const CommandRow& row);

CommandRow sync_command(std::string name, std::vector<Param> params, Handler h);
CommandRow async_command(std::string name, std::vector<Param> params, Handler h);
CommandRow deferred_async_command(std::string name, std::vector<Param> params, DeferredHandler h);
// A sync row whose handler answers through its Reply before it returns: for
// an answer that must not pass through a JSON value (resolve_secret).
CommandRow sync_reply_command(std::string name, std::vector<Param> params, DeferredHandler h);
CommandRow dispatcher_command(std::string name, std::vector<Param> params, Handler h);
// A dispatcher row that answers through its Reply before it returns (a
// generated password, through resolve_secret).
CommandRow dispatcher_reply_command(std::string name, std::vector<Param> params, DeferredHandler h);

// The command table. Rows are added during start-up; freeze() builds the
// exact-match index, after which find() allocates nothing and takes no lock.
class CommandTable {
 public:
  // PageCommands: only the names and kinds of kernel/command_names.h (the
  // program's table). Any: whatever a test of the table's mechanics adds.
  enum class Names : uint8_t { PageCommands, Any };
  explicit CommandTable(Names names = Names::PageCommands);
  ~CommandTable();
  CommandTable(CommandTable&&) noexcept;
  CommandTable& operator=(CommandTable&&) noexcept;

  // A second row of the same name, or (PageCommands) a name or kind outside
  // the list, is a programming error and aborts.
  void add(CommandRow row);
  void freeze();
  bool frozen() const;

  // Exact byte match on the name; nullptr when there is no such row.
  const CommandRow* find(std::string_view name) const noexcept;
  const std::vector<CommandRow>& rows() const { return rows_; }
  size_t size() const { return rows_.size(); }

 private:
  Names names_ = Names::PageCommands;
  std::vector<CommandRow> rows_;
  std::vector<uint32_t> slots_;  // open addressing: row index + 1, 0 = empty
  uint64_t mask_ = 0;
};

// Texts of the dispatcher. (The bridge answers a name no command has with
// "Command {name} not found": platform/gtk/bridge_text.h.)
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view why);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string not_a_window_text(std::string_view command);
std::string unanswered_text(std::string_view command);

// Reads the row's parameters from a call. payload is the parsed argument
// value, or nullptr for a raw byte body. On failure: the text the page sees.
// `read_bytes`: the row's Bytes argument, already read from the payload
// text by the dispatcher (its member in `payload` is then ignored).
Result<Args> read_args(const CommandRow& row, const nlohmann::json* payload, std::string_view window,
                       std::vector<uint8_t>* read_bytes = nullptr);

// The JSON reader's description of a value that does not convert: e.g.
// "invalid type: string \"true\", expected a boolean".
Result<Args::Value> convert_arg(const nlohmann::json& v, const Param& p);

}  // namespace tavix::kernel

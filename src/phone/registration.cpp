/*
 * Keeps a server informed of the listener's address by running curl from a background loop. Each
 * started() retires the previous loop and launches another, which reads its inputs afresh, builds
 * the request with the helpers here and posts when the pair of server and host differs from the
 * last accepted one or a refresh is due. The loops hold the dependencies through a shared pointer,
 * while the mutex covers just the list of threads, so a request in progress never holds it.
 */
#include "phone/registration.h"

#include <openssl/evp.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "i18n/i18n.h"
#include "records/prefs.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::phone {
namespace {

constexpr std::size_t kAnswerLimit = 1 << 20;  // the answer is not read; curl prints it to the pipe
constexpr std::chrono::seconds kRunnerDeadline{30};  // behind curl's own ten seconds

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The log templates keep the "{}" places of their text; each is filled in order.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values) {
  std::string out;
  auto v = values.begin();
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    // Only the template is scanned, so a "{}" inside an inserted value stays as it is. Once the
    // values run out, further "{}" pairs are copied literally.
    if (tmpl.compare(i, 2, "{}") == 0 && v != values.end()) {
      out += *v++;
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

PostRunner real_runner() {
  return [](const std::vector<std::string>& args, std::string_view body) {
    return run_captured_input(std::string(kCurlPath), args, body, kAnswerLimit, kRunnerDeadline);
  };
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A failed digest gives an empty string instead of a partial one.
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: byte 0x3a gives 3, then 10, so "3a".
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

std::string registration_server(std::string_view s, std::string_view product_site) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  // Compared after trimming, so a stored value with outer spaces or trailing slashes is still
  // recognised. The replacement is returned as given, without trimming.
  if (s == kProductSiteUrl) return std::string(product_site);
  return std::string(s);
}

std::string registration_body(std::string_view host, std::string_view key, std::string_view name,
                              std::uint16_t port, std::string_view version) {
  nlohmann::ordered_json body;
  body["host"] = std::string(host);
  body["key"] = std::string(key);
  body["name"] = std::string(name);
  body["port"] = port;
  body["version"] = std::string(version);
  // Bytes that are not valid UTF-8, for instance in the computer's name, become the replacement
  // character; the default handler would throw here.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> registration_args(std::string_view server) {
  // "--fail" turns an HTTP error status into a non-zero exit code, which the caller relies on.
  // "-S" keeps error text on stderr despite "-s", and "@-" takes the body from standard input.
  return {"-s", "-S", "--fail", "--connect-timeout", "5", "--max-time", "10", "-X", "POST",
          "-H", "Content-Type: application/json", "--data-binary", "@-", std::string(server) + "/api/device/address"};
}

Status phone_register_address(const PostRunner& run, std::string_view server, std::string_view key,
                              std::string_view host, std::uint16_t port, std::string_view name,
                              std::string_view version) {
  ChildRun r = run(registration_args(server), registration_body(host, key, name, port, version));
  if (!r.started) return err(tr_fmt("无法运行 curl：{e}", {{"e", r.start_error}}));
  if (!r.write_error.empty()) return err(tr_fmt("无法写入请求：{e}", {{"e", r.write_error}}));
  if (r.exit_code != 0) {
    std::string note(text::trim(text::utf8_lossy(r.err)));
    return err(tr_fmt("请求失败（curl {code}）{note}", {{"code", std::to_string(r.exit_code)}, {"note", note}}));
  }
  return {};
}

struct Registration::Shared {
  RegistrationDeps deps;
  Clock* clock;
  // The clock is taken from the member, since d has already been moved from; this needs deps to
  // stay declared before clock.
  explicit Shared(RegistrationDeps d) : deps(std::move(d)), clock(deps.clock ? deps.clock : &real_clock()) {
    if (!deps.run) deps.run = real_runner();
  }

  // One listener's loop: passes 30 s apart until the stop or phone access off.
  void loop(const platform::StopToken& stop, std::uint16_t port, const std::string& token) {
    // Key and name are fixed for the loop's lifetime, so a renamed computer is reported only after
    // another listener start.
    const std::string key = sha256_hex(token);
    const std::string name = deps.computer_name ? deps.computer_name() : std::string();
    bool registered = false;
    std::string last_server, last_host;
    Clock::time_point next_due = clock->now();
    while (!stop.stop_requested()) {
      RegistrationInputs in = deps.read ? deps.read() : RegistrationInputs{};
      // This ends the loop for good; switching access back on needs another started().
      if (!in.enabled) return;
      std::string server = registration_server(in.server_url, deps.product_site);
      if (!server.empty() && !in.host.empty()) {
        // The comparison is with the last pair that was accepted. A failed new address therefore
        // stays "changed" and is retried after 30 s, while a failed refresh of an unchanged pair
        // waits the full 300 s.
        bool changed = !registered || server != last_server || in.host != last_host;
        if (changed || clock->now() >= next_due) {
          Status st = phone_register_address(deps.run, server, key, in.host, port, name, deps.version);
          if (st.ok()) {
            // Successful refreshes stay silent, so the log gains a line only for a new pair.
            if (changed)
              log_raw(fill("[phone] 已登记局域网地址 {}:{} -> {}", {in.host, std::to_string(port), server}));
            registered = true;
            last_server = server;
            last_host = in.host;
          } else {
            log_raw(fill("[phone] 登记局域网地址失败：{}", {st.error()}));
          }
          next_due = clock->now() + kRegistrationRefresh;
        }
      }
      // The wait in slices, so a stop ends an idle loop within one.
      Clock::time_point until = clock->now() + kRegistrationPass;
      while (!stop.stop_requested() && clock->now() < until) clock->sleep_for(kRegistrationSlice);
    }
  }
};

Registration::Registration(RegistrationDeps deps) : shared_(std::make_shared<Shared>(std::move(deps))) {}

Registration::~Registration() { stop(); }

void Registration::started(std::uint16_t port, std::string token) {
  std::lock_guard lk(mu_);
  // Loops of earlier listeners that have ended are let go; one still in a
  // request finishes it under the old key and ends at its next check.
  std::erase_if(loops_, [](const std::unique_ptr<platform::LoopThread>& t) { return !t->running(); });
  // Older loops still in the list were already asked to stop when their successors started, so the
  // newest is enough.
  if (!loops_.empty()) loops_.back()->request_stop();
  auto thread = std::make_unique<platform::LoopThread>();
  std::shared_ptr<Shared> shared = shared_;
  // The thread captures the shared state and its own token, not this object, so it needs neither
  // the mutex nor the list.
  Status st = thread->start("phone-register", [shared, port, token = std::move(token)](const platform::StopToken& s) {
    shared->loop(s, port, token);
  });
  if (!st.ok()) {
    log_raw(fill("[phone] 登记局域网地址失败：{}", {st.error()}));
    return;
  }
  loops_.push_back(std::move(thread));
}

void Registration::stopped() {
  std::lock_guard lk(mu_);
  // The entries stay in the list until a later started() drops the finished ones or stop() takes
  // them all.
  for (auto& t : loops_) t->request_stop();
}

bool Registration::active() {
  std::lock_guard lk(mu_);
  return std::any_of(loops_.begin(), loops_.end(), [](const auto& t) { return t->running(); });
}

void Registration::stop() {
  std::vector<std::unique_ptr<platform::LoopThread>> loops;
  {
    std::lock_guard lk(mu_);
    // Taking the list out lets the joins run without the mutex, so the other methods are not held
    // up. A second call, such as the destructor's after an explicit stop(), finds nothing to do.
    loops.swap(loops_);
  }
  // All loops are asked before the first join, so they wind down together; the one deadline bounds
  // the waits as a whole instead of being granted to each loop.
  for (auto& t : loops) t->request_stop();
  auto deadline = std::chrono::steady_clock::now() + platform::LoopThread::kDestroyWait;
  for (auto& t : loops) (void)t->stop_and_join(deadline);
}

}  // namespace tavix::phone

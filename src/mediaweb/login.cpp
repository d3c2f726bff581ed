#include "mediaweb/login.h"

#include "i18n/i18n.h"

namespace tavix::mediaweb {
namespace {

http::HttpResponse refused() { return redirect_response("/login?e=1"); }

}  // namespace

http::HttpResponse media_login(const RouteDeps& d, const http::HttpRequest& req, const StoredAuth& auth,
                               const std::string& peer) {
  const auto deadline = std::chrono::steady_clock::now() + kMaxLoginWait;
  LoginThrottle& brake = *d.throttle;
  if (brake.wait_left(peer, d.clock->now()).count() > 0) return refused();

  LoginThrottle::Turn turn(brake, peer, deadline);
  if (!turn.held()) return refused();
  const Clock::time_point now = d.clock->now();
  if (brake.wait_left(peer, now).count() > 0) return refused();

  DerivationPool::Check check;
  check.record = auth;
  check.password = form_password(req.body);
  check.rank = brake.failures(peer, now);
  // A server stopped since this one started (the store emptied) can add no
  // session from this check: its queued logins are refused unchecked.
  check.still_wanted = [sessions = d.sessions, generation = d.session_generation] {
    return sessions->generation() == generation;
  };
  switch (brake.derivations().check(std::move(check), deadline)) {
    case DerivationPool::Verdict::kUnchecked:
      return refused();
    case DerivationPool::Verdict::kMatch: {
      std::optional<std::string> token = new_session_token();
      if (!token) return http::json_error(500, tr("派生密码失败"));  // no random bytes for a token
      // The password was right for a record that has been replaced or
      // cleared while this login waited: it is no longer the password.
      if (!d.sessions->add(*token, d.session_generation)) return refused();
      brake.succeeded(peer);
      return redirect_response("/", {{"Set-Cookie", login_cookie(*token)}});
    }
    case DerivationPool::Verdict::kNoMatch:
      break;
  }
  brake.failed(peer, d.clock->now() + kFailurePause);
  turn.release();
  d.clock->sleep_for(kFailurePause);
  return refused();
}

}  // namespace tavix::mediaweb

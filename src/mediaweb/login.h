// The media web login, POST /login: the form's password checked against
// the login record its server started with, under the login brake
// (throttle.h), and the answers: 303 to "/" with the session cookie on
// success, 303 to "/login?e=1" without a cookie otherwise.
//
// A login, in order:
//   1. an address inside its wait is refused at once: no check, no pause;
//   2. it waits for its address's turn (a login before it from the same
//      address is being checked), outside the pool's queue, and looks at
//      the wait again, which that login may have started;
//   3. the password is checked on the brake's derivation pool, ranked by
//      the address's recent failures;
//   4. a match adds a session, unless the session store was emptied since
//      the server started (a new password or none: the record checked is
//      no longer the password), and forgets the address's failures;
//   5. a wrong password counts a failure, gives the turn back and only then
//      pauses kFailurePause before answering, so the pause holds neither a
//      derivation nor the address's turn.
// A login that cannot be checked within kMaxLoginWait of its arrival (the
// pool busy that long, its server stopped meanwhile) is refused like a wrong
// password, without the pause and without counting a failure.
//
// Owns nothing: the sessions and the brake are the server's (RouteDeps).
//
// Threads: media_login() runs on a connection's handler thread, many at
// once. It blocks that thread for the address's turn, the check (on a pool
// worker) and the pause, each bounded; it never derives on it, so a handler
// thread holds no derivation memory.
#pragma once

#include <chrono>
#include <string>

#include "http/message.h"
#include "mediaweb/auth.h"
#include "mediaweb/router.h"

namespace tavix::mediaweb {

inline constexpr std::chrono::seconds kMaxLoginWait{10};

http::HttpResponse media_login(const RouteDeps& d, const http::HttpRequest& req, const StoredAuth& auth,
                               const std::string& peer);

}  // namespace tavix::mediaweb

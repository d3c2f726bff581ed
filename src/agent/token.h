// The agent API's bearer token: made fresh at every start by the one token
// maker of the program's servers (http/secret.h), 32 random bytes as 64
// lower-case hexadecimal digits.
// Safe from any thread.
#pragma once

#include "http/secret.h"

namespace tavix::agent {

using http::kTokenBytes;
using http::new_token;
using http::TokenBytes;

}  // namespace tavix::agent

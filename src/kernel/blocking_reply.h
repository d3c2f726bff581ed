// The one shape of a page command whose work may block (a child process, a
// key derivation, a service start, a clipboard owner): the work runs on the
// runtime's blocking pool and its result answers the page from the worker
// pool, so no worker is held while it waits.
//
// Threads: safe from any thread. The reply answers exactly once: with the
// work's result, with the refusal below when the pool does not take the job
// (the program is ending, or the handle has no runtime), or, should the job
// be dropped unrun, with the reply's own "dropped" error.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "kernel/commands.h"

namespace tavix::kernel {

// Runs work on the blocking pool, then answers the reply with its result;
// when the pool refuses the job, rejects it with "the program is ending"
// (through the translation).
// Work that may throw catches its own exceptions: a throw ends the program,
// as on any pool thread.
void answer_from_blocking(const CallContext& c, const Reply& reply, std::function<Result<nlohmann::json>()> work);

}  // namespace tavix::kernel

// Writing one response to a stream: a small answer in one write, a larger one
// as the head and then the body (from memory or straight from a file).
#pragma once

#include <string_view>

#include "core/result.h"
#include "http/message.h"
#include "http/stream.h"

namespace tavix::http {

// Writes all of `bytes`; an interrupted write is repeated, a write that
// accepts nothing is an error. Returns the first error's text.
Status write_all(Stream& stream, std::string_view bytes);

// Bodies up to this size are written together with the head.
inline constexpr size_t kCoalesceBytes = 16384;

Status write_response(Stream& stream, const HttpResponse& response);

}  // namespace tavix::http

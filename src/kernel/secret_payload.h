// Reading the arguments of a command that carries secrets (a master
// password, a vault entry) without leaving copies of them in freed memory.
//
// The ordinary reader runs nlohmann's lexer, whose token buffers grow by
// reallocation and are freed as they stand: every string of the payload,
// and the raw text of the last long token, stays behind in the heap. This
// reader builds the same generic tree (a repeated key keeps its last value,
// numbers typed as nlohmann types them, the same nesting limit) but unescapes
// each string in wiping memory sized once from its raw length and gives the
// tree's string exactly that size, so no buffer outgrows itself. The caller
// wipes the tree's strings with wipe_json_strings() before the tree goes.
//
// Pure; any thread.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavix::kernel {

// Reads text into out (which must be null on entry); false when the text is
// not one JSON value or nests past the limit, with out wiped and left null.
bool parse_secret_payload(std::string_view text, nlohmann::json& out);

// Overwrites every string of the tree, member names included, with zeros
// (each whole allocated buffer) and leaves the tree null.
void wipe_json_strings(nlohmann::json& tree);

}  // namespace tavix::kernel

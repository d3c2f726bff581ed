// Recognising the text of a stored image entry: the entry's bitmap read
// from its file, checked and converted, handed to the engine in the
// languages of the user's locale, and the text tidied (CRLF as LF, white
// space cut from the end only). Every failure is a text for the page.
//
// Threads: any thread; the caller runs it on the blocking pool. It reads
// one file and keeps nothing between calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "ocr/engine.h"

namespace tavix::clipboard {
class EntryFiles;
}

namespace tavix::ocr {

// "chi_sim+eng" for a Chinese user, "eng" otherwise, keeping those
// installed; none when none of them is.
std::optional<std::string> ocr_languages(bool chinese, const std::vector<std::string>& installed);

Result<std::string> recognize_clip_image(const clipboard::EntryFiles& files, std::string_view id, OcrEngine& engine,
                                         bool chinese);

// CRLF as LF, trailing Unicode white space (U+3000 and U+00A0 among it)
// removed; leading white space stays.
std::string tidy_ocr_text(std::string_view text);

}  // namespace tavix::ocr

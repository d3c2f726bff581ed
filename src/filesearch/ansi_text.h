// Text in the system's legacy code page: what the file preview falls back
// to for bytes that are not UTF-8 (and the notes and the phone for files
// written by programs that still write their locale's code page).
//
// The code page is the codeset the locale names when that is not UTF-8
// ("zh_CN.GB18030" reads GB18030); a UTF-8 locale, or one that names no
// codeset, reads the legacy code page of its language, as the same user's
// older programs would have written it: zh_CN and zh_SG 936, zh_TW and zh_HK
// 950, ja 932, ko 949, everything else 1252.
//
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace tavix::filesearch {

// The glibc converter name ("CP936", "CP1252", "GB18030", …) for the locale
// the first non-empty of LC_ALL, LC_CTYPE and LANG names (their values as
// given; an absent one is empty).
std::string ansi_codeset(std::string_view lc_all, std::string_view lc_ctype, std::string_view lang);

// The bytes decoded from `codeset` into UTF-8. A byte sequence the code page
// does not define becomes U+FFFD and decoding goes on after its first byte.
// A codeset the converter does not know reads as UTF-8, invalid sequences
// as U+FFFD. `cut`: the bytes are the start of a longer text, so a sequence
// they end in the middle of is the cut character's first half and is
// dropped, not replaced.
std::string decode_ansi_text(std::string_view bytes, std::string_view codeset, bool cut = false);

}  // namespace tavix::filesearch

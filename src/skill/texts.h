// The skill's carried texts, compiled in from resources/skill/, and the
// fingerprint over them.
//
// Threads: every function is safe from any thread; skill_sha() computes
// its value once per process.
#pragma once

#include <string>
#include <string_view>

namespace tavix::skill {

std::string_view skill_md_text();
std::string_view dock_py_text();
// The launcher "dock.cmd" (a POSIX sh script) with LF line ends: a CR LF
// pair in the carried text becomes LF.
std::string skill_launcher_text();

// 16 lower-case hex digits: FNV-1a 64 over SKILL.md, 0, dock.py, 0, the
// launcher text, 0.
const std::string& skill_sha();
// The same hash over any three texts (the fingerprint's one formula).
std::string fingerprint_of(std::string_view skill_md, std::string_view dock_py, std::string_view launcher);

}  // namespace tavix::skill

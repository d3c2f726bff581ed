// Helpers for the record tests: expect a reading to fail with a text that
// holds every given piece.
#pragma once

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "json/strict.h"
#include "support/source_paths.h"

namespace tavix::testing {

template <class T>
::testing::AssertionResult FailsWith(const Result<T>& r, std::initializer_list<std::string_view> pieces) {
  if (r.ok()) return ::testing::AssertionFailure() << "read succeeded";
  for (auto p : pieces) {
    if (r.error().find(p) == std::string::npos)
      return ::testing::AssertionFailure() << "error \"" << r.error() << "\" lacks \"" << p << "\"";
  }
  return ::testing::AssertionSuccess();
}

// A generic value printed in the compact layout the record writers use for a
// value they keep whole.
inline std::string compact_text(const nlohmann::json& v) {
  std::string out;
  tavix::json::append_value(out, v, -1);
  return out;
}

inline std::string fixture(const std::string& name) {
  std::ifstream in(tavix::testing::fixtures_dir() + "/records/" + name, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace tavix::testing

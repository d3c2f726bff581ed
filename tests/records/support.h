// Helpers for the record tests: expect a reading to fail with a text that
// holds every given piece.
#pragma once

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/result.h"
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

inline std::string fixture(const std::string& name) {
  std::ifstream in(tavix::testing::fixtures_dir() + "/records/" + name, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace tavix::testing

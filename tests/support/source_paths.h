// Where the source tree is, for tests that read its files (fixtures, the
// pages' dictionaries, helper scripts). The paths live in one source the
// build generates, so that no other test object carries an absolute path.
#pragma once

#include <string>

namespace tavix::testing {

// The source folder, absolute, without a trailing slash.
const std::string& source_dir();
// Its tests/fixtures folder.
const std::string& fixtures_dir();

}  // namespace tavix::testing

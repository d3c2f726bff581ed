// The vault's names for the wiping memory types of core/secure.h: entry
// texts, keys, salts and vault plaintexts use them.
#pragma once

#include "core/secure.h"

namespace tavix::vault {

using tavix::plain;
using tavix::secret;
using tavix::SecretBytes;
using tavix::SecretString;
using tavix::secure_zero;
using tavix::SecureAllocator;
using tavix::view;
using tavix::wipe;

}  // namespace tavix::vault

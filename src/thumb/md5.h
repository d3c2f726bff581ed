// MD5 as 32 lower-case hexadecimal digits: the desktop's thumbnail cache
// names its files by the MD5 of the source's URI. Not used for anything
// that needs a secure hash. Pure function, any thread.
#pragma once

#include <string>
#include <string_view>

namespace tavix::thumb {

std::string md5_hex(std::string_view bytes);

}  // namespace tavix::thumb

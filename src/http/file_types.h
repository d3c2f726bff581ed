// The content type of a local file, chosen by its name's extension alone,
// and whether a page shows that type whole. Pure, any thread.
#pragma once

#include <string_view>

namespace tavix::http {

// By the extension of the last component of `path` (ASCII case ignored);
// "application/octet-stream" when it has none or it is not listed.
std::string_view content_type_for(std::string_view path);

// A picture a page can show in an image element (JPEG, PNG, GIF, WebP, BMP,
// AVIF, SVG, icons): asked for without a range, it is sent whole, as the
// element never asks for the rest. The pictures no page shows (TIFF, HEIC,
// Photoshop, camera raw, TGA) are not.
bool shown_by_pages(std::string_view type);

}  // namespace tavix::http

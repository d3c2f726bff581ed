// The content type of a local file, chosen by its name's extension alone,
// and what that type asks of an answer: whether a page shows it whole, and
// whether it can carry a script. Pure, any thread.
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

// A type a browser runs scripts in when it is opened as a page: SVG, HTML,
// XHTML and XML. A raw file answer of such a type carries
// kScriptSandbox, so a file opened directly runs no script in the server's
// origin; an image element showing an SVG is not affected.
bool carries_script(std::string_view type);
inline constexpr std::string_view kScriptSandbox = "sandbox";

}  // namespace tavix::http

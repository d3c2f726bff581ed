/*
 * Maps a file name to a content type through one fixed table, and answers two questions about such
 * a type. The types returned are views of string literals, so callers may keep them without
 * copying. The two predicates work on the type text alone and are independent: SVG is in both
 * lists, so it is both shown whole and treated as able to carry a script.
 */
#include "http/file_types.h"

#include "text/ascii.h"
#include "text/file_name.h"

namespace tavix::http {
namespace {

struct TypeRow {
  std::string_view ext;
  std::string_view type;
};

// Extensions are written without a dot. The scan takes the first match, so each should appear
// once. A new picture type that pages can show must also be added to shown_by_pages, with the same
// spelling.
constexpr TypeRow kTypes[] = {
    {"png", "image/png"},
    {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"jfif", "image/jpeg"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"avif", "image/avif"},
    {"svg", "image/svg+xml"},
    {"tif", "image/tiff"}, {"tiff", "image/tiff"},
    {"heic", "image/heic"}, {"heif", "image/heic"},
    {"psd", "image/vnd.adobe.photoshop"},
    {"raw", "image/x-dcraw"}, {"cr2", "image/x-dcraw"}, {"nef", "image/x-dcraw"},
    {"arw", "image/x-dcraw"}, {"dng", "image/x-dcraw"},
    {"tga", "image/x-tga"},
    {"mp4", "video/mp4"}, {"m4v", "video/mp4"},
    {"webm", "video/webm"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"avi", "video/x-msvideo"},
    {"wmv", "video/x-ms-wmv"}, {"asf", "video/x-ms-wmv"},
    {"flv", "video/x-flv"},
    {"f4v", "video/x-f4v"},
    {"mpg", "video/mpeg"}, {"mpe", "video/mpeg"}, {"mpeg", "video/mpeg"},
    {"ts", "video/mp2t"}, {"m2ts", "video/mp2t"},
    {"3gp", "video/3gpp"},
    {"ogv", "video/ogg"},
    {"vob", "video/dvd"},
    {"rm", "application/vnd.rn-realmedia"}, {"rmvb", "application/vnd.rn-realmedia"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"flac", "audio/flac"},
    {"m4a", "audio/mp4"}, {"aac", "audio/mp4"},
    {"ogg", "audio/ogg"}, {"oga", "audio/ogg"}, {"opus", "audio/ogg"},
    {"wma", "audio/x-ms-wma"},
    {"aif", "audio/aiff"}, {"aiff", "audio/aiff"},
    {"ape", "audio/x-ape"},
    {"wv", "audio/x-wavpack"},
    {"mid", "audio/midi"}, {"midi", "audio/midi"},
    {"amr", "audio/amr"},
    {"pdf", "application/pdf"},
};

}  // namespace

std::string_view content_type_for(std::string_view path) {
  // Only the last component counts, so a dot in a folder name, as in "/a.png/readme", is not taken
  // for the extension.
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string_view ext = text::file_extension(name);
  for (const auto& row : kTypes)
    if (text::iequals_ascii(ext, row.ext)) return row.type;
  return "application/octet-stream";
}

// The comparison is exact, including case, which suits the table's own lower-case strings without
// parameters.
bool shown_by_pages(std::string_view type) {
  for (std::string_view t : {"image/jpeg", "image/png", "image/gif", "image/webp", "image/bmp", "image/avif",
                             "image/svg+xml", "image/x-icon"})
    if (type == t) return true;
  return false;
}

bool carries_script(std::string_view type) {
  // A parameter (";charset=…") does not change what the browser does with it.
  type = type.substr(0, type.find(';'));
  // Of the types in the table above, only SVG matches; the others matter for types that come from
  // elsewhere.
  for (std::string_view t : {"image/svg+xml", "text/html", "application/xhtml+xml", "text/xml", "application/xml"})
    if (text::iequals_ascii(type, t)) return true;
  return false;
}

}  // namespace tavix::http

/*
 * Describes the file search's records to the JSON codecs, supplies the fixed category tabs, and
 * decides how the bytes of a previewed file become text. The Schema specialisations come before
 * the codec lines, since a template must be specialised before its first instantiation.
 * FileSearchResult nests FileHit, so a change to the hit's keys changes the search answer too.
 */
#include "records/files.h"

#include "records/schema.h"
#include "text/utf8.h"

namespace tavix {

namespace rec {

template <>
struct Schema<FileHit> {
  static constexpr std::string_view name = "FileHit";
  static constexpr auto fields = std::make_tuple(
      field("name", &FileHit::name), field("dir", &FileHit::dir), field("path", &FileHit::path),
      field("ext", &FileHit::ext), field("kind", &FileHit::kind), field("size", &FileHit::size),
      field("modified", &FileHit::modified), field("isDir", &FileHit::isDir),
      field("missing", &FileHit::missing));
  static FileHit base() { return {}; }
};

template <>
struct Schema<FileSearchResult> {
  static constexpr std::string_view name = "FileSearchResult";
  static constexpr auto fields = std::make_tuple(field("hits", &FileSearchResult::hits),
                                                 field("total", &FileSearchResult::total),
                                                 field("truncated", &FileSearchResult::truncated));
  static FileSearchResult base() { return {}; }
};

template <>
struct Schema<TextPreview> {
  static constexpr std::string_view name = "TextPreview";
  static constexpr auto fields = std::make_tuple(
      field("text", &TextPreview::text), field("truncated", &TextPreview::truncated),
      field("binary", &TextPreview::binary), field("size", &TextPreview::size));
  static TextPreview base() { return {}; }
};

template <>
struct Schema<FileCategory> {
  static constexpr std::string_view name = "FileCategory";
  static constexpr auto fields =
      std::make_tuple(field("id", &FileCategory::id), field("label", &FileCategory::label));
  static FileCategory base() { return {}; }
};

}  // namespace rec

std::vector<FileCategory> file_categories() {
  return {{"all", "全部"},  {"text", "文本"},    {"image", "图片"}, {"video", "视频"},
          {"audio", "音频"}, {"doc", "文档"},    {"archive", "压缩包"}, {"app", "程序"},
          {"other", "其他"}, {"fav", "收藏"}};
}

// Tries UTF-8 first and falls back to the caller's decoder. With truncated set, the bytes 61 E4 BD
// lose the unfinished E4 BD and give "a"; with it clear, the same bytes fail the check and go to
// the decoder whole.
std::string preview_text_from_bytes(std::string_view bytes, bool truncated,
                                    const std::function<std::string(std::string_view)>& legacy) {
  std::string_view kept = truncated ? text::utf8_drop_cut_tail(bytes) : bytes;
  if (text::utf8_valid(kept)) return std::string(kept);
  // The decoder gets all the bytes, not the shortened view, because a tail that looks cut in UTF-8
  // may be complete characters in another encoding. Calling an empty std::function throws, so
  // without a decoder the result is an empty string.
  return legacy ? legacy(bytes) : std::string();
}

TAVIX_RECORD_CODECS(FileHit)
TAVIX_RECORD_CODECS(std::vector<FileHit>)
TAVIX_RECORD_CODECS(FileSearchResult)
TAVIX_RECORD_CODECS(TextPreview)
TAVIX_RECORD_CODECS(FileCategory)
TAVIX_RECORD_CODECS(std::vector<FileCategory>)

}  // namespace tavix

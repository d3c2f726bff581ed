/*
 * Turns a stored image entry into text. The bitmap is read from disk, stripped of its file header,
 * parsed and converted to BGRA, then passed to a session opened for the chosen languages. Each
 * failing step returns early with its own message, so the session only gets a picture whose size
 * is non-zero and within the engine's limit.
 */
#include "ocr/recognize.h"

#include <algorithm>

#include "clipboard/dib.h"
#include "clipboard/entry_files.h"
#include "core/fileio.h"
#include "i18n/i18n.h"
#include "records/clip.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::ocr {
namespace {

bool has(const std::vector<std::string>& v, std::string_view s) { return std::find(v.begin(), v.end(), s) != v.end(); }

Error with_e(std::string_view zh, const std::string& e) { return err(tr_fmt(zh, {{"e", e}})); }

constexpr std::string_view kNoLanguage =
    "这台机器没有可用的 OCR 语言包（Windows 设置 → 时间和语言 → 语言里加一个）〔{e}〕";

}  // namespace

std::optional<std::string> ocr_languages(bool chinese, const std::vector<std::string>& installed) {
  std::string out;
  for (std::string_view l : chinese ? std::vector<std::string_view>{"chi_sim", "eng"} : std::vector<std::string_view>{"eng"}) {
    // The list's order is the order in the result: a Chinese user with both installed gets
    // "chi_sim+eng", with only eng present just "eng".
    if (!has(installed, l)) continue;
    if (!out.empty()) out += '+';
    out += l;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string tidy_ocr_text(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR inside the text stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    s += text[i];
  }
  s = text::utf8_lossy(s);
  // Cut white space from the end, one whole character at a time.
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    text::Utf8Step st = text::utf8_decode_at(s, i);
    i += st.len;
    // Inner spaces survive because end moves past each character that is not white space: for "a b
    // " it stops at 3, and for blank text it stays 0, which gives an empty result.
    if (!text::is_white_space(st.cp)) end = i;
  }
  s.resize(end);
  return s;
}

Result<std::string> recognize_clip_image(const clipboard::EntryFiles& files, std::string_view id, OcrEngine& engine,
                                         bool chinese) {
  auto path = files.image_path(id, false);
  if (!path) return err(tr("找不到配置目录"));
  FileRead r = read_file(*path);
  if (r.status != ReadStatus::Ok) return err(tr("图片已经不在磁盘上了"));
  // Checked before the cut below, since substr throws when its start lies past the end of the
  // string.
  if (r.bytes.size() < clipboard::kBmpFileHeaderBytes) return err(tr("图片文件已损坏"));
  std::string_view dib = std::string_view(r.bytes).substr(clipboard::kBmpFileHeaderBytes);
  auto info = clipboard::parse_dib(dib);
  if (!info) return err(tr("这个图片格式不能识别"));
  auto bgra = clipboard::dib_to_bgra(dib, *info);
  if (!bgra) return err(tr("这个图片格式不能识别"));
  if (info->width == 0 || info->height == 0) return err(tr("图片尺寸不对"));
  std::uint32_t max = engine.max_dimension();
  if (info->width > max || info->height > max)
    return err(tr_fmt("图片太大，OCR 最多认 {max} × {max}", {{"max", std::to_string(max)}}));

  auto langs = ocr_languages(chinese, engine.installed_languages());
  if (!langs)
    return with_e(kNoLanguage, fmt_platform_error(chinese ? "no language data for chi_sim or eng" : "no language data for eng", 0));
  auto session = engine.open(*langs);
  if (!session) return with_e(kNoLanguage, session.error());
  OcrSession& s = **session;
  if (Status st = s.set_image(*bgra, info->width, info->height); !st) return with_e("没能把图片交给 OCR：{e}", st.error());
  if (Status st = s.recognize(); !st) return with_e("OCR 没能完成：{e}", st.error());
  auto text = s.text();
  if (!text) return with_e("没能读出识别结果：{e}", text.error());
  return tidy_ocr_text(*text);
}

}  // namespace tavix::ocr

#include "clipcapture/writer.h"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <utility>

#include "clipboard/dib.h"
#include "clipboard/entry_files.h"
#include "clipboard/png.h"
#include "clipcapture/capture.h"
#include "core/fileio.h"
#include "i18n/i18n.h"
#include "text/utf8.h"

namespace tavix::clipcapture {
namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// A text under every name GTK's own text writes offer it by, in their
// order; the older X types (STRING, TEXT, COMPOUND_TEXT) go as UTF-8 and
// the desktop converts them when asked.
constexpr const char* kTextTargets[] = {"UTF8_STRING", "COMPOUND_TEXT", "TEXT", "STRING", "text/plain;charset=utf-8",
                                        "text/plain"};

void add_text_targets(platform::ClipOffer& o, const std::string& utf8) {
  for (const char* target : kTextTargets) o.targets.emplace_back(target, utf8);
}

Result<platform::ClipOffer> image_offer(const clipboard::EntryFiles& files, const ClipEntry& e) {
  auto path = files.image_path(e.id, false);
  if (!path) return err(tr("找不到配置目录"));
  FileRead r = read_file(*path);
  if (r.status != ReadStatus::Ok) return err(tr("图片已经不在磁盘上了"));
  if (r.bytes.size() < clipboard::kBmpFileHeaderBytes) return err(tr("图片文件已损坏"));
  platform::ClipOffer offer;
  std::string_view dib = std::string_view(r.bytes).substr(clipboard::kBmpFileHeaderBytes);
  if (auto info = clipboard::parse_dib(dib)) {
    if (auto bgra = clipboard::dib_to_bgra(dib, *info)) {
      if (auto png = clipboard::encode_png_bgra(info->width, info->height, *bgra))
        offer.targets.emplace_back("image/png", std::move(*png));
    }
  }
  offer.targets.emplace_back("image/bmp", std::move(r.bytes));
  return offer;
}

Result<platform::ClipOffer> text_entry_offer(const clipboard::EntryFiles& files, const ClipEntry& e) {
  if (auto full = files.read_content(e)) return text_offer(*full);
  // Without its file only the preview is left; pasting it as the whole of
  // a longer text would lose the rest without a word.
  if (e.size > text::utf8_count(e.text)) return err(tr("这条文本的全文已经不在磁盘上了"));
  return text_offer(e.text);
}

}  // namespace

std::string file_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

platform::ClipOffer text_offer(std::string_view text) {
  std::string t(text);
  std::replace(t.begin(), t.end(), '\0', ' ');
  platform::ClipOffer o;
  add_text_targets(o, t);
  return o;
}

platform::ClipOffer secret_text_offer(std::string_view text) {
  // Built in place, with room reserved: no temporary text and no grown
  // vector leaves a copy of the secret behind.
  platform::ClipOffer o;
  o.secret = true;
  o.targets.reserve(std::size(kTextTargets) + 1);
  for (const char* target : kTextTargets) {
    auto& t = o.targets.emplace_back(std::piecewise_construct, std::forward_as_tuple(target),
                                     std::forward_as_tuple(text.data(), text.size()));
    std::replace(t.second.begin(), t.second.end(), '\0', ' ');
  }
  o.targets.emplace_back(std::string(kPasswordHintTarget), "secret");
  return o;
}

platform::ClipOffer files_offer(const std::vector<std::string>& paths) {
  std::vector<std::string> uris;
  for (const std::string& p : paths) uris.push_back(file_uri(p));
  platform::ClipOffer o;
  o.targets = {{"text/uri-list", join(uris, "\r\n")}, {"x-special/gnome-copied-files", "copy\n" + join(uris, "\n")}};
  add_text_targets(o, join(paths, "\n"));
  return o;
}

Result<std::uint32_t> ClipWriter::write(platform::ClipOffer offer) {
  if (!port_) return err(tr("没有可用的剪贴板"));
  // The port records the number as our own before the change is reported.
  return port_->write(std::move(offer), own_seq_);
}

Result<std::uint32_t> ClipWriter::set_text(std::string_view text) { return write(text_offer(text)); }

Result<std::uint32_t> ClipWriter::set_secret_text(std::string_view text) { return write(secret_text_offer(text)); }

Status ClipWriter::put_entry(const ClipEntry& e) {
  Result<platform::ClipOffer> offer = e.kind == "image"   ? image_offer(files_, e)
                                      : e.kind == "files" ? Result<platform::ClipOffer>(files_offer(e.files))
                                                          : text_entry_offer(files_, e);
  if (!offer) return std::move(offer).take_error();
  TAVIX_TRY(write(std::move(*offer)));
  return {};
}

Result<bool> ClipWriter::clear_if_seq(std::uint32_t seq) {
  if (seq == 0) return false;
  if (!port_) return err(tr("没有可用的剪贴板"));
  TAVIX_ASSIGN_OR_RETURN(now, port_->clear_if(seq, own_seq_));
  return now.has_value();
}

}  // namespace tavix::clipcapture

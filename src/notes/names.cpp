#include "notes/names.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "i18n/i18n.h"
#include "text/ascii.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::notes {

namespace {

constexpr std::size_t kMaxEntryChars = 100;
// A Linux file name holds 255 bytes, and a note's file adds ".md" (a
// notebook shares its names with the notes beside it), so a cleaned name
// keeps room for that suffix: 100 Chinese characters are 300 bytes.
constexpr std::size_t kMaxFileNameBytes = 255;
constexpr std::size_t kMaxEntryBytes = kMaxFileNameBytes - 3;

bool exists_at(int dir_fd, const std::string& name) {
  struct stat st{};
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool reserved_device(std::string_view name) {
  std::string head = text::ascii_upper(name.substr(0, name.find('.')));
  if (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL") return true;
  if (head.size() == 4 && (head.starts_with("COM") || head.starts_with("LPT")))
    return head[3] >= '1' && head[3] <= '9';
  return false;
}

// One component of a note address: what safe_file_name allows, and "\"
// too, which on this file system is an ordinary character of a name that
// other programs may well have written.
bool address_part_ok(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> safe_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  for (char c : name) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
  }
  return std::string(name);
}

Result<BookPlace> book_name_check(const std::filesystem::path& root, std::string_view book) {
  BookPlace place{root, ""};
  if (book.empty()) return place;
  auto bad = [&] { return err(tr_fmt("笔记本名字不对：{book}", {{"book", book}})); };
  std::size_t start = 0;
  while (true) {
    std::size_t slash = book.find('/', start);
    std::string_view seg = book.substr(start, slash == std::string_view::npos ? book.npos : slash - start);
    if (!address_part_ok(seg) || seg.find(':') != std::string_view::npos) return bad();
    place.folder /= std::string(seg);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  place.rel = std::string(book);
  return place;
}

Result<NotePlace> note_name_check(const std::filesystem::path& root, std::string_view book,
                                  std::string_view name) {
  if (!address_part_ok(name)) return err(tr_fmt("笔记名字不对：{name}", {{"name", name}}));
  TAVIX_ASSIGN_OR_RETURN(place, book_name_check(root, book));
  return NotePlace{std::move(place), std::string(name) + ".md"};
}

std::optional<std::string> valid_entry_name(std::string_view typed) {
  std::string_view name = text::trim(typed);
  if (!safe_file_name(name)) return std::nullopt;
  if (name.find_first_of("\"*:<>?|") != std::string_view::npos) return std::nullopt;
  if (name.back() == '.') return std::nullopt;
  if (!text::utf8_valid(name) || text::utf8_count(name) > kMaxEntryChars) return std::nullopt;
  if (reserved_device(name)) return std::nullopt;
  if (text::ends_with_ascii_nocase(name, ".md")) {
    name.remove_suffix(3);
  } else if (text::ends_with_ascii_nocase(name, ".markdown")) {
    name.remove_suffix(9);
  }
  if (name.empty() || name.size() > kMaxEntryBytes) return std::nullopt;
  return std::string(name);
}

std::string rel_book_path(const std::filesystem::path& root, const std::filesystem::path& folder) {
  std::filesystem::path rel = folder.lexically_normal().lexically_relative(root.lexically_normal());
  if (rel.empty() || rel == "." || *rel.begin() == "..") return "";
  std::string out;
  for (const auto& part : rel) {
    if (part.empty() || part == ".") continue;
    if (!out.empty()) out += '/';
    out += text::utf8_lossy(part.native());
  }
  return out;
}

std::string unique_note_path(int dir_fd, std::string_view name) {
  std::string candidate(name);
  for (unsigned long long n = 2; exists_at(dir_fd, candidate + ".md") || exists_at(dir_fd, candidate); ++n) {
    // A name near the file system's limit is shortened, at a character
    // boundary, to make room for its number: "-2" must not push the file
    // past 255 bytes.
    std::string number = "-" + std::to_string(n);
    std::string_view stem = name;
    if (stem.size() + number.size() > kMaxEntryBytes)
      stem = text::utf8_drop_cut_tail(stem.substr(0, kMaxEntryBytes - number.size()));
    candidate = std::string(stem) + number;
  }
  return candidate;
}

}  // namespace tavix::notes

/*
 * Turns CSV text into import records in two stages: parse_csv_rows splits the text into rows of
 * cells, then read_import_csv takes the first row as a header and builds one record from each
 * later row. Header cells are normalised by header_key and looked up in the alias table, so
 * columns may come in a different order and under several names. Errors come only from an empty
 * text or an unusable header; a later row that lacks cells reads them as empty. Rows with an empty
 * title still become records here, since the merge is what skips them.
 */
#include <unicode/uchar.h>

#include <array>

#include "i18n/i18n.h"
#include "text/ascii.h"
#include "text/trim.h"
#include "text/utf8.h"
#include "vault/import_records.h"
#include "vault/text.h"

namespace tavix::vault {
namespace {

// Count stays last: its value, 11, sizes the column table in read_import_csv, which these
// enumerators index.
enum class Canon { Title, Username, Password, Url, Note, Totp, Group, Tags, Fav, Type, Fields, Count };
constexpr std::size_t kCanonCount = static_cast<std::size_t>(Canon::Count);

// The key is compared byte for byte with the result of header_key, so it must be written in that
// form: "login_username" would never match, because the underscore is dropped from the header.
struct Alias {
  std::string_view key;
  Canon canon;
};
// Every header_key form a known manager or browser writes; no key names two fields.
constexpr Alias kHeaderAliases[] = {
    {"name", Canon::Title},          {"title", Canon::Title},           {"标题", Canon::Title},
    {"名称", Canon::Title},          {"username", Canon::Username},     {"loginusername", Canon::Username},
    {"user", Canon::Username},       {"login", Canon::Username},        {"用户名", Canon::Username},
    {"账号", Canon::Username},       {"帐号", Canon::Username},         {"loginname", Canon::Username},
    {"password", Canon::Password},   {"loginpassword", Canon::Password}, {"密码", Canon::Password},
    {"pass", Canon::Password},       {"url", Canon::Url},               {"loginuri", Canon::Url},
    {"uri", Canon::Url},             {"website", Canon::Url},           {"网址", Canon::Url},
    {"loginurl", Canon::Url},        {"weburl", Canon::Url},            {"note", Canon::Note},
    {"notes", Canon::Note},          {"备注", Canon::Note},             {"comments", Canon::Note},
    {"comment", Canon::Note},        {"totp", Canon::Totp},             {"logintotp", Canon::Totp},
    {"otpauth", Canon::Totp},        {"otp", Canon::Totp},              {"验证码", Canon::Totp},
    {"动态码", Canon::Totp},         {"twofactorsecret", Canon::Totp},  {"group", Canon::Group},
    {"folder", Canon::Group},        {"grouping", Canon::Group},        {"分组", Canon::Group},
    {"文件夹", Canon::Group},        {"categoryname", Canon::Group},    {"tags", Canon::Tags},
    {"tag", Canon::Tags},            {"标签", Canon::Tags},             {"category", Canon::Tags},
    {"fav", Canon::Fav},             {"favorite", Canon::Fav},          {"favourite", Canon::Fav},
    {"收藏", Canon::Fav},            {"type", Canon::Type},             {"类型", Canon::Type},
    {"fields", Canon::Fields},       {"customfields", Canon::Fields},   {"customfield", Canon::Fields},
    {"自定义字段", Canon::Fields},
};

SecretString trimmed(std::string_view s) { return secret(text::trim(s)); }

void push_tags(std::string_view v, TagList& out) {
  std::size_t start = 0;
  // Runs one step past the last byte so that the final piece, which has no separator after it, is
  // flushed too: "a| ;b" gives "a" and "b", and the blank piece is dropped.
  for (std::size_t i = 0; i <= v.size(); ++i) {
    if (i == v.size() || v[i] == '|' || v[i] == ';') {
      std::string_view piece = text::trim(v.substr(start, i - start));
      if (!piece.empty()) out.push_back(secret(piece));
      start = i + 1;
    }
  }
}

// Splits each non-blank line at its first ": " only, so "PIN: 12: 34" gives the name "PIN" and the
// value "12: 34". The value is kept as written; a line without the separator becomes a name with
// an empty value.
void push_fields(std::string_view v, FieldList& out) {
  std::size_t start = 0;
  while (start <= v.size()) {
    std::size_t nl = v.find('\n', start);
    std::string_view line = v.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // A line cut at LF may still end in the CR of a CR LF pair, which would otherwise become part
    // of the value.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!text::trim(line).empty()) {
      std::size_t sep = line.find(": ");
      if (sep == std::string_view::npos)
        out.push_back(Field{trimmed(line), SecretString(), false});
      else
        out.push_back(Field{trimmed(line.substr(0, sep)), secret(line.substr(sep + 2)), false});
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

bool fav_value(std::string_view v) {
  std::string t = text::ascii_lower(text::trim(v));
  for (std::string_view yes : {"1", "y", "yes", "true", "是", "收藏"})
    if (t == yes) return true;
  return false;
}

// Separators are dropped first, so "Secure Note" and "secure_note" both count. Another type, or no
// type column, gives false.
bool note_type(std::string_view v) {
  std::string t = lower_unicode(text::trim(v));
  std::string kept;
  for (char c : t)
    if (c != ' ' && c != '-' && c != '_') kept.push_back(c);
  return kept == "note" || kept == "securenote";
}

}  // namespace

ImportRecord::~ImportRecord() {
  for (SecretString* s : {&title, &username, &password, &url, &note, &group, &totp}) wipe(*s);
}

// Works as a small state machine: `started` means the cell has had a character or an opening
// quote, `quoted` that the position is between quotes. The input x,"1,2" gives the cells x and
// 1,2.
CsvRows parse_csv_rows(std::string_view text) {
  CsvRows rows;
  CsvRow row;
  SecretString cell;
  bool started = false, quoted = false;
  auto end_cell = [&] {
    row.push_back(std::move(cell));
    // A moved-from string has no specified content, so the cell is made empty again before the
    // next one.
    cell = SecretString();
    started = quoted = false;
  };
  // Ends the open cell as well, so a blank line gives a row of one empty cell rather than no row.
  auto end_row = [&] {
    end_cell();
    rows.push_back(std::move(row));
    row = CsvRow();
  };
  // The four special characters are ASCII, and no byte of a multi-byte
  // UTF-8 sequence is ASCII: reading bytes is reading characters here.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c != '"') {
        cell.push_back(c);
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        cell.push_back('"');
        ++i;
      } else {
        quoted = false;  // the next character goes by the rules outside quotes
      }
      continue;
    }
    switch (c) {
      case '"':
        // In a"b the quote is kept as text, because the cell has already begun. Setting `started`
        // here also lets a lone "" at the end of the text count as a cell.
        if (!started) {
          started = quoted = true;
        } else {
          cell.push_back(c);
        }
        break;
      case ',': end_cell(); break;
      case '\n': end_row(); break;
      case '\r':
        end_row();
        // Takes the LF of a CR LF pair, which would otherwise end a second, blank row.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        break;
      default:
        cell.push_back(c);
        started = true;
    }
  }
  // Finishes a last row that has no line break after it. A non-empty row is reason enough: the
  // text "a," still owes its empty second cell. After a final line break nothing is pending and no
  // row is added.
  if (started || !cell.empty() || !row.empty()) end_row();
  return rows;
}

std::string header_key(std::string_view s) {
  std::string lower = lower_unicode(text::trim(s));
  std::string out;
  for (std::size_t i = 0; i < lower.size();) {
    text::Utf8Step st = text::utf8_decode_at(lower, i);
    if (st.ok) {
      auto cp = static_cast<UChar32>(st.cp);
      std::int8_t cat = u_charType(cp);
      if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER ||
          cat == U_OTHER_NUMBER)
        out.append(lower, i, st.len);
    }
    // Malformed bytes are stepped over too, and so left out of the key.
    i += st.len;
  }
  return out;
}

Result<ImportList> read_import_csv(std::string_view text) {
  CsvRows rows = parse_csv_rows(text);
  if (rows.empty()) return err(tr("这个文件是空的"));
  std::array<std::optional<std::size_t>, kCanonCount> col{};
  for (std::size_t i = 0; i < rows[0].size(); ++i) {
    std::string key = header_key(view(rows[0][i]));
    for (const Alias& a : kHeaderAliases) {
      if (a.key != key) continue;
      auto& slot = col[static_cast<std::size_t>(a.canon)];
      // The first of several columns for one field wins: with the header "name,title" the title
      // comes from column 0.
      if (!slot) slot = i;
      break;
    }
  }
  // Only these two columns are required; a field without a column stays empty or false in the
  // records.
  if (!col[static_cast<std::size_t>(Canon::Title)] || !col[static_cast<std::size_t>(Canon::Password)])
    return err(tr("认不出这个 CSV 的表头"));

  ImportList out;
  out.reserve(rows.size() - 1);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const CsvRow& row = rows[r];
    // Empty both for a field with no column and for a row too short to reach it. The view points
    // into `rows`, so it is good only while `rows` lives.
    auto value = [&](Canon c) -> std::string_view {
      const auto& at = col[static_cast<std::size_t>(c)];
      if (!at || *at >= row.size()) return {};
      return view(row[*at]);
    };
    ImportRecord rec;
    // Only user name and group are trimmed below; the password in particular must pass unchanged,
    // since blanks at its edges may belong to it.
    rec.title = secret(value(Canon::Title));
    rec.username = trimmed(value(Canon::Username));
    rec.password = secret(value(Canon::Password));
    rec.url = secret(value(Canon::Url));
    rec.note = secret(value(Canon::Note));
    rec.group = trimmed(value(Canon::Group));
    push_tags(value(Canon::Tags), rec.tags);
    rec.totp = secret(value(Canon::Totp));
    push_fields(value(Canon::Fields), rec.fields);
    rec.fav = fav_value(value(Canon::Fav));
    rec.non_login = note_type(value(Canon::Type));
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace tavix::vault

#include "notes/note_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "filesearch/ansi_text.h"
#include "i18n/i18n.h"
#include "notes/names.h"
#include "text/ascii.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::notes {

namespace {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int rename_noreplace(int dir_fd, const std::string& from, const std::string& to) {
  if (::syscall(SYS_renameat2, dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

std::uint64_t token_at(int dir_fd, const std::string& file) {
  struct stat st{};
  return stat_at(dir_fd, file, st) ? mtime_ms(st) : 0;
}

// The token of the file a save writes: through a link, its target's.
std::uint64_t save_token_at(int dir_fd, const std::string& file) {
  struct stat st{};
  return ::fstatat(dir_fd, file.c_str(), &st, 0) == 0 ? mtime_ms(st) : 0;
}

// The file standing for note `name` in the folder: "<name>.md", else the
// one "<name>.md"/"<name>.markdown" in another letter case.
std::string note_file_in(int dir_fd, const std::string& name) {
  std::string plain = name + ".md";
  struct stat st{};
  if (stat_at(dir_fd, plain, st)) return plain;
  std::string found;
  int count = 0;
  int dup = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (DIR* dir = dup >= 0 ? ::fdopendir(dup) : nullptr) {
    // The duplicate shares the folder's offset, which an earlier listing
    // may have left at the end.
    ::rewinddir(dir);
    while (struct dirent* d = ::readdir(dir)) {
      std::string_view entry = d->d_name;
      if (entry.size() <= name.size() + 1 || !entry.starts_with(name) || entry[name.size()] != '.') continue;
      std::string_view ext = entry.substr(name.size() + 1);
      if (text::iequals_ascii(ext, "md") || text::iequals_ascii(ext, "markdown")) {
        found = std::string(entry);
        ++count;
      }
    }
    ::closedir(dir);
  } else if (dup >= 0) {
    ::close(dup);
  }
  return count == 1 ? found : plain;
}

// Where a save lands: the note's own file, or, when that is a symbolic
// link, the file the link leads to (the link stays a link). `mode` is the
// file's permission bits when it exists, kept by the new file.
struct SaveTarget {
  UniqueFd owned;  // the target's folder when it is not `dir_fd`
  int dir = -1;
  std::string file;
  std::optional<mode_t> mode;
};

// 0 or errno. A link is followed to the end of its chain; one that leads
// nowhere (or to anything but a regular file) is not written through.
int save_target(int dir_fd, const std::string& file, SaveTarget& t) {
  t.dir = dir_fd;
  t.file = file;
  struct stat st{};
  if (!stat_at(dir_fd, file, st)) return errno == ENOENT ? 0 : errno;
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    auto real = std::filesystem::canonical("/proc/self/fd/" + std::to_string(dir_fd) + "/" + file, ec);
    if (ec) return ec.value();
    t.owned = UniqueFd(::open(real.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!t.owned.ok()) return errno;
    t.dir = t.owned.get();
    t.file = real.filename().string();
    if (!stat_at(t.dir, t.file, st)) return errno;
  }
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  t.mode = st.st_mode & 07777;
  return 0;
}

// Writes `bytes` as the existing-or-not file `file`: a temporary file
// "<file>.tmp" beside it, renamed over it. An existing file keeps its
// permission bits (the temporary file has them before it holds a byte,
// so a private note is never readable on the way), and a link keeps
// pointing at its file, which takes the new bytes. 0 or errno.
int write_replacing(int dir_fd, const std::string& file, std::string_view bytes) {
  SaveTarget t;
  if (int e = save_target(dir_fd, file, t)) return e;
  std::string tmp = t.file + ".tmp";
  UniqueFd fd(::openat(t.dir, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                       t.mode ? 0600 : 0666));
  if (!fd.ok()) return errno;
  // A temporary file left by an earlier write keeps its own mode through
  // O_CREAT: set it either way.
  if (t.mode && ::fchmod(fd.get(), *t.mode) != 0) return errno;
  if (int e = write_all(fd.get(), bytes)) return e;
  if (::fsync(fd.get()) != 0) return errno;
  if (::renameat(t.dir, tmp.c_str(), t.dir, t.file.c_str()) != 0) return errno;
  return 0;
}

// Writes `bytes` as a new file `file` that must not exist: an unnamed file
// linked in under the name, so a name another writer took is never
// replaced (EEXIST) and a reader never sees half a note.
int write_new(int dir_fd, const std::string& file, std::string_view bytes) {
  UniqueFd fd(::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (!fd.ok()) {
    // A file system without unnamed files: create the name exclusively.
    fd = UniqueFd(::openat(dir_fd, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.ok()) return errno;
    return write_all(fd.get(), bytes);
  }
  if (int e = write_all(fd.get(), bytes)) return e;
  if (::fsync(fd.get()) != 0) return errno;
  std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
  if (::linkat(AT_FDCWD, proc.c_str(), dir_fd, file.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
  return 0;
}

// A new note named after `title` (or title-2, …) in the folder, created
// exclusively; a name another writer takes between the choice and the
// link makes it try the next one.
Result<std::string> create_unique(int dir_fd, const std::string& title, std::string_view bytes) {
  while (true) {
    std::string stem = unique_note_path(dir_fd, title);
    int e = write_new(dir_fd, stem + ".md", bytes);
    if (e == 0) return stem;
    if (e != EEXIST) return err(os_error(e));
  }
}

std::u32string_view kTitleBlanks = U"\"*/:<>?\\|";

}  // namespace

std::string decode_note_bytes(std::string_view bytes, std::string_view codeset) {
  return decode_note_bytes(std::string(bytes), codeset);
}

std::string decode_note_bytes(std::string&& bytes, std::string_view codeset) {
  if (text::utf8_valid(bytes)) return std::move(bytes);
  return filesearch::decode_ansi_text(bytes, codeset);
}

Result<NoteAt> locate_note(const std::filesystem::path& root, std::string_view book, std::string_view name,
                           int* open_errno) {
  TAVIX_ASSIGN_OR_RETURN(place, note_name_check(root, book, name));
  NoteAt at;
  at.rel = place.book.rel;
  int e = 0;
  auto root_fd = open_root(root, false, &e);
  if (root_fd.ok()) {
    at.dir = open_folder(root_fd->get(), at.rel, false);
    if (!at.dir.ok()) e = errno;
  }
  if (open_errno) *open_errno = at.dir.ok() ? 0 : e;
  at.file = at.dir.ok() ? note_file_in(at.dir.get(), std::string(name)) : place.file;
  return at;
}

namespace {

std::string too_large(std::uint64_t size) {
  return tr_fmt("这条笔记太大了（{mb} MB），超过 64 MB 的笔记打不开", {{"mb", std::to_string(size >> 20)}});
}

// Reads the note's file whole into `out` (any capacity it already has is
// kept), refusing one over kMaxOpenedNote before a byte is read. The
// error is the text the page sees.
Result<std::uint64_t> read_note_into(const std::filesystem::path& root, std::string_view book, std::string_view name,
                                     std::vector<std::uint8_t>& out, bool room_to_escape) {
  int e = 0;
  TAVIX_ASSIGN_OR_RETURN(at, locate_note(root, book, name, &e));
  auto cannot = [](int err_no) { return err(tr_fmt("读不出来：{e}", {{"e", os_error(err_no)}})); };
  if (e != 0) return cannot(e);
  UniqueFd fd(::openat(at.dir.get(), at.file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) return cannot(errno);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return cannot(errno);
  if (!S_ISREG(st.st_mode)) return cannot(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxOpenedNote) return err(too_large(size));
  out.clear();
  // Room for read_note's head and tail and the usual escapes (a line break
  // every few dozen bytes), so its answer is built where the file is read.
  out.reserve(static_cast<std::size_t>(size) + (room_to_escape ? size / 16 + 64 : 0));
  // A file that grows while it is read is read to its end, within the cap.
  out.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (true) {
    if (got == out.size()) {
      if (out.size() > kMaxOpenedNote) return err(too_large(out.size()));
      out.resize(out.size() + 65536);
    }
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return cannot(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  if (got > kMaxOpenedNote) return err(too_large(got));
  return token_at(at.dir.get(), at.file);
}

// JSON's escaping of a string as the program's writer does it (nlohmann's
// dump: the two-letter escapes, \u00XX for the other controls, every other
// byte as it is): the length of the escaped text, and the text written
// backwards from `end`, which may overlap the source as long as each byte
// lands at or after where it was read.
std::size_t escaped_size(const std::uint8_t* p, std::size_t n) {
  std::size_t out = n;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t c = p[i];
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      out += 1;
    } else if (c < 0x20) {
      out += 5;
    }
  }
  return out;
}

void escape_backwards(const std::uint8_t* src, std::size_t n, std::uint8_t* end) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = n; i-- > 0;) {
    std::uint8_t c = src[i];
    char two = 0;
    switch (c) {
      case '"': two = '"'; break;
      case '\\': two = '\\'; break;
      case '\b': two = 'b'; break;
      case '\f': two = 'f'; break;
      case '\n': two = 'n'; break;
      case '\r': two = 'r'; break;
      case '\t': two = 't'; break;
      default: break;
    }
    if (two) {
      *--end = static_cast<std::uint8_t>(two);
      *--end = '\\';
    } else if (c < 0x20) {
      *--end = static_cast<std::uint8_t>(kHex[c & 15]);
      *--end = static_cast<std::uint8_t>(kHex[c >> 4]);
      *--end = '0';
      *--end = '0';
      *--end = 'u';
      *--end = '\\';
    } else {
      *--end = c;
    }
  }
}

}  // namespace

Result<NoteText> load_note(const std::filesystem::path& root, std::string_view book, std::string_view name,
                           std::string_view codeset) {
  std::vector<std::uint8_t> bytes;
  TAVIX_ASSIGN_OR_RETURN(mtime, read_note_into(root, book, name, bytes, false));
  std::string text(bytes.begin(), bytes.end());
  bytes = {};
  return NoteText{decode_note_bytes(std::move(text), codeset), mtime};
}

Result<std::vector<std::uint8_t>> read_note_answer(const std::filesystem::path& root, std::string_view book,
                                                   std::string_view name, std::string_view codeset) {
  static constexpr std::string_view kHead = R"({"text":")", kMid = R"(","mtime":)";
  std::vector<std::uint8_t> buf;
  TAVIX_ASSIGN_OR_RETURN(mtime, read_note_into(root, book, name, buf, true));
  std::string_view view(reinterpret_cast<const char*>(buf.data()), buf.size());
  if (!text::utf8_valid(view)) {
    std::string decoded = filesearch::decode_ansi_text(view, codeset);
    buf.assign(decoded.begin(), decoded.end());
  }
  const std::size_t n = buf.size();
  const std::size_t esc = escaped_size(buf.data(), n);
  std::string tail = std::string(kMid) + std::to_string(mtime) + "}";
  buf.resize(kHead.size() + esc + tail.size());
  escape_backwards(buf.data(), n, buf.data() + kHead.size() + esc);
  std::copy(kHead.begin(), kHead.end(), buf.begin());
  std::copy(tail.begin(), tail.end(), buf.begin() + static_cast<std::ptrdiff_t>(kHead.size() + esc));
  return buf;
}

Result<NoteWritten> write_note(const std::filesystem::path& root, std::string_view book, std::string_view name,
                               std::string_view text, std::optional<std::uint64_t> mtime,
                               std::optional<std::string_view> base, bool force, std::string_view codeset) {
  TAVIX_ASSIGN_OR_RETURN(place, note_name_check(root, book, name));
  auto fail = [](int e) { return err(tr_fmt("写不进去：{e}", {{"e", os_error(e)}})); };
  int e = 0;
  auto root_fd = open_root(root, false, &e);
  UniqueFd dir;
  if (root_fd.ok()) dir = open_folder(root_fd->get(), place.book.rel, false);
  std::string file = dir.ok() ? note_file_in(dir.get(), std::string(name)) : place.file;
  std::uint64_t cur = dir.ok() ? save_token_at(dir.get(), file) : 0;
  bool go = force || !mtime || *mtime == cur;
  if (!go && base) {
    std::string bytes;
    // The file the save would write (through a link, its target), read
    // once and decoded in its own buffer: the page's text and base are
    // already two copies of the note.
    go = dir.ok() &&
         read_regular_path("/proc/self/fd/" + std::to_string(dir.get()) + "/" + file, bytes, kMaxOpenedNote) == 0 &&
         decode_note_bytes(std::move(bytes), codeset) == *base;
  }
  if (!go) return NoteWritten{false, cur};
  // The write re-creates a notebook folder or a root that has gone.
  if (!dir.ok()) {
    auto made = open_root(root, true, &e);
    if (!made.ok()) return fail(e);
    dir = open_folder(made->get(), place.book.rel, true);
    if (!dir.ok()) return fail(errno);
  }
  if (int w = write_replacing(dir.get(), file, text)) return fail(w);
  return NoteWritten{true, save_token_at(dir.get(), file)};
}

Result<NoteMeta> create_note(const std::filesystem::path& root, std::string_view book,
                             std::optional<std::string_view> name) {
  TAVIX_ASSIGN_OR_RETURN(place, book_name_check(root, book));
  int e = 0;
  auto root_fd = open_root(root, true, &e);
  UniqueFd dir;
  if (root_fd.ok()) {
    dir = open_folder(root_fd->get(), place.rel, true);
    e = dir.ok() ? 0 : errno;
  }
  if (!dir.ok()) return err(tr_fmt("建不了笔记本目录：{e}", {{"e", os_error(e)}}));
  std::string title = tr("新笔记");
  if (name && !text::trim(*name).empty()) {
    auto clean = valid_entry_name(*name);
    if (!clean) return err(tr_fmt("这个名字不能用：{name}", {{"name", *name}}));
    title = *clean;
  }
  auto stem = create_unique(dir.get(), title, "");
  if (!stem.ok()) return err(tr_fmt("建不了笔记：{e}", {{"e", stem.error()}}));
  return NoteMeta{std::string(book), *stem, token_at(dir.get(), *stem + ".md"), 0};
}

Result<std::string> rename_note(const std::filesystem::path& root, std::string_view book, std::string_view name,
                                std::string_view to) {
  int e = 0;
  TAVIX_ASSIGN_OR_RETURN(at, locate_note(root, book, name, &e));
  auto clean = valid_entry_name(to);
  if (!clean) return err(tr_fmt("这个名字不能用：{name}", {{"name", to}}));
  if (*clean == name) return std::string(name);
  TAVIX_TRY(note_name_check(root, book, *clean));
  if (e != 0) return err(tr_fmt("改不了名字：{e}", {{"e", os_error(e)}}));
  // The note keeps the extension of the file that stands for it.
  std::string ext = at.file.substr(note_stem(at.file).size());
  std::string target = *clean + ext;
  struct stat st{};
  if (stat_at(at.dir.get(), target, st) || stat_at(at.dir.get(), note_file_in(at.dir.get(), *clean), st)) {
    return err(tr_fmt("已经有一条叫「{to_name}」的笔记了", {{"to_name", *clean}}));
  }
  if (int r = rename_noreplace(at.dir.get(), at.file, target)) {
    if (r == EEXIST) return err(tr_fmt("已经有一条叫「{to_name}」的笔记了", {{"to_name", *clean}}));
    return err(tr_fmt("改不了名字：{e}", {{"e", os_error(r)}}));
  }
  return *clean;
}

std::string title_of(std::string_view body) {
  std::string_view line = body.substr(0, body.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = text::trim(line);
  while (line.starts_with('#')) line.remove_prefix(1);
  line = text::trim(line);
  // Forbidden characters become spaces, runs of white space one space.
  std::string joined;
  bool pending = false;
  for (std::size_t i = 0; i < line.size();) {
    auto step = text::utf8_decode_at(line, i);
    char32_t cp = step.cp;
    std::size_t len = step.len;
    bool blank = text::is_white_space(cp) || kTitleBlanks.find(cp) != std::u32string_view::npos;
    if (blank) {
      pending = !joined.empty();
    } else {
      if (pending) joined += ' ';
      pending = false;
      joined.append(line.substr(i, len));
    }
    i += len;
  }
  std::string_view t = text::utf8_first_chars(joined, 60);
  while (!t.empty() && (t.front() == '.' || t.back() == '.')) {
    if (t.front() == '.') t.remove_prefix(1);
    if (!t.empty() && t.back() == '.') t.remove_suffix(1);
  }
  t = text::trim(t);
  auto clean = valid_entry_name(t);
  return clean ? *clean : tr("新笔记");
}

Result<NoteRef> save_text_to_note(const std::filesystem::path& root, std::string_view text) {
  std::string_view body = text::trim(text);
  if (body.empty()) return err(tr("没有选中的文字，没有保存"));
  std::string book(kDefaultBook);
  int e = 0;
  auto root_fd = open_root(root, true, &e);
  UniqueFd dir;
  if (root_fd.ok()) {
    dir = open_folder(root_fd->get(), book, true);
    e = dir.ok() ? 0 : errno;
  }
  if (!dir.ok()) return err(tr_fmt("建不了笔记本目录：{e}", {{"e", os_error(e)}}));
  std::string bytes(body);
  bytes += '\n';
  auto stem = create_unique(dir.get(), title_of(body), bytes);
  if (!stem.ok()) return err(tr_fmt("建不了笔记：{e}", {{"e", stem.error()}}));
  return NoteRef{book, *stem};
}

}  // namespace tavix::notes

/*
 * Registers the page's note commands in the wiring's command table. A handler derives the notes
 * root from its call context, reads its arguments by name, calls into the notebook, note, picture
 * or search code and turns the outcome into JSON; TAVIX_ASSIGN_OR_RETURN ends it early with the
 * error. Two handlers also post work to the main thread, and search_notes passes its reply to the
 * search worker instead of returning an answer. The handlers share no mutable state of their own:
 * they capture just the opener, trash and search pointers and copies of the code page.
 */
#include "notes/module/module.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "notes/assets.h"
#include "notes/note_files.h"
#include "notes/notebooks.h"
#include "notes/search.h"
#include "notes/tree.h"
#include "i18n/i18n.h"
#include "notes/folder.h"
#include "platform/shell.h"

namespace tavix::notes {

using namespace tavix::kernel;
using json = nlohmann::ordered_json;

namespace {

// Records keep their keys in the order the page reads them.
nlohmann::json ordered(const json& j) { return json_text(j.dump()); }

// Stays an ordered_json so that page_json can nest it. The default nlohmann::json sorts object
// keys, so `ordered` is applied once, to the finished record.
json meta_ordered(const NoteMeta& m) {
  return json{{"book", m.book}, {"name", m.name}, {"mtime", m.mtime}, {"size", m.size}};
}

// {root, books: [{name, path, depth, count}], looseCount}: the tree with
// counts; a notebook's notes come a page at a time through list_notes.
nlohmann::json tree_json(const NotebookTree& tree) {
  json books = json::array();
  for (const auto& b : tree.books) {
    books.push_back(json{{"name", b.name}, {"path", b.path}, {"depth", b.depth}, {"count", b.count}});
  }
  return ordered(json{{"root", tree.root}, {"books", std::move(books)}, {"looseCount", tree.loose}});
}

// {book, total, offset, notes: [NoteMeta]}.
nlohmann::json page_json(std::string_view book, std::uint64_t offset, const NotesPage& page) {
  json notes = json::array();
  for (const auto& n : page.notes) notes.push_back(meta_ordered(n));
  // `offset` is echoed as the request gave it, while `total` comes from the page that was read; an
  // offset past the end is not adjusted here.
  return ordered(json{{"book", book}, {"total", page.total}, {"offset", offset}, {"notes", std::move(notes)}});
}

// Whole seconds, which the picture functions turn into a UTC day: 86399 still belongs to
// 1970-01-01, 86400 to 1970-01-02.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Derived from the call's app each time, so no command row holds a root of its own.
std::filesystem::path root_of(const CallContext& c) { return notes_root(config_dir_of(c.app)); }

// The desktop's opener lives on the main thread; the answer does not wait.
void on_main(const CallContext& c, platform::Opener* opener, std::function<void(platform::Opener&)> fn) {
  // Without an opener or a shell the request is dropped silently, and the calling command still
  // answers null.
  if (!opener || !c.app.shell) return;
  // The task may run after the handler has returned, so `fn` is moved in and has to own whatever
  // it uses. The opener is held as a bare pointer and must outlive every posted task.
  c.app.shell->post_to_main([opener, fn = std::move(fn)] { fn(*opener); });
}

}  // namespace

// The handlers keep `opener`, `trash` and `search` as bare pointers, so these must live as long as
// the commands can be called. A row's parameter list and its handler belong together: the name and
// type declared have to match what the handler asks of Args, as "limit" is declared U32 and read
// as uint32_t.
void install(kernel::Wiring& w, platform::Opener* opener, platform::Trash* trash, std::string codeset,
             NoteSearch* search) {
  auto& t = w.commands;
  const auto text = ArgType::Text;
  t.add(async_command("list_notebooks", {app_param()}, [](const CallContext& c, const Args&) -> Result<nlohmann::json> {
    TAVIX_ASSIGN_OR_RETURN(tree, list_notebooks(root_of(c)));
    return tree_json(tree);
  }));
  t.add(async_command("list_notes",
                      {app_param(), arg("book", text), arg("offset", ArgType::U64), arg("limit", ArgType::U32)},
                      [](const CallContext& c, const Args& a) -> Result<nlohmann::json> {
                        const auto& book = a.at<std::string>("book");
                        auto offset = a.at<std::uint64_t>("offset");
                        TAVIX_ASSIGN_OR_RETURN(page, list_notes_page(root_of(c), book, offset, a.at<std::uint32_t>("limit")));
                        return page_json(book, offset, page);
                      }));
  t.add(async_command("create_notebook", {app_param(), arg("name", text)},
                      [](const CallContext& c, const Args& a) -> Result<nlohmann::json> {
                        // The answer is the name create_notebook returned, not the text that was
                        // sent.
                        TAVIX_ASSIGN_OR_RETURN(name, create_notebook(root_of(c), a.at<std::string>("name")));
                        return nlohmann::json(name);
                      }));
  t.add(async_command("rename_notebook", {app_param(), arg("name", text), arg("to", text)},
                      [](const CallContext& c, const Args& a) -> Result<nlohmann::json> {
                        // Likewise the answer is the resulting path, not the `to` argument.
                        TAVIX_ASSIGN_OR_RETURN(path, rename_notebook(root_of(c), a.at<std::string>("name"),
                                                                     a.at<std::string>("to")));
                        return nlohmann::json(path);
                      }));
  t.add(async_command("delete_notebook", {app_param(), arg("name", text)},
                      [trash](const CallContext& c, const Args& a) -> Result<nlohmann::json> {
                        // A null `trash` is passed on as it is; this row does not test for it.
                        return null_or(delete_notebook(root_of(c), a.at<std::string>("name"), trash));
                      }));
  t.add(async_command("reveal_note", {app_param(), arg("book", text), arg("name", text)},
                      [opener](const CallContext& c, const Args& a) -> Result<nlohmann::json> {
                        TAVIX_ASSIGN_OR_RETURN(
                            path, note_file_path(root_of(c), a.at<std::string>("book"), a.at<std::string>("name")));
                        // The path is captured by copy because the local one is gone once the
                        // handler returns. The null answer below means the request was accepted,
                        // not that a window appeared.
                        on_main(c, opener, [path](platform::Opener& o) { o.reveal(path); });
                        return nlohmann::json(nullptr);
                      }));
  t.add(async_command("open_notes_root", {app_param()},
                      [opener](const CallContext& c, const Args&) -> Result<nlohmann::json> {
                        auto root = root_of(c);
                        std::error_code ec;
                        // Made first so that there is a folder to open even before any note
                        // exists. A folder already present is not an error, and the error_code
                        // overload reports failure without throwing.
                        std::filesystem::create_directories(root, ec);
                        if (ec) return err(tr_fmt("建不了笔记目录：{e}", {{"e", os_error(ec.value())}}));
                        on_main(c, opener, [root = root.string()](platform::Opener& o) { o.open(root); });
                        return nlohmann::json(nullptr);
                      }));
  t.add(async_command("read_note", {app_param(), arg("book", text), arg("name", text)},
                      [codeset](const CallContext& c, const Args& a) -> Result<nlohmann::json> {
                        // Built once, in the buffer the note was read into.
                        TAVIX_ASSIGN_OR_RETURN(answer, read_note_answer(root_of(c), a.at<std::string>("book"),
                                                                        a.at<std::string>("name"), codeset));
                        // The finished text is moved into a binary value, so a large note is not
                        // copied again here; the subtype distinguishes it from plain bytes.
                        return nlohmann::json::binary(std::move(answer), kJsonTextSubtype);
                      }));
  t.add(async_command("write_note",
                      {app_param(), arg("book", text), arg("name", text), arg("text", text),
                       opt_arg("mtime", ArgType::U64), opt_arg("base", text), arg("force", ArgType::Bool)},
                      [codeset](const CallContext& c, const Args& a) -> Result<nlohmann::json> {
                        // An absent mtime stays empty instead of becoming 0, since 0 is a real
                        // token: mtime_ms gives it for a file dated before 1970.
                        std::optional<std::uint64_t> mtime;
                        if (auto* m = a.get<std::uint64_t>("mtime")) mtime = *m;
                        std::optional<std::string_view> base;
                        // A view into the string held by `a`, valid because `a` outlives the
                        // write_note call.
                        if (auto* b = a.get<std::string>("base")) base = *b;
                        TAVIX_ASSIGN_OR_RETURN(
                            w, write_note(root_of(c), a.at<std::string>("book"), a.at<std::string>("name"),
                                          a.at<std::string>("text"), mtime, base, a.at<bool>("force"), codeset));
                        json j{{"written", w.written}, {"mtime", w.mtime}};
                        return ordered(j);
                      }));
  t.add(async_command("create_note", {app_param(), arg("book", text), opt_arg("name", text)},
                      [](const CallContext& c, const Args& a) -> Result<nlohmann::json> {
                        // Keeps a missing name apart from an empty one: the first reaches
                        // create_note as nullopt, the second as an empty view.
                        std::optional<std::string_view> name;
                        if (auto* n = a.get<std::string>("name")) name = *n;
                        TAVIX_ASSIGN_OR_RETURN(meta, create_note(root_of(c), a.at<std::string>("book"), name));
                        // The same record shape as an entry in list_notes, so both can be read
                        // alike.
                        return ordered(meta_ordered(meta));
                      }));
  t.add(async_command("rename_note", {app_param(), arg("book", text), arg("name", text), arg("to", text)},
                      [](const CallContext& c, const Args& a) -> Result<nlohmann::json> {
                        TAVIX_ASSIGN_OR_RETURN(name, rename_note(root_of(c), a.at<std::string>("book"),
                                                                 a.at<std::string>("name"), a.at<std::string>("to")));
                        return nlohmann::json(name);
                      }));
  t.add(async_command("delete_note", {app_param(), arg("book", text), arg("name", text)},
                      [trash](const CallContext& c, const Args& a) -> Result<nlohmann::json> {
                        return null_or(
                            delete_note(root_of(c), a.at<std::string>("book"), a.at<std::string>("name"), trash));
                      }));
  t.add(async_command("save_asset", {app_param(), arg("book", text), arg("ext", text), bytes_arg("bytes")},
                      [](const CallContext& c, const Args& a) -> Result<nlohmann::json> {
                        const auto& b = a.at<std::vector<uint8_t>>("bytes");
                        // Views the argument's bytes without copying them. The length is given
                        // explicitly, so zero bytes inside a picture do not end it.
                        std::string_view bytes(reinterpret_cast<const char*>(b.data()), b.size());
                        TAVIX_ASSIGN_OR_RETURN(ref, save_note_asset(root_of(c), a.at<std::string>("book"),
                                                                    a.at<std::string>("ext"), bytes, unix_now()));
                        return nlohmann::json(ref);
                      }));
  t.add(async_command("copy_asset", {app_param(), arg("book", text), arg("path", text)},
                      [](const CallContext& c, const Args& a) -> Result<nlohmann::json> {
                        // Unlike save_asset, this row receives a path instead of the bytes, and
                        // the file is read on this side.
                        TAVIX_ASSIGN_OR_RETURN(ref, copy_asset(root_of(c), a.at<std::string>("book"),
                                                               a.at<std::string>("path"), unix_now()));
                        return nlohmann::json(ref);
                      }));
  // The reply must be settled once on every path: the two early returns settle it here, and
  // otherwise it goes to the worker with the terms.
  t.add(deferred_async_command("search_notes", {app_param(), arg("query", text)},
                               [search](CallContext c, Args a, Reply reply) {
                                 auto terms = search_terms(a.at<std::string>("query"));
                                 // Tested before `search`, so a query without terms gets an empty
                                 // list even when there is no worker.
                                 if (terms.empty()) return reply.resolve(nlohmann::json::array());
                                 if (!search) return reply.reject(tr("笔记搜索线程已退出"));
                                 // The terms and the reply are moved away, so nothing may use them
                                 // after this call.
                                 search->submit(root_of(c), std::move(terms), std::move(reply));
                               }));
  t.add(async_command("save_to_note", {app_param(), arg("text", text)},
                      [](const CallContext& c, const Args& a) -> Result<nlohmann::json> {
                        TAVIX_ASSIGN_OR_RETURN(ref, save_text_to_note(root_of(c), a.at<std::string>("text")));
                        // The request names no notebook, so the answer tells the page which
                        // notebook and note received the text.
                        json j{{"book", ref.book}, {"name", ref.name}};
                        return ordered(j);
                      }));
}

}  // namespace tavix::notes

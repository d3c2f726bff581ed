/*
 * Declares how the notes results turn into JSON: a Schema per record lists its keys in the order
 * they are written, and the codec lines at the end generate the readers and writers from those
 * lists. Notebook lists nest: NotebookList holds NotebookNode records, which hold NoteMeta
 * records, and the codec of the outer record calls the inner ones. No field carries a flag, so
 * keys are optional on reading and are written even when their value is empty or zero.
 */
#include "records/notes.h"

#include "records/schema.h"

namespace tavix {

namespace rec {

template <>
struct Schema<NoteMeta> {
  static constexpr std::string_view name = "NoteMeta";
  static constexpr auto fields =
      std::make_tuple(field("book", &NoteMeta::book), field("name", &NoteMeta::name),
                      field("mtime", &NoteMeta::mtime), field("size", &NoteMeta::size));
  static NoteMeta base() { return {}; }
};

template <>
struct Schema<NoteHit> {
  static constexpr std::string_view name = "NoteHit";
  static constexpr auto fields =
      std::make_tuple(field("book", &NoteHit::book), field("name", &NoteHit::name),
                      field("mtime", &NoteHit::mtime), field("snippet", &NoteHit::snippet));
  static NoteHit base() { return {}; }
};

// The two written forms order these keys differently: compact text follows this list (name, path,
// depth, notes), while the generic value sorts them by bytes (depth, name, notes, path).
template <>
struct Schema<NotebookNode> {
  static constexpr std::string_view name = "NotebookNode";
  static constexpr auto fields =
      std::make_tuple(field("name", &NotebookNode::name), field("path", &NotebookNode::path),
                      field("depth", &NotebookNode::depth), field("notes", &NotebookNode::notes));
  static NotebookNode base() { return {}; }
};

template <>
struct Schema<NotebookList> {
  static constexpr std::string_view name = "NotebookList";
  static constexpr auto fields =
      std::make_tuple(field("root", &NotebookList::root), field("books", &NotebookList::books),
                      field("loose", &NotebookList::loose));
  static NotebookList base() { return {}; }
};

template <>
struct Schema<NoteText> {
  static constexpr std::string_view name = "NoteText";
  static constexpr auto fields =
      std::make_tuple(field("text", &NoteText::text), field("mtime", &NoteText::mtime));
  static NoteText base() { return {}; }
};

// A default record is written as {"written":false,"mtime":0}; false and 0 are not left out.
template <>
struct Schema<NoteWritten> {
  static constexpr std::string_view name = "NoteWritten";
  static constexpr auto fields =
      std::make_tuple(field("written", &NoteWritten::written), field("mtime", &NoteWritten::mtime));
  static NoteWritten base() { return {}; }
};

template <>
struct Schema<NoteRef> {
  static constexpr std::string_view name = "NoteRef";
  static constexpr auto fields =
      std::make_tuple(field("book", &NoteRef::book), field("name", &NoteRef::name));
  static NoteRef base() { return {}; }
};

}  // namespace rec

// These lines must follow the Schema specialisations above, since instantiating a codec needs them
// complete.
TAVIX_RECORD_CODECS(NoteMeta)
TAVIX_RECORD_CODECS(NoteHit)
TAVIX_RECORD_CODECS(std::vector<NoteMeta>)
TAVIX_RECORD_CODECS(std::vector<NoteHit>)
TAVIX_RECORD_CODECS(NotebookNode)
TAVIX_RECORD_CODECS(std::vector<NotebookNode>)
TAVIX_RECORD_CODECS(NotebookList)
TAVIX_RECORD_CODECS(NoteText)
TAVIX_RECORD_CODECS(NoteWritten)
TAVIX_RECORD_CODECS(NoteRef)

}  // namespace tavix

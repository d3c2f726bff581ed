/*
 * Describes the context menu, text selection and editor prefill records to the JSON codecs. The
 * payload types are built from the smaller ones: CtxPayload holds rows and a strip, SelectPayload
 * a text and its cards. No key in these schemas is required, so a missing one leaves what base()
 * gave instead of failing the read.
 */
#include "records/menu.h"

#include "records/schema.h"

namespace tavix {

namespace rec {

template <>
struct Schema<MenuEntry> {
  static constexpr std::string_view name = "MenuEntry";
  static constexpr auto fields =
      std::make_tuple(field("label", &MenuEntry::label), field("command", &MenuEntry::command),
                      field("args", &MenuEntry::args), field("danger", &MenuEntry::danger));
  static MenuEntry base() { return {}; }
};

template <>
struct Schema<SizeStrip> {
  static constexpr std::string_view name = "SizeStrip";
  static constexpr auto fields =
      std::make_tuple(field("label", &SizeStrip::label), field("size", &SizeStrip::size));
  static SizeStrip base() { return {}; }
};

// Its "strip" is one member beside the "rows" list, so a size choice travels apart from the
// ordinary menu rows.
template <>
struct Schema<CtxPayload> {
  static constexpr std::string_view name = "CtxPayload";
  static constexpr auto fields =
      std::make_tuple(field("rows", &CtxPayload::rows), field("strip", &CtxPayload::strip));
  static CtxPayload base() { return {}; }
};

// The keys "label" and "kind" also occur in other records here, but each schema stands alone, and
// renaming one leaves the others as they are.
template <>
struct Schema<SelectCard> {
  static constexpr std::string_view name = "SelectCard";
  // "accent" alone carries kOmitEmpty: an empty one is left out of the written card, so whoever
  // takes the card must cope without that key. The other four are written even when empty.
  static constexpr auto fields = std::make_tuple(
      field("source", &SelectCard::source), field("label", &SelectCard::label),
      field("kind", &SelectCard::kind), field("value", &SelectCard::value),
      field("accent", &SelectCard::accent, kOmitEmpty));
  static SelectCard base() { return {}; }
};

template <>
struct Schema<SelectPayload> {
  static constexpr std::string_view name = "SelectPayload";
  static constexpr auto fields =
      std::make_tuple(field("text", &SelectPayload::text), field("cards", &SelectPayload::cards));
  static SelectPayload base() { return {}; }
};

// These six keys are spelled as in Item's schema, so a prefill and a dock item name the same
// values alike; keep both in step when renaming.
template <>
struct Schema<EditorPrefill> {
  static constexpr std::string_view name = "EditorPrefill";
  static constexpr auto fields = std::make_tuple(
      field("kind", &EditorPrefill::kind), field("name", &EditorPrefill::name),
      field("url", &EditorPrefill::url), field("entry", &EditorPrefill::entry),
      field("command", &EditorPrefill::command), field("cwd", &EditorPrefill::cwd));
  static EditorPrefill base() { return {}; }
};

}  // namespace rec

// Each type that callers read or write on its own needs a line here, including the list and
// optional forms; a codec for MenuEntry does not by itself instantiate one for its vector.
TAVIX_RECORD_CODECS(MenuEntry)
TAVIX_RECORD_CODECS(std::vector<MenuEntry>)
TAVIX_RECORD_CODECS(SizeStrip)
TAVIX_RECORD_CODECS(CtxPayload)
TAVIX_RECORD_CODECS(SelectCard)
TAVIX_RECORD_CODECS(SelectPayload)
TAVIX_RECORD_CODECS(std::vector<SelectCard>)
TAVIX_RECORD_CODECS(EditorPrefill)
TAVIX_RECORD_CODECS(std::optional<EditorPrefill>)

}  // namespace tavix

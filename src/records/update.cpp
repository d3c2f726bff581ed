/*
 * Gives the four updater records their schemas and places their codecs. Release is the building
 * block: the other three hold it as an optional, so a change to its tuple reaches each of them.
 */
#include "records/update.h"

#include "records/schema.h"

namespace tavix {

namespace rec {

template <>
struct Schema<Release> {
  static constexpr std::string_view name = "Release";
  static constexpr auto fields = std::make_tuple(
      field("version", &Release::version), field("notes", &Release::notes),
      field("url", &Release::url), field("size", &Release::size),
      field("sha256", &Release::sha256), field("publishedAt", &Release::publishedAt));
  static Release base() { return {}; }
};

template <>
struct Schema<UpdateResp> {
  static constexpr std::string_view name = "UpdateResp";
  // Both members are optionals, so "no update" stays distinct from a release whose texts are all
  // empty.
  static constexpr auto fields =
      std::make_tuple(field("update", &UpdateResp::update), field("latest", &UpdateResp::latest));
  static UpdateResp base() { return {}; }
};

template <>
struct Schema<Persisted> {
  static constexpr std::string_view name = "Persisted";
  static constexpr auto fields =
      std::make_tuple(field("info", &Persisted::info), field("latest", &Persisted::latest),
                      field("path", &Persisted::path), field("checkedAt", &Persisted::checkedAt));
  static Persisted base() { return {}; }
};

template <>
struct Schema<UpdateStatus> {
  static constexpr std::string_view name = "UpdateStatus";
  // The keys info, latest, path and checkedAt also occur in Persisted; the remaining six describe
  // the running program and the work in progress, and are not part of update.json.
  static constexpr auto fields = std::make_tuple(
      field("info", &UpdateStatus::info), field("latest", &UpdateStatus::latest),
      field("current", &UpdateStatus::current), field("path", &UpdateStatus::path),
      field("checking", &UpdateStatus::checking), field("downloading", &UpdateStatus::downloading),
      field("progress", &UpdateStatus::progress), field("error", &UpdateStatus::error),
      field("checkedAt", &UpdateStatus::checkedAt), field("devBuild", &UpdateStatus::devBuild));
  static UpdateStatus base() { return {}; }
};

}  // namespace rec

// The optional has a codec line of its own but no schema of its own; the fields it holds are
// described by the one for Release.
TAVIX_RECORD_CODECS(Release)
TAVIX_RECORD_CODECS(std::optional<Release>)
TAVIX_RECORD_CODECS(UpdateResp)
TAVIX_RECORD_CODECS(Persisted)
TAVIX_RECORD_CODECS(UpdateStatus)

}  // namespace tavix

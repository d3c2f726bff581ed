// The words of the dock's enumerations, shared by the files whose records
// hold one. Include only from .cpp files.
#pragma once

#include "records/dock.h"
#include "records/schema.h"

namespace tavix::rec {

template <>
struct EnumWords<DockEdge> {
  static constexpr std::string_view name = "DockEdge";
  static constexpr std::array<std::string_view, 2> words{"right", "left"};
};
template <>
struct EnumWords<Side> {
  static constexpr std::string_view name = "Side";
  static constexpr std::array<std::string_view, 2> words{"left", "right"};
};
template <>
struct EnumWords<Slot> {
  static constexpr std::string_view name = "Slot";
  static constexpr std::array<std::string_view, 5> words{"search", "clip", "files", "notebook",
                                                         "vault"};
};

}  // namespace tavix::rec

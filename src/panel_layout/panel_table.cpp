/*
 * Finds rows of the constant panel table by scanning for an exact label; returned pointers and
 * views refer to static data and stay valid.
 */
#include "panel_layout/panel_table.h"

namespace tavix::panel_layout {

const PanelSpec* panel_spec_for(std::string_view label) {
  for (const PanelSpec& s : kPanels)
    if (s.label == label) return &s;
  return nullptr;
}

std::vector<std::string_view> other_panels(std::string_view label) {
  std::vector<std::string_view> out;
  if (!panel_spec_for(label)) return out;
  for (const PanelSpec& s : kPanels)
    if (s.label != label) out.push_back(s.label);
  return out;
}

}  // namespace tavix::panel_layout

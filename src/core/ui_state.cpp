/*
 * Keeps one borrowed UiState pointer per thread, null until that thread sets it.
 */
#include "core/ui_state.h"

namespace tavix {
namespace {
thread_local const UiState* t_ui = nullptr;
}  // namespace

const UiState* current_ui() { return t_ui; }
void set_current_ui(const UiState* ui) { t_ui = ui; }

}  // namespace tavix

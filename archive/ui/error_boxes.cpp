/*
 * Hands each error text and the owner window to ShowErrorText.
 */
#include "archive/ui/error_boxes.h"

#include "core/ui/dialog_helpers.h"

namespace dh {

void WxErrorBoxes::ShowError(const std::string& text) { ShowErrorText(owner_, text); }

}  // namespace dh

/*
 * Shows a MessageDialog as a task dialog owned by `owner`, with the caller's labels as custom
 * buttons or a lone OK when there are none, and turns the button pressed into Accepted or
 * Rejected.
 */
#include "framework/webview2/task_dialog.hpp"

#include "platform/win32/windows_text.hpp"

#include <commctrl.h>

#include <string>
#include <vector>

namespace zelmo::framework::webview2 {
namespace {

// Custom IDs kept clear of the common button IDs such as IDOK and IDCANCEL.
constexpr int ACCEPT_BUTTON = 100;
constexpr int REJECT_BUTTON = 101;

PCWSTR main_icon(DialogKind kind) {
  switch (kind) {
    case DialogKind::Info:
      return TD_INFORMATION_ICON;
    case DialogKind::Warning:
      return TD_WARNING_ICON;
    case DialogKind::Error:
      return TD_ERROR_ICON;
  }
  return TD_INFORMATION_ICON;
}

}  // namespace

DialogAnswer run_task_dialog(const MessageDialog& dialog, HWND owner) {
  using platform::win32::to_wide;
  const std::wstring title = to_wide(dialog.title);
  const std::wstring text = to_wide(dialog.text);
  // The wide strings must outlive TaskDialogIndirect, since the buttons point into them.
  const std::wstring accept = to_wide(dialog.accept_label.value_or(""));
  const std::wstring reject = to_wide(dialog.reject_label.value_or(""));

  std::vector<TASKDIALOG_BUTTON> buttons;
  if (dialog.accept_label) buttons.push_back(TASKDIALOG_BUTTON{ACCEPT_BUTTON, accept.c_str()});
  if (dialog.reject_label) buttons.push_back(TASKDIALOG_BUTTON{REJECT_BUTTON, reject.c_str()});

  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = owner;
  config.hInstance = GetModuleHandleW(nullptr);
  // Escape and the close button answer IDCANCEL, which rejects.
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW | TDF_SIZE_TO_CONTENT;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = main_icon(dialog.kind);
  config.pszContent = text.c_str();
  if (buttons.empty()) {
    // A lone OK button, which counts as accepting.
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.nDefaultButton = IDOK;
  } else {
    config.pButtons = buttons.data();
    config.cButtons = static_cast<UINT>(buttons.size());
    // The default button answers Return: accept if present, else reject.
    config.nDefaultButton = dialog.accept_label ? ACCEPT_BUTTON : REJECT_BUTTON;
  }
  int pressed = 0;
  // A dialog that could not be shown counts as rejected.
  if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) return DialogAnswer::Rejected;
  return pressed == ACCEPT_BUTTON || pressed == IDOK ? DialogAnswer::Accepted : DialogAnswer::Rejected;
}

}  // namespace zelmo::framework::webview2

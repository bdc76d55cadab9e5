#pragma once
// A message dialog as a Windows task dialog, with the caller's own button labels.

#include "framework/message_dialog.hpp"

#include <windows.h>

namespace zelmo::framework::webview2 {

// Shows the dialog on this (the UI) thread and returns when it is dismissed. Return accepts;
// Escape and the close button reject.
DialogAnswer run_task_dialog(const MessageDialog& dialog, HWND owner);

}  // namespace zelmo::framework::webview2

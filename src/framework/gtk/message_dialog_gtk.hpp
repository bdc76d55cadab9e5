#pragma once
// Native message dialogs, shown by the main thread.

#include "framework/message_dialog.hpp"

#include <functional>

namespace zelmo::framework::gtk {

// Shows `dialog` without an owner window, kept above the others and focused; calls
// `answered` once when the user dismisses it. Main thread only; returns at once.
void present_message_dialog(const MessageDialog& dialog, std::function<void(DialogAnswer)> answered);

// Keeps GTK from noting on standard error that a dialog has no owner window, which is
// how these dialogs are meant to be.
void quiet_ownerless_dialog_notes();

}  // namespace zelmo::framework::gtk

#pragma once
// A native, blocking message dialog.

#include <optional>
#include <string>

namespace zelmo::framework {

enum class DialogKind { Info, Warning, Error };

struct MessageDialog {
  std::string title;
  std::string text;
  DialogKind kind = DialogKind::Info;
  // No labels: a single OK button with the platform's own label, which Return presses.
  // Both labels: a question, with an accept and a reject button; Escape or closing rejects.
  // On GTK a question has no default (Return answers nothing; a click does) and every dialog
  // ignores the keys of its first second and of a burst (a barcode scanner's): see
  // framework/deliberate_keys.hpp. The Windows task dialog still defaults to accepting.
  std::optional<std::string> accept_label;
  std::optional<std::string> reject_label;
};

enum class DialogAnswer { Accepted, Rejected };

}  // namespace zelmo::framework

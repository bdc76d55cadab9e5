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
  // No labels: a single OK button with the platform's own label.
  // Both labels: an accept and a reject button; Return accepts, Escape or closing rejects.
  std::optional<std::string> accept_label;
  std::optional<std::string> reject_label;
};

enum class DialogAnswer { Accepted, Rejected };

}  // namespace zelmo::framework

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
  // Both labels: a question, with an accept and a reject button and no default: Return
  // answers nothing, a click on a button answers; Escape or closing rejects.
  // Every dialog ignores the keys of its first second and those of a burst (a barcode
  // scanner's): see framework/deliberate_keys.hpp.
  std::optional<std::string> accept_label;
  std::optional<std::string> reject_label;
};

enum class DialogAnswer { Accepted, Rejected };

}  // namespace zelmo::framework

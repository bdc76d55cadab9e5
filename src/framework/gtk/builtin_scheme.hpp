#pragma once
// The custom URI scheme that serves the built-in content from memory.

#include "config/embedded_file.hpp"

#include <span>
#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace zelmo::framework::gtk {

inline constexpr std::string_view BUILTIN_SCHEME = "zelmo";

// "zelmo://localhost/<path>": the address of a built-in page.
std::string builtin_url(std::string_view path);

// Answers every request of the scheme on `context` from `files` (which must outlive it).
void register_builtin_scheme(WebKitWebContext* context, std::span<const config::EmbeddedFile> files);

}  // namespace zelmo::framework::gtk

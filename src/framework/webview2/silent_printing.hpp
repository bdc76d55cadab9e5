#pragma once
// Receipts printed the moment a page asks (window.print()), with no dialog, through the web
// view's print API, and one "[impresion]" line for each job's result.

#include "framework/webview2/webview2_abi.hpp"
#include "framework/window_description.hpp"

#include <string_view>

namespace zelmo::framework::webview2 {

// Page script that turns window.print() into a print request to the host (the message below).
std::string_view silent_print_script();

// The page message (as the runtime hands it over, JSON) that asks for the page to be printed.
bool is_print_request(std::string_view message_json);

// Prints what `view` shows to the printer `how` names (the default printer when it names
// none) with its paper and margins, without a dialog. A runtime too old to print that way, a
// missing printer or a failed job is a line, never a dialog. UI thread.
void print_silently(abi::ICoreWebView2* view, abi::ICoreWebView2Environment* environment, const SilentPrinting& how);

}  // namespace zelmo::framework::webview2

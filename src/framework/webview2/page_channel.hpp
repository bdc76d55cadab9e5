#pragma once
// The message channel offered to every page on Windows: every call is refused, with the
// same refusal text as on Linux.

#include <string>
#include <string_view>

namespace zelmo::framework::webview2 {

// Defines `window.__ZELMO_INTERNALS__.invoke(cmd, args)` over the web view's message channel;
// each call's promise is rejected with the host's answer.
std::string_view page_channel_script();

// The host's answer (JSON) to one message (JSON) a page posted; empty when the message is
// no call of the script above, so there is no one to answer.
std::string answer_page_message(std::string_view message_json);

}  // namespace zelmo::framework::webview2

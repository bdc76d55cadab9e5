#include "service/relay.hpp"

#include "platform/console.hpp"
#include "service/recent_output.hpp"
#include "service/utf8_text.hpp"

namespace zelmo::service {

RelayOutput RelayOutput::console() {
  return RelayOutput{
      [](std::string_view text) { platform::console_write(platform::ConsoleStream::Output, text); },
      [](std::string_view text) {
        platform::console_write(platform::ConsoleStream::Error, text);
        platform::console_flush(platform::ConsoleStream::Error);
      },
      [] { platform::console_flush(platform::ConsoleStream::Output); },
  };
}

std::string exit_code_text(std::optional<int> code) {
  return code ? "Some(" + std::to_string(*code) + ")" : std::string("None");
}

void relay_service_events(ServiceEventQueue& queue, RecentOutput& recent_output, ServiceExited& service_exited,
                          const RelayOutput& output) {
  while (auto event = queue.pop()) {
    switch (event->kind) {
      case ServiceEvent::Kind::OutputLine:
      case ServiceEvent::Kind::ErrorOutputLine: {
        // Both streams of the service go to the shell's standard output. Nearly every line
        // is valid UTF-8 already and is then used as it is, without a copy.
        std::string decoded;
        const std::string& text =
            is_valid_utf8(event->data) ? event->data : (decoded = decode_utf8_lossy(event->data));
        output.standard_output(text);
        append_recent_output(recent_output, text);
        if (!queue.has_event()) output.flush_standard_output();
        break;
      }
      case ServiceEvent::Kind::Failure:
        output.flush_standard_output();
        output.standard_error("[sidecar] error: " + event->data + "\n");
        append_recent_output(recent_output, event->data);
        break;
      case ServiceEvent::Kind::Terminated:
        output.flush_standard_output();
        output.standard_error("[sidecar] termin\xC3\xB3 con c\xC3\xB3" "digo " + exit_code_text(event->exit_code) + "\n");
        // After the last RecentOutput update: whoever sees the flag (acquire) then finds
        // every line that came before it.
        service_exited.store(true, std::memory_order_release);
        break;
    }
  }
}

}  // namespace zelmo::service

#include "service/relay.hpp"

#include "platform/console.hpp"
#include "service/recent_output.hpp"
#include "text/utf8_text.hpp"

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

namespace {

// The most a burst of lines gathers before it is written: one write for many lines costs
// the console, and the log's copy of it, far less than one write per line.
constexpr std::size_t GATHERED_OUTPUT_BYTES = 64 * 1024;

// Lines of the service's output not yet written, kept only while further events wait.
class GatheredOutput {
 public:
  explicit GatheredOutput(const RelayOutput& output) : output_(output) { text_.reserve(GATHERED_OUTPUT_BYTES); }

  void add(const std::string& line) {
    if (text_.size() + line.size() > GATHERED_OUTPUT_BYTES) write();
    if (line.size() >= GATHERED_OUTPUT_BYTES) {
      output_.standard_output(line);
      return;
    }
    text_ += line;
  }

  // Writes what was gathered and hands it to the system.
  void flush() {
    write();
    output_.flush_standard_output();
  }

 private:
  void write() {
    if (text_.empty()) return;
    output_.standard_output(text_);
    text_.clear();
  }

  const RelayOutput& output_;
  std::string text_;
};

}  // namespace

std::string exit_code_text(std::optional<int> code) {
  return code ? "Some(" + std::to_string(*code) + ")" : std::string("None");
}

void relay_service_events(ServiceEventQueue& queue, RecentOutput& recent_output, ServiceExited& service_exited,
                          const RelayOutput& output) {
  GatheredOutput gathered(output);
  while (auto event = queue.pop()) {
    switch (event->kind) {
      case ServiceEvent::Kind::OutputLine:
      case ServiceEvent::Kind::ErrorOutputLine: {
        // Both streams of the service go to the shell's standard output. Nearly every line
        // is valid UTF-8 already and is then used as it is, without a copy.
        std::string decoded;
        const std::string& text =
            text::is_valid_utf8(event->data) ? event->data : (decoded = text::decode_utf8_lossy(event->data));
        gathered.add(text);
        append_recent_output(recent_output, text);
        // A line is never held back waiting for the next one longer than the brief spin
        // that lets a burst go out in one write.
        if (!queue.has_event_soon()) gathered.flush();
        break;
      }
      case ServiceEvent::Kind::Failure:
        gathered.flush();
        output.standard_error("[sidecar] error: " + event->data + "\n");
        append_recent_output(recent_output, event->data);
        break;
      case ServiceEvent::Kind::Terminated:
        gathered.flush();
        output.standard_error("[sidecar] termin\xC3\xB3 con c\xC3\xB3" "digo " + exit_code_text(event->exit_code) + "\n");
        // After the last RecentOutput update: whoever sees the flag (acquire) then finds
        // every line that came before it.
        service_exited.store(true, std::memory_order_release);
        break;
    }
  }
}

}  // namespace zelmo::service

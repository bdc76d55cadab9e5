// The relay's own texts and its bookkeeping, fed straight through the queue.
#include "service/relay.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zelmo::service {
namespace {

// Everything the relay wrote through the three callbacks, kept for the expectations.
struct Captured {
  std::string out;
  std::string err;
  std::string order;  // "o" per output write, "f" per flush, "e" per error write
};

// The events are pushed from their own thread, as a producer would push them. producer_done lets
// relay_service_events return once the queue is drained, and the jthread joins when the function
// returns.
Captured relay(std::vector<ServiceEvent> events, RecentOutput& recent, ServiceExited& exited) {
  Captured captured;
  ServiceEventQueue queue(1);
  std::jthread producer([&queue, events = std::move(events)]() mutable {
    for (auto& event : events) queue.push(std::move(event));
    queue.producer_done();
  });
  // Callbacks for standard output, standard error and flush, in that order.
  const RelayOutput output{
      [&](std::string_view text) { captured.out += text; captured.order += 'o'; },
      [&](std::string_view text) { captured.err += text; captured.order += 'e'; },
      [&] { captured.order += 'f'; },
  };
  relay_service_events(queue, recent, exited, output);
  return captured;
}

TEST(Relay, WritesEachEventKindAsItShould) {
  RecentOutput recent;
  ServiceExited exited{false};
  // Four kinds of event: an output line, an error-output line carrying an invalid byte, a failure,
  // and a termination with code -1.
  const auto captured = relay({ServiceEvent::output_line("uno\n"), ServiceEvent::error_output_line("dos \xFF\r\n"),
                               ServiceEvent::failure("Bad file descriptor"), ServiceEvent::terminated(-1)},
                              recent, exited);
  // Both kinds of output line go to standard output. The \xFF byte, which is not valid UTF-8, is
  // replaced by a three-byte sequence, and the \r\n ending is kept.
  EXPECT_EQ(captured.out, "uno\ndos \xEF\xBF\xBD\r\n");
  // The failure and the termination go to standard error with a [sidecar] prefix, and the exit
  // code appears in the form exit_code_text gives it.
  EXPECT_EQ(captured.err,
            "[sidecar] error: Bad file descriptor\n[sidecar] termin\xC3\xB3 con c\xC3\xB3" "digo Some(-1)\n");
  // Recent lines drop their line endings and hold the replaced text. The failure message joins
  // them, but the termination does not.
  EXPECT_EQ(std::vector<std::string>(recent.lines.begin(), recent.lines.end()),
            (std::vector<std::string>{"uno", "dos \xEF\xBF\xBD", "Bad file descriptor"}));
  EXPECT_TRUE(exited.load());
  // Standard output is flushed before anything goes to standard error, and at the end.
  EXPECT_EQ(captured.order.back(), 'e');
  const auto first_error = captured.order.find('e');
  ASSERT_NE(first_error, std::string::npos);
  // The write just before the first error write is a flush.
  EXPECT_EQ(captured.order[first_error - 1], 'f');
  EXPECT_LT(captured.order.rfind('o'), first_error);
}

TEST(Relay, ExitCodeTexts) {
  // A code that is present is shown as Some(n), negative values included; a missing code is shown
  // as None.
  EXPECT_EQ(exit_code_text(3), "Some(3)");
  EXPECT_EQ(exit_code_text(0), "Some(0)");
  EXPECT_EQ(exit_code_text(-1073741510), "Some(-1073741510)");
  EXPECT_EQ(exit_code_text(std::nullopt), "None");
}

TEST(Relay, TerminationLeavesRecentOutputAsItIs) {
  RecentOutput recent;
  ServiceExited exited{false};
  // A termination with no exit code still marks the service as exited.
  relay({ServiceEvent::terminated(std::nullopt)}, recent, exited);
  EXPECT_TRUE(recent.lines.empty());
  EXPECT_TRUE(exited.load());
}

}  // namespace
}  // namespace zelmo::service

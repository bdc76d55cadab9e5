/*
 * Tests the shell's readiness probe against scripted loopback peers. Single attempts are checked
 * for the exact request bytes, for readiness (the whole answer, within MAX_HEALTH_ANSWER_BYTES,
 * contains the case-sensitive marker "zelmo-sidecar" whatever the status), for the receive
 * time-out, and for parsing that accepts only dotted IPv4 with a port. The wait_until_ready tests
 * cover the loop of attempts: retrying, checking the deadline before each attempt, noticing that
 * the service has ended, and the optional question of who holds the port. Each listener lives
 * within one test or loop iteration, so its thread is stopped and joined before the next begins.
 */
#include "shell/readiness_probe.hpp"

#include "loopback_listener.hpp"
#include "platform/tcp_stream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zelmo::shell {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackListener;
using testing::PeerConnection;
using Clock = std::chrono::steady_clock;

// Both heads say Connection: close; the scripts close after sending, which marks the end of the
// answer for the probe.
const std::string HEAD_200 = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
const std::string HEAD_500 = "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n";

// Reads the request, sends `parts` with a short pause between them, then closes.
LoopbackListener::Script answer(std::vector<std::string> parts) {
  // The pause makes the probe receive each part in a separate read. Its result is ignored, so a
  // stopping listener just sends the remaining parts at once.
  return [parts = std::move(parts)](PeerConnection& peer) {
    peer.read_request();
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) peer.pause(30ms);
      peer.send(parts[i]);
    }
  };
}

TEST(HealthRequest, IsTheExactBytesWithTheServiceAddressAsHost) {
  EXPECT_EQ(health_request(SERVICE_ADDRESS),
            "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1:4317\r\nConnection: close\r\n\r\n");
}

TEST(ProbeHealthOnce, SendsTheHealthRequestAndNothingElse) {
  LoopbackListener listener(answer({HEAD_200 + R"({"service":"zelmo-sidecar"})"}));
  ASSERT_TRUE(probe_health_once(listener.ipv4_address()));
  // The listener records one head per connection that read one, so a single matching entry also
  // shows one connection and no extra request.
  EXPECT_EQ(listener.requests(), std::vector{health_request(listener.ipv4_address())});
}

struct AnswerCase {
  const char* name;
  std::vector<std::string> parts;
  bool ready;
  // Lets googletest print a failing case by its name instead of its bytes.
  friend void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }
};

class ProbeAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ProbeAnswers, ReadyExactlyWhenTheWholeAnswerNamesTheService) {
  LoopbackListener listener(answer(GetParam().parts));
  EXPECT_EQ(probe_health_once(listener.ipv4_address()), GetParam().ready);
  // One probe_health_once call makes exactly one connection, whatever the answer.
  EXPECT_EQ(listener.connections(), 1);
}

// The head and the marker, padded with 'x' to exactly size bytes. The marker always sits near the
// front, so only the total size decides the bound cases. A size smaller than the head plus the
// marker would cut the marker off.
std::string sized_answer(std::size_t size) {
  std::string body = HEAD_200 + "zelmo-sidecar";
  body.resize(size, 'x');
  return body;
}

// The rows show that the marker may span sends, that the status code does not matter, and that the
// marker must match case exactly. They also show that the bound counts the whole answer, head
// included: one byte over fails even with the marker early.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeAnswers,
    ::testing::Values(
        AnswerCase{"healthy", {HEAD_200 + R"({"status":"ok","service":"zelmo-sidecar"})"}, true},
        AnswerCase{"marker_split_over_sends", {HEAD_200 + R"({"service":"zel)", "mo-si", R"(decar"})"}, true},
        AnswerCase{"status_500_with_marker", {HEAD_500 + "zelmo-sidecar is starting"}, true},
        AnswerCase{"marker_in_a_header", {"HTTP/1.1 404 Not Found\r\nServer: zelmo-sidecar\r\n\r\n"}, true},
        AnswerCase{"status_200_without_marker", {HEAD_200 + R"({"status":"ok","service":"nginx"})"}, false},
        AnswerCase{"marker_in_other_case", {HEAD_200 + "Zelmo-Sidecar"}, false},
        // A truncated three-byte sequence right before the marker: a decoder that let it
        // swallow the next bytes would lose the "z".
        AnswerCase{"invalid_utf8_before_marker", {HEAD_200 + "\xff\xfe\xc3(\xe2\x82" + "zelmo-sidecar"}, true},
        AnswerCase{"closes_without_answer", {}, false},
        AnswerCase{"exactly_the_bound", {sized_answer(MAX_HEALTH_ANSWER_BYTES)}, true},
        AnswerCase{"one_byte_over_the_bound", {sized_answer(MAX_HEALTH_ANSWER_BYTES + 1)}, false},
        AnswerCase{"far_over_the_bound", {sized_answer(4 * MAX_HEALTH_ANSWER_BYTES)}, false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Each attempt ends with the 2-second receive time-out; what came before it is dropped.
TEST(ProbeHealthOnce, FailsAfterTheReceiveTimeOutWhenThePeerKeepsTheConnectionOpen) {
  // Both scripts end in hold_open, which returns only when the probe closes or the listener stops.
  struct Case {
    const char* name;
    LoopbackListener::Script script;
  };
  const Case cases[] = {
      {"marker_then_silence",
       [](PeerConnection& peer) {
         peer.read_request();
         peer.send(HEAD_200 + "zelmo-sidecar");
         peer.hold_open();
       }},
      {"accepts_and_never_answers", [](PeerConnection& peer) { peer.hold_open(); }},
  };
  // At least 1.5 s shows the probe waited for its time-out instead of acting on the early marker;
  // the 15 s ceiling leaves room for a slow machine.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackListener listener(c.script);
    const auto start = Clock::now();
    EXPECT_FALSE(probe_health_once(listener.ipv4_address()));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 15s);
  }
}

TEST(ProbeHealthOnce, NeverReachesAServiceListeningOnlyOnIpv6) {
  std::unique_ptr<LoopbackListener> listener;
  try {
    // The constructor throws when there is no [::1] to bind; the test then skips instead of
    // failing.
    listener = std::make_unique<LoopbackListener>(answer({HEAD_200 + "zelmo-sidecar"}),
                                                  LoopbackListener::Family::Ipv6Only);
  } catch (const std::exception& error) {
    GTEST_SKIP() << "no IPv6 loopback here: " << error.what();
  }
  EXPECT_FALSE(probe_health_once("127.0.0.1:" + std::to_string(listener->port())));
  EXPECT_EQ(listener->connections(), 0);
}

TEST(ProbeHealthOnce, FailsWhenNothingListensOrTheAddressIsNotIpv4) {
  // A refused connection on a port with no listener is a plain failure.
  EXPECT_FALSE(probe_health_once("127.0.0.1:" + std::to_string(testing::unused_ipv4_port())));
  // The probe refuses a host name, IPv6, a missing port, a port above 65535, a leading zero, three
  // or five octets and a signed port without connecting.
  for (const char* address : {"", "localhost:4317", "[::1]:4317", "127.0.0.1", "127.0.0.1:65536", "127.0.0.01:4317",
                              "127.0.0:4317", "127.0.0.1.1:4317", "127.0.0.1:+43"}) {
    EXPECT_FALSE(parse_ipv4_socket_address(address).has_value()) << address;
    EXPECT_FALSE(probe_health_once(address)) << address;
  }
  const auto parsed = parse_ipv4_socket_address(SERVICE_ADDRESS);
  ASSERT_TRUE(parsed.has_value());
  // Octets come in address order, and the port is the number as written.
  EXPECT_EQ(parsed->octets, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
  EXPECT_EQ(parsed->port, 4317);
}

TEST(WaitUntilReady, ReadyOnAMarkedAnswerEvenWhenTheServiceHasAlreadyEnded) {
  LoopbackListener listener(answer({HEAD_200 + "zelmo-sidecar"}));
  const service::ServiceExited exited{true};
  // exited is already true, yet a marked answer still gives Ready.
  EXPECT_EQ(wait_until_ready(exited, listener.ipv4_address(), 5s), ReadinessOutcome::Ready);
}

TEST(WaitUntilReady, KeepsTryingUntilTheServiceAnswers) {
  // Atomic because the script runs on the listener's thread. The first two answers say "starting"
  // and the third has the marker, so three connections show the wait stops at the first ready
  // answer.
  std::atomic<int> attempts{0};
  LoopbackListener listener([&](PeerConnection& peer) {
    peer.read_request();
    peer.send(HEAD_500 + (++attempts < 3 ? "starting" : "zelmo-sidecar"));
  });
  const service::ServiceExited exited{false};
  EXPECT_EQ(wait_until_ready(exited, listener.ipv4_address(), 20s), ReadinessOutcome::Ready);
  EXPECT_EQ(listener.connections(), 3);
}

TEST(WaitUntilReady, TimesOutWhenNoAnswerNamesTheService) {
  LoopbackListener listener(answer({HEAD_200 + "another program"}));
  const service::ServiceExited exited{false};
  // Long enough for several attempts even where each connect is slow (Wine on a busy machine).
  EXPECT_EQ(wait_until_ready(exited, listener.ipv4_address(), 3s), ReadinessOutcome::TimedOut);
  // Two or more connections show that an unmarked answer leads to another attempt, not to the end
  // of the wait.
  EXPECT_GE(listener.connections(), 2);
}

// Each receive gets a byte well within its 2-second time-out, so only the wait's own end can
// stop the attempt; the answer would name the service if it were ever completed.
TEST(WaitUntilReady, APeerTricklingItsAnswerCannotHoldTheWaitOpen) {
  // Sends one byte every 300 ms. The 32-byte answer would be complete after about 9.6 s, followed
  // by spaces until 20 s. A stop makes pause return false and the script exits.
  LoopbackListener listener([](PeerConnection& peer) {
    peer.read_request();
    const std::string answer = "HTTP/1.1 200 OK\r\n\r\nzelmo-sidecar";  // whole after about 10 s
    const auto start = Clock::now();
    for (std::size_t i = 0; Clock::now() - start < 20s; ++i) {
      peer.send(i < answer.size() ? answer.substr(i, 1) : std::string(" "));
      if (!peer.pause(300ms)) return;
    }
  });
  const service::ServiceExited exited{false};
  const auto start = Clock::now();
  // TimedOut within 12 s means the attempt was cut off before the trickled marker could complete.
  EXPECT_EQ(wait_until_ready(exited, listener.ipv4_address(), 1s), ReadinessOutcome::TimedOut);
  EXPECT_LT(Clock::now() - start, 12s);
}

TEST(WaitUntilReady, TestsTheDeadlineBeforeEachAttempt) {
  LoopbackListener listener(answer({HEAD_200 + "zelmo-sidecar"}));
  const service::ServiceExited exited{false};
  // A zero deadline ends the wait before any attempt, so no connection is made.
  EXPECT_EQ(wait_until_ready(exited, listener.ipv4_address(), 0ms), ReadinessOutcome::TimedOut);
  EXPECT_EQ(listener.connections(), 0);
}

// An answer that names the service counts only when the listener is the service's own.
TEST(WaitUntilReady, AnAnsweringListenerCountsOnlyWhenItIsTheServicesOwn) {
  using platform::PortHolder;
  using platform::PortHolderKind;
  // holder is what the port check returns: a kind with an optional number, or nullopt when it
  // cannot be told.
  struct Case {
    const char* name;
    std::optional<PortHolder> holder;
    ReadinessOutcome outcome;
  };
  const Case cases[] = {
      {"the service's own", PortHolder{PortHolderKind::Ours, std::nullopt}, ReadinessOutcome::Ready},
      {"another program's", PortHolder{PortHolderKind::AnotherOne, 42}, ReadinessOutcome::PortTaken},
      {"closed since it answered", PortHolder{PortHolderKind::Nobody, std::nullopt}, ReadinessOutcome::TimedOut},
      {"can't be told", std::nullopt, ReadinessOutcome::Ready},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackListener listener(answer({HEAD_200 + "zelmo-sidecar"}));
    const service::ServiceExited exited{false};
    int asked = 0;
    // The callback runs after each marked answer. When the holder is Nobody, the wait keeps trying
    // until 700 ms, asking once per attempt, so asked must equal connections.
    const auto outcome = wait_until_ready(exited, listener.ipv4_address(), 700ms, [&] {
      ++asked;
      return c.holder;
    });
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(asked, listener.connections());
  }
}

// With the product's 30-second wait: a service that ends before it ever answers is noticed
// after the next failed attempt, long before the wait is over.
TEST(WaitUntilReady, ReportsTheServiceEndedLongBeforeTheDeadline) {
  struct Case {
    const char* name;
    std::optional<LoopbackListener::Script> script;  // none: nothing listens
  };
  const Case cases[] = {
      {"nothing_listens", std::nullopt},
      {"answers_without_marker", answer({HEAD_200 + "not yet"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // optional because the nothing-listens case has no listener. emplace builds it in place, since
    // a LoopbackListener cannot be copied or moved.
    std::optional<LoopbackListener> listener;
    std::string address = "127.0.0.1:" + std::to_string(testing::unused_ipv4_port());
    if (c.script) address = listener.emplace(*c.script).ipv4_address();
    service::ServiceExited exited{false};
    // Marks the service as ended after 400 ms. The jthread is declared after the listener, so it
    // is joined before the listener is stopped.
    std::jthread service_end([&] {
      std::this_thread::sleep_for(400ms);
      exited.store(true, std::memory_order_release);
    });
    const auto start = Clock::now();
    // No deadline is passed, so the default applies; finishing within 15 s shows the end was
    // noticed between attempts.
    EXPECT_EQ(wait_until_ready(exited, address), ReadinessOutcome::ServiceEnded);
    EXPECT_LT(Clock::now() - start, 15s);
  }
}

}  // namespace
}  // namespace zelmo::shell

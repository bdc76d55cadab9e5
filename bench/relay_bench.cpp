// The service output path under load: a child writing 256 MiB of ~100-byte log lines goes
// through the real spawn, readers, one-event queue and relay (writing to this process's
// standard output, a pipe drained here), against `grep --line-buffered ''` (a peer that
// also handles the stream one line at a time) on the same bytes in the same run.
//
//   relay_bench [MiB]          prints figures on standard error
//   relay_bench --emit MiB     the service: writes the lines to standard output
//
// Every line is a hand-off between two threads, so the figure depends on both threads
// getting a processor: on a machine busy with other work, run it as
// `nice -n -19 relay_bench` (the peer then runs at the same priority too).
#include "platform/child_process.hpp"
#include "service/service_watch.hpp"

#include <sodium.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace zelmo;

// Line i of the stream: deterministic, 90 to 110 bytes.
std::string line(std::uint64_t i) {
  char buffer[160];
  const int n = std::snprintf(buffer, sizeof buffer,
                              "2026-12-16T03:%02u:%02u.%03uZ INFO  [pos] request id=%08llu path=/api/v1/sales/%llu "
                              "status=200 ms=%u%s\n",
                              static_cast<unsigned>(i / 60000 % 60), static_cast<unsigned>(i / 1000 % 60),
                              static_cast<unsigned>(i % 1000), static_cast<unsigned long long>(i),
                              static_cast<unsigned long long>(i % 9973), static_cast<unsigned>(i % 997),
                              i % 3 == 0 ? " cache=hit" : "");
  return std::string(buffer, static_cast<std::size_t>(n));
}

// Calls `sink` with the stream in chunks of about 64 KiB until `bytes` are out; returns the
// number of lines.
template <typename Sink>
std::uint64_t generate(std::uint64_t bytes, Sink&& sink) {
  std::string chunk;
  std::uint64_t written = 0;
  std::uint64_t lines = 0;
  while (written < bytes) {
    chunk += line(lines++);
    if (chunk.size() >= 65536) {
      written += chunk.size();
      sink(chunk);
      chunk.clear();
    }
  }
  if (!chunk.empty()) sink(chunk);
  return lines;
}

int emit(std::uint64_t bytes) {
  generate(bytes, [](const std::string& chunk) {
    std::size_t off = 0;
    while (off < chunk.size()) {
      const ssize_t n = ::write(1, chunk.data() + off, chunk.size() - off);
      if (n <= 0) ::_exit(1);
      off += static_cast<std::size_t>(n);
    }
  });
  return 0;
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string entry; std::getline(status, entry);) {
    if (entry.rfind("VmRSS:", 0) == 0) return std::stol(entry.substr(6));
  }
  return -1;
}

struct Drained {
  std::uint64_t bytes = 0;
  std::array<unsigned char, 32> hash{};
};

// Reads `fd` to its end, counting and hashing.
Drained drain(int fd) {
  Drained out;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, out.hash.size());
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    out.bytes += static_cast<std::uint64_t>(n);
    crypto_generichash_update(&state, reinterpret_cast<unsigned char*>(buffer.data()), static_cast<std::size_t>(n));
  }
  crypto_generichash_final(&state, out.hash.data(), out.hash.size());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--emit") == 0) return emit(std::stoull(argv[2]) << 20);
  if (sodium_init() < 0) return 1;
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 256;
  const std::uint64_t bytes = mib << 20;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();

  // What the stream must look like: its line count and hash.
  crypto_generichash_state state;
  std::array<unsigned char, 32> expected_hash{};
  crypto_generichash_init(&state, nullptr, 0, expected_hash.size());
  std::uint64_t expected_bytes = 0;
  const std::uint64_t lines = generate(bytes, [&](const std::string& chunk) {
    expected_bytes += chunk.size();
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
  });
  crypto_generichash_final(&state, expected_hash.data(), expected_hash.size());

  // Our path: standard output becomes a pipe drained by a thread of this process.
  std::fflush(stdout);
  int out_pipe[2];
  if (::pipe(out_pipe) != 0) return 1;
  ::dup2(out_pipe[1], 1);
  ::close(out_pipe[1]);
  Drained ours;
  std::thread drainer([&] { ours = drain(out_pipe[0]); });

  const long rss_before = rss_kib();
  const auto started = Clock::now();
  auto child = platform::spawn_child({self, {"--emit", std::to_string(mib)}, {}, platform::current_environment()});
  if (!child) {
    std::fprintf(stderr, "spawn: %s\n", child.error().message.c_str());
    return 1;
  }
  auto recent = std::make_shared<service::RecentOutput>();
  auto exited = std::make_shared<service::ServiceExited>(false);
  long rss_quarter = -1;
  long rss_peak_sampled = rss_before;
  {
    service::ServiceWatch watch;
    watch.start_producers(child->process, std::move(child->stdout_pipe), std::move(child->stderr_pipe));
    watch.start_relay(recent, exited);
    const auto rough = std::chrono::duration<double>(static_cast<double>(lines) / 400000.0);
    while (!exited->load(std::memory_order_acquire)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const long now = rss_kib();
      rss_peak_sampled = std::max(rss_peak_sampled, now);
      if (rss_quarter < 0 && Clock::now() - started > rough / 4) rss_quarter = now;
    }
  }  // joins the readers, the waiter and the relay
  const double ours_seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const long rss_end = rss_kib();
  std::fflush(stdout);
  ::close(1);
  drainer.join();

  // The peer, on the same bytes, its output drained by `wc -c`.
  const std::string peer = "'" + self + "' --emit " + std::to_string(mib) + " | grep --line-buffered '' | wc -c";
  const auto peer_started = Clock::now();
  FILE* pipe = ::popen(peer.c_str(), "r");
  unsigned long long peer_bytes = 0;
  if (pipe == nullptr || std::fscanf(pipe, "%llu", &peer_bytes) != 1) return 1;
  ::pclose(pipe);
  const double peer_seconds = std::chrono::duration<double>(Clock::now() - peer_started).count();

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const bool intact = ours.bytes == expected_bytes && ours.hash == expected_hash;
  const double ours_rate = static_cast<double>(lines) / ours_seconds;
  const double peer_rate = static_cast<double>(lines) / peer_seconds;
  std::fprintf(stderr,
               "relay bench: %llu MiB, %llu lines (%.1f bytes/line)\n"
               "  shell relay : %8.3f s  %9.0f lines/s  (%s)\n"
               "  grep peer   : %8.3f s  %9.0f lines/s  (%llu bytes)\n"
               "  ratio shell/grep: %.2f   target: >= 400000 lines/s -> %s\n"
               "  RSS KiB: before %ld, at ~1/4 %ld, sampled peak %ld, at end %ld; ru_maxrss %ld\n"
               "  context switches of this process: %ld voluntary, %ld involuntary; CPU %.2f s user, %.2f s system\n",
               static_cast<unsigned long long>(mib), static_cast<unsigned long long>(lines),
               static_cast<double>(expected_bytes) / static_cast<double>(lines), ours_seconds, ours_rate,
               intact ? "every byte relayed in order" : "OUTPUT DIFFERS", peer_seconds, peer_rate, peer_bytes,
               ours_rate / peer_rate, ours_rate >= 400000 ? "met" : "NOT met", rss_before, rss_quarter,
               rss_peak_sampled, rss_end, usage.ru_maxrss, usage.ru_nvcsw, usage.ru_nivcsw,
               static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6,
               static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6);
  return intact && peer_bytes == expected_bytes ? 0 : 1;
}

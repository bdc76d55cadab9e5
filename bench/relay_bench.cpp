// The service output path under load: a child writing 256 MiB of ~100-byte log lines goes
// through the real spawn, readers, one-event queue and relay (writing to this process's
// standard output, a pipe drained here, and, in every second pass, to the shell's log
// file in a temporary folder), against `grep --line-buffered ''` (a peer that
// also handles the stream one line at a time) on the same bytes in the same run.
//
//   relay_bench [MiB [rounds]]   prints figures on standard error; each round relays the
//                                stream without the log file, then with it
//   relay_bench --emit MiB       the service: writes the lines to standard output
//
// Every line is a hand-off between two threads, so the figure depends on both threads
// getting a processor: on a machine busy with other work, run it as
// `nice -n -19 relay_bench` (the peer then runs at the same priority too).
#include "log/shell_log.hpp"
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
#include <optional>
#include <vector>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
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

struct Run {
  double seconds = 0;
  Drained output;
  long rss_before = -1, rss_quarter = -1, rss_peak_sampled = -1, rss_end = -1;
};

// One pass of our path: standard output becomes a pipe drained by a thread of this process;
// with `log_folder`, the shell's log file is attached to the console as in the shell.
std::optional<Run> relay_once(const std::string& self, std::uint64_t mib, std::uint64_t lines,
                              const fs::path& log_folder) {
  Run run;
  std::fflush(stdout);
  const int saved_stdout = ::dup(1);
  int out_pipe[2];
  if (saved_stdout < 0 || ::pipe(out_pipe) != 0) return std::nullopt;
  ::dup2(out_pipe[1], 1);
  ::close(out_pipe[1]);
  std::thread drainer([&] { run.output = drain(out_pipe[0]); });

  std::unique_ptr<log::ShellLog> log_file;
  if (!log_folder.empty()) {
    auto started_log = log::start_shell_log(log_folder);
    if (!started_log) {
      std::fprintf(stderr, "log: %s\n", started_log.error().message.c_str());
      return std::nullopt;
    }
    log_file = std::move(*started_log);
  }
  run.rss_before = rss_kib();
  run.rss_peak_sampled = run.rss_before;
  const auto started = Clock::now();
  auto child = platform::spawn_child({self, {"--emit", std::to_string(mib)}, {}, platform::current_environment()});
  if (!child) {
    std::fprintf(stderr, "spawn: %s\n", child.error().message.c_str());
    return std::nullopt;
  }
  auto recent = std::make_shared<service::RecentOutput>();
  auto exited = std::make_shared<service::ServiceExited>(false);
  {
    service::ServiceWatch watch;
    watch.start_producers(child->process, std::move(child->stdout_pipe), std::move(child->stderr_pipe));
    watch.start_relay(recent, exited);
    const auto rough = std::chrono::duration<double>(static_cast<double>(lines) / 400000.0);
    while (!exited->load(std::memory_order_acquire)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const long now = rss_kib();
      run.rss_peak_sampled = std::max(run.rss_peak_sampled, now);
      if (run.rss_quarter < 0 && Clock::now() - started > rough / 4) run.rss_quarter = now;
    }
  }  // joins the readers, the waiter and the relay
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  run.rss_end = rss_kib();
  log_file.reset();  // writes what it still holds and ends its thread
  std::fflush(stdout);
  ::dup2(saved_stdout, 1);
  ::close(saved_stdout);
  drainer.join();
  ::close(out_pipe[0]);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--emit") == 0) return emit(std::stoull(argv[2]) << 20);
  if (sodium_init() < 0) return 1;
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 256;
  const int rounds = argc > 2 ? std::max(1, std::stoi(argv[2])) : 2;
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

  // Our path, without the log file and with it (as the shell runs), in alternating rounds.
  const fs::path log_folder = fs::temp_directory_path() / ("zelmo-relay-bench-log-" + std::to_string(::getpid()));
  Run without_log;
  Run with_log;
  for (int round = 0; round < rounds; ++round) {
    const auto plain = relay_once(self, mib, lines, {});
    if (!plain) return 1;
    fs::remove_all(log_folder);
    const auto logged = relay_once(self, mib, lines, log_folder);
    if (!logged) return 1;
    if (round == 0 || plain->seconds < without_log.seconds) without_log = *plain;
    if (round == 0 || logged->seconds < with_log.seconds) with_log = *logged;
  }
  // The log keeps its last generations only; what they hold shows whether it kept up: its
  // lines and the lines it noted as dropped (a full queue drops and counts).
  std::uintmax_t log_bytes = 0;
  std::uint64_t log_lines = 0;
  std::uint64_t log_dropped = 0;
  for (const auto& entry : fs::directory_iterator(log_folder)) {
    log_bytes += entry.file_size();
    std::ifstream file(entry.path());
    for (std::string text; std::getline(file, text);) {
      ++log_lines;
      const auto note = text.find(" [log] ");
      if (note != std::string::npos && text.ends_with(" lines dropped")) log_dropped += std::stoull(text.substr(note + 7));
    }
  }
  fs::remove_all(log_folder);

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
  const auto intact = [&](const Run& run) { return run.output.bytes == expected_bytes && run.output.hash == expected_hash; };
  const double plain_rate = static_cast<double>(lines) / without_log.seconds;
  const double logged_rate = static_cast<double>(lines) / with_log.seconds;
  const double peer_rate = static_cast<double>(lines) / peer_seconds;
  std::fprintf(stderr,
               "relay bench: %llu MiB, %llu lines (%.1f bytes/line), best of %d rounds\n"
               "  shell relay, no log  : %8.3f s  %9.0f lines/s  (%s)\n"
               "  shell relay, log file: %8.3f s  %9.0f lines/s  (%s; log folder %.1f MiB)\n"
               "  log generations kept: %llu lines, %llu more noted as dropped\n"
               "  grep peer            : %8.3f s  %9.0f lines/s  (%llu bytes)\n"
               "  ratio log/no log: %.3f (time %+.1f%%)   ratio shell/grep: %.2f   target: >= 400000 lines/s -> %s\n"
               "  RSS KiB, no log: before %ld, at ~1/4 %ld, sampled peak %ld, at end %ld\n"
               "  RSS KiB, log   : before %ld, at ~1/4 %ld, sampled peak %ld, at end %ld; ru_maxrss %ld\n"
               "  context switches of this process: %ld voluntary, %ld involuntary; CPU %.2f s user, %.2f s system\n",
               static_cast<unsigned long long>(mib), static_cast<unsigned long long>(lines),
               static_cast<double>(expected_bytes) / static_cast<double>(lines), rounds, without_log.seconds, plain_rate,
               intact(without_log) ? "every byte relayed in order" : "OUTPUT DIFFERS", with_log.seconds, logged_rate,
               intact(with_log) ? "every byte relayed in order" : "OUTPUT DIFFERS",
               static_cast<double>(log_bytes) / (1024.0 * 1024.0), static_cast<unsigned long long>(log_lines),
               static_cast<unsigned long long>(log_dropped), peer_seconds, peer_rate, peer_bytes,
               logged_rate / plain_rate, (with_log.seconds / without_log.seconds - 1.0) * 100.0, logged_rate / peer_rate,
               logged_rate >= 400000 ? "met" : "NOT met", without_log.rss_before, without_log.rss_quarter,
               without_log.rss_peak_sampled, without_log.rss_end, with_log.rss_before, with_log.rss_quarter,
               with_log.rss_peak_sampled, with_log.rss_end, usage.ru_maxrss, usage.ru_nvcsw, usage.ru_nivcsw,
               static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6,
               static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6);
  return intact(without_log) && intact(with_log) && peer_bytes == expected_bytes ? 0 : 1;
}

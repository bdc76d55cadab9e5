#pragma once
// Where the local service listens, and how long the shell waits for it.

#include <chrono>
#include <cstddef>
#include <string_view>

namespace zelmo::shell {

inline constexpr std::string_view SERVICE_ADDRESS = "127.0.0.1:4317";
inline constexpr int STARTUP_WAIT_SECONDS = 30;
inline constexpr std::string_view SERVICE_MARKER = "zelmo-sidecar";
inline constexpr std::chrono::milliseconds PROBE_CONNECT_TIMEOUT{500};
inline constexpr std::chrono::milliseconds PROBE_READ_TIMEOUT{2000};
inline constexpr std::chrono::milliseconds PROBE_INTERVAL{250};
// A real health answer is a few hundred bytes; anything past this is not the service.
inline constexpr std::size_t MAX_HEALTH_ANSWER_BYTES = 64 * 1024;

}  // namespace zelmo::shell

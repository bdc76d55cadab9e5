#pragma once
// What the readers and the waiter report about the running service.

#include <optional>
#include <string>

namespace zelmo::service {

struct ServiceEvent {
  enum class Kind { OutputLine, ErrorOutputLine, Failure, Terminated };
  Kind kind = Kind::OutputLine;
  std::string data;               // line bytes (ending included), or the failure text
  std::optional<int> exit_code;   // Terminated: absent when a signal ended the service

  static ServiceEvent output_line(std::string bytes) { return {Kind::OutputLine, std::move(bytes), {}}; }
  static ServiceEvent error_output_line(std::string bytes) { return {Kind::ErrorOutputLine, std::move(bytes), {}}; }
  static ServiceEvent failure(std::string text) { return {Kind::Failure, std::move(text), {}}; }
  static ServiceEvent terminated(std::optional<int> code) { return {Kind::Terminated, {}, code}; }
};

}  // namespace zelmo::service

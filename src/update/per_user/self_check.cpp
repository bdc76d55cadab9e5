/*
 * Implements both sides of the self-check. run_self_check runs inside the candidate shell and
 * verifies its own folder through check_program_folder, printing the toolkit versions on success.
 * prove_program_runs starts that shell from a staging folder with SELF_CHECK_OPTION. It turns a
 * nonzero exit, a signal or a timeout into a ProgramFolder error quoting the last line the shell
 * wrote to standard error.
 */
#include "update/per_user/self_check.hpp"

#include "framework/toolkit_check.hpp"
#include "platform/bounded_run.hpp"
#include "platform/console.hpp"
#include "platform/user_folders.hpp"
#include "update/per_user/program_folder.hpp"

#include <string>

namespace zelmo::update::per_user {
namespace {

// The last non-empty line of what a program wrote, which is where a loader says what is missing.
std::string last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // Trailing newlines, carriage returns and spaces are already gone, so for "a\nb missing\n" rfind
  // finds the newline before "b missing"; with no newline, the whole text is the line.
  const auto start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

}  // namespace

int run_self_check(std::string_view version) {
  const auto executable = platform::executable_path();
  // A failure to find its own path is folded into the same error, so both cases print to standard
  // error and return 1.
  auto checked = executable ? check_program_folder(executable->parent_path())
                            : update_fail(UpdateErrorKind::Io, executable.error().message);
  if (!checked) {
    platform::console_write(platform::ConsoleStream::Error,
                            "zelmo-pos " + std::string(SELF_CHECK_OPTION) + ": " + checked.error().message + "\n");
    platform::console_flush(platform::ConsoleStream::Error);
    return 1;
  }
  platform::console_write(platform::ConsoleStream::Output,
                          "Zelmo POS " + std::string(version) + ": " + framework::toolkit_versions() + "\n");
  platform::console_flush(platform::ConsoleStream::Output);
  return 0;
}

UpdateResult<void> prove_program_runs(const std::filesystem::path& folder) {
  const auto program = folder / SHELL_FILE;
  const auto outcome = platform::run_within(program, {std::string(SELF_CHECK_OPTION)}, SELF_CHECK_BOUND);
  if (!outcome) return update_fail(UpdateErrorKind::ProgramFolder, "the new zelmo-pos cannot be started: " +
                                                                       outcome.error().message);
  if (outcome->exit_code == 0) return {};
  // A timeout is checked first; otherwise, a present exit code means a nonzero status, and an
  // absent one means the shell was ended by a signal.
  std::string how = outcome->timed_out ? "did not finish its self-check within " +
                                             std::to_string(SELF_CHECK_BOUND.count()) + " s"
                    : outcome->exit_code ? "ended its self-check with status " + std::to_string(*outcome->exit_code)
                                         : std::string("was ended by a signal during its self-check");
  const auto said = last_line(outcome->error_output);
  if (!said.empty()) how += " (" + said + ")";
  return update_fail(UpdateErrorKind::ProgramFolder, "the new zelmo-pos does not run: it " + how);
}

}  // namespace zelmo::update::per_user

#pragma once
// The machine's print queues and print jobs as its print server tells them: which printers
// there are, which one is the default, whether each is idle, printing or stopped (and why),
// and how one job stands. Each read is bounded in time: a print server that takes the
// connection and never answers holds its caller up for about `limit`, no longer. Blocking:
// call it away from a thread that must stay responsive.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace zelmo::platform {

enum class QueueState { Idle, Printing, Stopped };

struct PrinterQueue {
  std::string name;
  bool is_default = false;
  QueueState state = QueueState::Idle;
  bool accepting_jobs = true;
  // Why it is stopped or refuses jobs, in the words of whoever stopped it ("sin papel"), else
  // the print server's reason keywords; empty when there is none.
  std::string reason;
};

enum class JobState { Pending, Held, Printing, Stopped, Canceled, Aborted, Completed };

struct PrintJob {
  int id = 0;
  std::string queue;
  JobState state = JobState::Pending;
  std::string reason;  // the job's reason keywords other than "none"; empty when there is none
};

// Why a read gave nothing. `message` is Spanish, for the log.
struct PrintSystemError {
  enum class Kind {
    Unreachable,  // no print server to talk to (none running, or not this machine's)
    NoAnswer,     // it took the connection and did not answer within the limit
    Refused,      // it answered with an error
  };
  Kind kind = Kind::Refused;
  std::string message;
};

template <typename T>
using PrintSystemResult = std::expected<T, PrintSystemError>;

// Every queue this user can print to, in the print server's order. No queue at all is an
// empty list, not an error.
PrintSystemResult<std::vector<PrinterQueue>> read_printer_queues(std::chrono::milliseconds limit);

// One job by its number.
PrintSystemResult<PrintJob> read_print_job(int job_id, std::chrono::milliseconds limit);

// The newest job this user sent to `queue` (finished ones included); none when there is none.
PrintSystemResult<std::optional<PrintJob>> read_newest_print_job(const std::string& queue,
                                                                  std::chrono::milliseconds limit);

// Spanish words for the log and the page: "inactiva", "imprimiendo", "detenida"; "pendiente",
// "retenido", "imprimiéndose", "detenido", "cancelado", "abortado", "terminado".
const char* queue_state_name(QueueState state);
const char* job_state_name(JobState state);

}  // namespace zelmo::platform

// The Spanish names of queue and job states, the same on every system.
#include "platform/printer_queues.hpp"

namespace zelmo::platform {

// Each state maps to one fixed Spanish word; the results are string literals, so callers may keep
// the pointers for the whole run.
const char* queue_state_name(QueueState state) {
  switch (state) {
    case QueueState::Idle: return "inactiva";
    case QueueState::Printing: return "imprimiendo";
    case QueueState::Stopped: return "detenida";
  }
  // Reached only by a value that matches no enumerator, such as one cast from an integer, because
  // every named state returns inside the switch.
  return "desconocido";
}

const char* job_state_name(JobState state) {
  switch (state) {
    case JobState::Pending: return "pendiente";
    case JobState::Held: return "retenido";
    case JobState::Printing: return "imprimi\xC3\xA9ndose";
    case JobState::Stopped: return "detenido";
    case JobState::Canceled: return "cancelado";
    case JobState::Aborted: return "abortado";
    case JobState::Completed: return "terminado";
  }
  return "desconocido";
}

}  // namespace zelmo::platform

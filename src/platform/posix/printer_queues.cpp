// The print queues and jobs as CUPS tells them, over IPP on the server libcups names
// (CUPS_SERVER, the user's client.conf, else the local one), each wait bounded.
#include "platform/printer_queues.hpp"

#include <cups/cups.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>

namespace zelmo::platform {
namespace {

struct ConnectionCloser {
  // Deleter so that a Connection closes its libcups connection when dropped.
  void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, ConnectionCloser>;

struct MessageDeleter {
  // Frees an IPP message when its Message is dropped.
  void operator()(ipp_t* message) const { ippDelete(message); }
};
using Message = std::unique_ptr<ipp_t, MessageDeleter>;

// One conversation with the print server, and whether a wait of it ran out.
struct Session {
  Connection connection;
  bool ran_out = false;
};

// libcups asks this when a wait has lasted the connection's time-out: 0 gives up.
int stop_waiting(http_t*, void* data) {
  // Flags the session so callers report a time-out rather than a generic error.
  static_cast<Session*>(data)->ran_out = true;
  return 0;
}

std::string seconds_text(std::chrono::milliseconds limit) {
  // Rounds up to whole seconds: 1500 ms gives "2 s" and 1 ms gives "1 s".
  return std::to_string((limit.count() + 999) / 1000) + " s";
}

PrintSystemResult<std::unique_ptr<Session>> open_session(std::chrono::milliseconds limit) {
  // Heap-allocated because its address is handed to httpSetTimeout as callback data. Moving the
  // unique_ptr out of this function leaves that address unchanged.
  auto session = std::make_unique<Session>();
  // Clamped to between 1 ms and one day so the count fits the int libcups takes. A zero or
  // negative limit becomes 1 ms.
  const int milliseconds = static_cast<int>(std::clamp<long long>(limit.count(), 1, 24LL * 3600 * 1000));
  // Connects to the server and port that libcups is configured with, over any address family and
  // with the configured encryption, waiting at most the given milliseconds.
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, milliseconds, nullptr);
  if (http == nullptr) {
    // The libcups error text is appended in parentheses only when there is one.
    const char* why = cupsLastErrorString();
    return std::unexpected(PrintSystemError{PrintSystemError::Kind::Unreachable,
                                            std::string("no se pudo conectar con el sistema de impresi\xC3\xB3n") +
                                                (why != nullptr && *why != '\0' ? std::string(" (") + why + ")" : "")});
  }
  session->connection.reset(http);
  // The same limit bounds every later wait on this connection. stop_waiting then flags the session
  // and gives up.
  httpSetTimeout(http, static_cast<double>(milliseconds) / 1000.0, stop_waiting, session.get());
  return session;
}

// Sends `request` and returns the answer; an answer that says "nothing of that" is `none_ok`'s
// business: it comes back as a null message.
PrintSystemResult<Message> ask(Session& session, ipp_t* request, std::chrono::milliseconds limit,
                               bool none_ok = false) {
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  Message answer(cupsDoRequest(session.connection.get(), request, "/"));  // frees the request
  // Read right after the request, before any other libcups call can replace it.
  const ipp_status_t status = cupsLastError();
  // A time-out is checked first, so it is reported as NoAnswer whatever status libcups recorded.
  if (session.ran_out) {
    return std::unexpected(PrintSystemError{PrintSystemError::Kind::NoAnswer,
                                            "el sistema de impresi\xC3\xB3n no respondi\xC3\xB3 en " + seconds_text(limit)});
  }
  // Only with none_ok does not-found mean an empty result. Otherwise it falls through and becomes
  // a Refused error.
  if (status == IPP_STATUS_ERROR_NOT_FOUND && none_ok) return Message{};
  // Any status above IPP_STATUS_OK_EVENTS_COMPLETE counts as an error, and so does a missing
  // answer.
  if (answer == nullptr || status > IPP_STATUS_OK_EVENTS_COMPLETE) {
    const char* why = cupsLastErrorString();
    // The kind is Unreachable only when nothing came back and the service was unavailable. Every
    // other failure is Refused.
    const auto kind = answer == nullptr && status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE
                          ? PrintSystemError::Kind::Unreachable
                          : PrintSystemError::Kind::Refused;
    return std::unexpected(PrintSystemError{
        kind, std::string("el sistema de impresi\xC3\xB3n respondi\xC3\xB3 con un error: ") +
                  (why != nullptr && *why != '\0' ? why : ippErrorString(status))});
  }
  return answer;
}

void ask_for(ipp_t* request, std::initializer_list<const char*> attributes) {
  // Copied into a vector to get a contiguous array of names and its count for ippAddStrings.
  const std::vector<const char*> names(attributes);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(names.size()),
                nullptr, names.data());
}

// Calls `each` with the attributes of every group tagged `group` in `answer`.
void for_each_group(ipp_t* answer, ipp_tag_t group,
                    const std::function<void(const std::vector<ipp_attribute_t*>&)>& each) {
  std::vector<ipp_attribute_t*> attributes;
  // A run of attributes is closed by a different group tag, a nameless separator or the end.
  // Example: job, job, separator, job, end gives two calls, first with two attributes and then
  // with one.
  for (ipp_attribute_t* attribute = ippFirstAttribute(answer);; attribute = ippNextAttribute(answer)) {
    const bool inside = attribute != nullptr && ippGetGroupTag(attribute) == group && ippGetName(attribute) != nullptr;
    if (inside) {
      attributes.push_back(attribute);
      continue;
    }
    if (!attributes.empty()) each(attributes);
    attributes.clear();
    if (attribute == nullptr) break;
  }
}

std::string text_of(ipp_attribute_t* attribute) {
  const char* text = ippGetString(attribute, 0, nullptr);
  return text != nullptr ? text : "";
}

// Reason keywords other than "none", joined.
std::string keywords_of(ipp_attribute_t* attribute) {
  std::string joined;
  for (int i = 0; i < ippGetCount(attribute); ++i) {
    const char* keyword = ippGetString(attribute, i, nullptr);
    // Example: ["none"] gives "", and ["media-empty", "toner-low"] gives "media-empty, toner-low".
    if (keyword == nullptr || std::string_view(keyword) == "none") continue;
    if (!joined.empty()) joined += ", ";
    joined += keyword;
  }
  return joined;
}

QueueState queue_state_of(int value) {
  // Any other value, idle included, maps to Idle.
  switch (value) {
    case IPP_PSTATE_PROCESSING: return QueueState::Printing;
    case IPP_PSTATE_STOPPED: return QueueState::Stopped;
    default: return QueueState::Idle;
  }
}

JobState job_state_of(int value) {
  // Any value not listed, pending included, maps to Pending.
  switch (value) {
    case IPP_JSTATE_HELD: return JobState::Held;
    case IPP_JSTATE_PROCESSING: return JobState::Printing;
    case IPP_JSTATE_STOPPED: return JobState::Stopped;
    case IPP_JSTATE_CANCELED: return JobState::Canceled;
    case IPP_JSTATE_ABORTED: return JobState::Aborted;
    case IPP_JSTATE_COMPLETED: return JobState::Completed;
    default: return JobState::Pending;
  }
}

// The queue's name at the end of a printer URI ("ipp://localhost/printers/Recibos").
std::string queue_of_uri(const std::string& uri) {
  const auto slash = uri.rfind('/');
  // Without a slash, the whole text is taken as the name.
  return slash == std::string::npos ? uri : uri.substr(slash + 1);
}

PrintJob job_of(const std::vector<ipp_attribute_t*>& attributes) {
  PrintJob job;
  // Unrecognised attributes are ignored, and missing ones leave the PrintJob defaults.
  for (ipp_attribute_t* attribute : attributes) {
    const std::string_view name = ippGetName(attribute);
    if (name == "job-id") job.id = ippGetInteger(attribute, 0);
    else if (name == "job-state") job.state = job_state_of(ippGetInteger(attribute, 0));
    else if (name == "job-state-reasons") job.reason = keywords_of(attribute);
    else if (name == "job-printer-uri") job.queue = queue_of_uri(text_of(attribute));
  }
  return job;
}

void ask_for_job(ipp_t* request) { ask_for(request, {"job-id", "job-state", "job-state-reasons", "job-printer-uri"}); }

}  // namespace

PrintSystemResult<std::vector<PrinterQueue>> read_printer_queues(std::chrono::milliseconds limit) {
  auto session = open_session(limit);
  if (!session) return std::unexpected(session.error());
  // CUPS-Get-Printers lists every queue, and only the attributes named below are requested.
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ask_for(request, {"printer-name", "printer-state", "printer-state-message", "printer-state-reasons",
                    "printer-is-accepting-jobs"});
  // With none_ok, a server with no queues answers not-found, which becomes an empty list below.
  auto answer = ask(**session, request, limit, true);
  if (!answer) return std::unexpected(answer.error());
  std::vector<PrinterQueue> queues;
  if (*answer == nullptr) return queues;  // the server has no queue at all

  for_each_group(answer->get(), IPP_TAG_PRINTER, [&](const std::vector<ipp_attribute_t*>& attributes) {
    PrinterQueue queue;
    std::string message;
    std::string keywords;
    for (ipp_attribute_t* attribute : attributes) {
      const std::string_view name = ippGetName(attribute);
      if (name == "printer-name") queue.name = text_of(attribute);
      else if (name == "printer-state") queue.state = queue_state_of(ippGetInteger(attribute, 0));
      else if (name == "printer-state-message") message = text_of(attribute);
      else if (name == "printer-state-reasons") keywords = keywords_of(attribute);
      else if (name == "printer-is-accepting-jobs") queue.accepting_jobs = ippGetBoolean(attribute, 0) != 0;
    }
    // A group without a name is dropped.
    if (queue.name.empty()) return;
    const bool troubled = queue.state == QueueState::Stopped || !queue.accepting_jobs;
    // Example: a stopped queue with a state message reports that message. An idle queue that
    // accepts jobs reports its reason keywords, even when it has a message.
    queue.reason = !message.empty() && troubled ? message : keywords;
    queues.push_back(std::move(queue));
  });

  // The default as libcups sees it: LPDEST or PRINTER when set, else the server's own.
  if (const char* fallback = cupsGetDefault2(session->get()->connection.get()); fallback != nullptr) {
    // Only the queue named exactly like the default is marked. When no default is known, this loop
    // doesn't run and is_default keeps its initial value.
    for (auto& queue : queues) queue.is_default = queue.name == fallback;
  }
  // cupsGetDefault2 also waits on this connection, so a time-out there is caught here and the list
  // is discarded.
  if (session->get()->ran_out) {
    return std::unexpected(PrintSystemError{PrintSystemError::Kind::NoAnswer,
                                            "el sistema de impresi\xC3\xB3n no respondi\xC3\xB3 en " + seconds_text(limit)});
  }
  return queues;
}

PrintSystemResult<PrintJob> read_print_job(int job_id, std::chrono::milliseconds limit) {
  auto session = open_session(limit);
  if (!session) return std::unexpected(session.error());
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  char uri[HTTP_MAX_URI];
  // The job URI is built on localhost with the IPP port. For example, job 42 ends in "/jobs/42".
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/jobs/%d", job_id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
  ask_for_job(request);
  // Without none_ok, an unknown job comes back as a Refused error.
  auto answer = ask(**session, request, limit);
  if (!answer) return std::unexpected(answer.error());
  PrintJob job;
  // If the answer holds several job groups, the last one wins.
  for_each_group(answer->get(), IPP_TAG_JOB, [&](const std::vector<ipp_attribute_t*>& attributes) {
    job = job_of(attributes);
  });
  // A reply without job-id still reports the job that was asked for.
  if (job.id == 0) job.id = job_id;
  return job;
}

PrintSystemResult<std::optional<PrintJob>> read_newest_print_job(const std::string& queue,
                                                                  std::chrono::milliseconds limit) {
  auto session = open_session(limit);
  if (!session) return std::unexpected(session.error());
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   queue.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  // which-jobs "all" includes finished jobs, and my-jobs limits the list to the requesting user's
  // jobs.
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
  ask_for_job(request);
  auto answer = ask(**session, request, limit, true);
  if (!answer) return std::unexpected(answer.error());
  std::optional<PrintJob> newest;
  // A not-found answer, meaning no jobs, gives an empty optional.
  if (*answer == nullptr) return newest;
  for_each_group(answer->get(), IPP_TAG_JOB, [&](const std::vector<ipp_attribute_t*>& attributes) {
    PrintJob job = job_of(attributes);
    // A job without job-printer-uri gets the queue that was asked about.
    if (job.queue.empty()) job.queue = queue;
    // The job with the highest id is taken as the newest. Among equal ids, the first one stays.
    if (!newest || job.id > newest->id) newest = std::move(job);
  });
  return newest;
}

}  // namespace zelmo::platform

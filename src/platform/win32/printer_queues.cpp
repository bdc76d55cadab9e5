// The Windows build does not read its print queues yet: its silent printing goes through the
// web view's own print API, which reports each job itself.
#include "platform/printer_queues.hpp"

namespace zelmo::platform {
namespace {

PrintSystemError not_read() {
  return {PrintSystemError::Kind::Unreachable,
          "este sistema no informa del estado de las impresoras"};
}

}  // namespace

PrintSystemResult<std::vector<PrinterQueue>> read_printer_queues(std::chrono::milliseconds) {
  return std::unexpected(not_read());
}

PrintSystemResult<PrintJob> read_print_job(int, std::chrono::milliseconds) { return std::unexpected(not_read()); }

PrintSystemResult<std::optional<PrintJob>> read_newest_print_job(const std::string&, std::chrono::milliseconds) {
  return std::unexpected(not_read());
}

}  // namespace zelmo::platform

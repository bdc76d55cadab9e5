#pragma once
// The print server's queues, read in the background and kept, so that a page's print
// request finds its printer at once: WebKit prints a page without freezing it only when it
// is told to from inside the request's own handler, with no waiting (and no nested loop).

#include "platform/printer_queues.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zelmo::framework::gtk {

class PrinterList : public std::enable_shared_from_this<PrinterList> {
 public:
  using Reading = platform::PrintSystemResult<std::vector<platform::PrinterQueue>>;

  // The longest a read waits for the print server.
  static constexpr std::chrono::seconds READ_LIMIT{20};
  // How often the list is read again while nobody asks (printers added, stopped, a new default).
  static constexpr unsigned REFRESH_SECONDS = 30;

  // Starts the first read at once. Main thread, as everything here.
  static std::shared_ptr<PrinterList> watch();

  PrinterList(const PrinterList&) = delete;
  PrinterList& operator=(const PrinterList&) = delete;
  ~PrinterList();

  // The last reading; none until the first read has ended.
  const std::optional<Reading>& known() const { return known_; }

  // `then` runs with the reading of the read in flight, or of a new one started now.
  void after_next_reading(std::function<void(const Reading&)> then);

  // Reads again now, unless a read is already under way.
  void refresh();

 private:
  PrinterList() = default;
  void read_ended(Reading reading);
  static int refresh_due(void* data);

  std::optional<Reading> known_;
  bool reading_ = false;
  unsigned timer_ = 0;
  std::vector<std::function<void(const Reading&)>> waiting_;
};

}  // namespace zelmo::framework::gtk

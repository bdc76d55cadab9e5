#include "framework/gtk/printer_list.hpp"

#include "framework/gtk/background_work.hpp"

#include <glib.h>

#include <utility>

namespace zelmo::framework::gtk {

std::shared_ptr<PrinterList> PrinterList::watch() {
  std::shared_ptr<PrinterList> list(new PrinterList());
  list->timer_ = g_timeout_add_seconds(REFRESH_SECONDS, refresh_due, list.get());
  list->refresh();
  return list;
}

PrinterList::~PrinterList() {
  if (timer_ != 0) g_source_remove(timer_);
}

int PrinterList::refresh_due(void* data) {
  static_cast<PrinterList*>(data)->refresh();
  return G_SOURCE_CONTINUE;
}

void PrinterList::after_next_reading(std::function<void(const Reading&)> then) {
  waiting_.push_back(std::move(then));
  refresh();
}

void PrinterList::refresh() {
  if (reading_) return;
  reading_ = true;
  // The read in flight keeps the list alive; a list nobody holds any more only lets go.
  run_in_background([self = shared_from_this()]() -> std::function<void()> {
    auto reading = platform::read_printer_queues(READ_LIMIT);
    return [self, reading = std::move(reading)]() mutable { self->read_ended(std::move(reading)); };
  });
}

void PrinterList::read_ended(Reading reading) {
  reading_ = false;
  known_ = std::move(reading);
  auto waiting = std::exchange(waiting_, {});
  for (auto& then : waiting) then(*known_);
}

}  // namespace zelmo::framework::gtk

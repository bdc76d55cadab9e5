#pragma once
// Tells whoever watches the service (the shell's recovery) when a run of it has ended and
// when it has been stopped for good.

#include <functional>
#include <mutex>

namespace zelmo::service {

enum class ServiceNotice { Ended, Stopped };

class ServiceRuns {
 public:
  using Observer = std::function<void(ServiceNotice)>;

  // Installs the observer, first telling it what happened before it came: ends not yet told,
  // then the stop. Called without any lock held; the observer must not block.
  void observe(Observer observer);

  // A run's relay has finished: everything it wrote is out and its exit is recorded.
  void run_ended();
  // stop_service ran: nothing starts the service again.
  void stopped();

 private:
  std::mutex mutex_;
  Observer observer_;
  int untold_ends_ = 0;
  bool stopped_ = false;
};

}  // namespace zelmo::service

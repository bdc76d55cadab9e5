/*
 * Holds service notices until an observer is installed, counting ends and flagging the stop under
 * the mutex. Each notice is then told outside the lock, so the observer may itself call back into
 * this object.
 */
#include "service/service_runs.hpp"

#include <utility>

namespace zelmo::service {

void ServiceRuns::observe(Observer observer) {
  int ends = 0;
  bool was_stopped = false;
  {
    std::scoped_lock lock(mutex_);
    observer_ = observer;
    // Taking the count and zeroing it under the lock tells each end exactly once, either here or
    // in run_ended.
    ends = std::exchange(untold_ends_, 0);
    was_stopped = stopped_;
  }
  for (int i = 0; i < ends; ++i) observer(ServiceNotice::Ended);
  if (was_stopped) observer(ServiceNotice::Stopped);
}

void ServiceRuns::run_ended() {
  Observer observer;
  {
    std::scoped_lock lock(mutex_);
    if (!observer_) {
      ++untold_ends_;
      return;
    }
    observer = observer_;
  }
  observer(ServiceNotice::Ended);
}

void ServiceRuns::stopped() {
  Observer observer;
  {
    std::scoped_lock lock(mutex_);
    stopped_ = true;
    if (!observer_) return;
    observer = observer_;
  }
  observer(ServiceNotice::Stopped);
}

}  // namespace zelmo::service

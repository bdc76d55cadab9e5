#include "log/end_reason.hpp"

#include <mutex>

namespace zelmo::log {
namespace {

struct EndReason {
  std::mutex mutex;
  std::string text;
};

EndReason& end_reason() {
  // Never destroyed: the last line may be written while static destructors run (exit()).
  static EndReason* kept = new EndReason;
  return *kept;
}

}  // namespace

void note_end_reason(std::string reason) {
  std::scoped_lock lock(end_reason().mutex);
  end_reason().text = std::move(reason);
}

std::string noted_end_reason() {
  std::scoped_lock lock(end_reason().mutex);
  return end_reason().text;
}

}  // namespace zelmo::log

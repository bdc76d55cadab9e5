#include "fatal.hpp"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace zelmo {

void fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  _exit(70);
}

void exit_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace zelmo

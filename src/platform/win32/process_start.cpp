#include "platform/process_start.hpp"

#include "platform/fatal.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace zelmo::platform {

void fill_closed_standard_streams() {
  // A program started without a console, or with a stream left out, has no handle behind
  // that descriptor (-2, or -1 when it is closed): NUL takes its place, so stdin, stdout
  // and stderr always lead somewhere harmless.
  for (int fd = 0; fd <= 2; ++fd) {
    const intptr_t handle = ::_get_osfhandle(fd);
    if (handle != -1 && handle != -2) continue;
    const int opened = ::_open("NUL", _O_RDWR | _O_BINARY);
    if (opened < 0) fatal("NUL can't be opened for a closed standard stream");
    if (opened != fd) {
      ::_dup2(opened, fd);
      ::_close(opened);
    }
  }
}

// A write to a pipe whose reader has gone fails with an error on Windows; there is no
// signal to ignore.
void ignore_broken_pipes() {}

}  // namespace zelmo::platform

#pragma once
// What the process settles about its standard streams and signals before anything else
// runs: called first thing in main, while it is the only thread.

namespace zelmo::platform {

// Puts /dev/null on each of descriptors 0, 1 and 2 that the parent left closed, so that no
// later open (the display connection, a socket, a file) can take one of those numbers and
// receive what is meant for the console. Ends the process when /dev/null can't be opened.
void fill_closed_standard_streams();

// Makes a write to a pipe or socket whose reader has gone fail with EPIPE, in every thread,
// instead of ending the whole process with SIGPIPE. Children get the default back when they
// are started (see child_process and detached_process).
void ignore_broken_pipes();

}  // namespace zelmo::platform

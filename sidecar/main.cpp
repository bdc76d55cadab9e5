// zelmo-sidecar, the stand-in local service: enough of the real one for a person to run
// the shell and for tests to drive it. Listens on 127.0.0.1:4317, answers the health
// request, serves ZELMO_STATIC_DIR at "/". It never prints the secrets it is given. Like the
// real service it runs until it is stopped; with ZELMO_SIDECAR_STOP_ON_INPUT_END=1 it also
// ends when the pipe on its standard input closes.
#include <httplib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr const char* HOST = "127.0.0.1";
constexpr int PORT = 4317;

// Output goes to a pipe (the shell reads it), so each line is flushed at once.
void log_line(const std::string& text) {
  std::fprintf(stdout, "[zelmo-sidecar] %s\n", text.c_str());
  std::fflush(stdout);
}

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Whether a secret arrived, without ever showing it.
const char* presence(const char* name) { return variable(name).empty() ? "missing" : "present"; }

// Whether standard input is a pipe: the shell's. From a terminal or /dev/null the service
// just runs until it is stopped.
#ifdef _WIN32
bool input_is_pipe() { return ::GetFileType(::GetStdHandle(STD_INPUT_HANDLE)) == FILE_TYPE_PIPE; }

// Returns once standard input has ended (every writer closed it, or reading failed).
void wait_for_input_end() {
  char buffer[256];
  DWORD count = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &count, nullptr) != FALSE && count > 0) {
  }
}
#else
bool input_is_pipe() {
  struct stat status {};
  return ::fstat(STDIN_FILENO, &status) == 0 && S_ISFIFO(status.st_mode);
}

// Returns once standard input has ended (every writer closed it, or reading failed).
void wait_for_input_end() {
  char buffer[256];
  for (;;) {
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count == 0 || (count < 0 && errno != EINTR)) break;
  }
}
#endif

// Waits for the end of standard input (the shell's pipe closing), then stops the server.
void stop_when_input_closes(httplib::Server& server) {
  wait_for_input_end();
  log_line("standard input closed; stopping");
  server.stop();
}

// Whether to end when standard input closes: asked for, and standard input is a pipe.
bool stop_on_input_end() { return variable("ZELMO_SIDECAR_STOP_ON_INPUT_END") == "1" && input_is_pipe(); }

}  // namespace

int main() {
  const std::string version = variable("ZELMO_APP_VERSION");
  const std::string static_dir = variable("ZELMO_STATIC_DIR");
  log_line("starting (shell version " + (version.empty() ? std::string("unknown") : version) + ")");
  log_line("database: " + variable("ZELMO_DB_URL"));
  log_line("uploads: " + variable("ZELMO_UPLOADS_DIR"));
  log_line("migrations: " + variable("ZELMO_MIGRATIONS_DIR"));
  log_line(std::string("secrets: jwt ") + presence("ZELMO_JWT_SECRET") + ", scanner " +
           presence("ZELMO_SCANNER_TOKEN") + ", db " + presence("ZELMO_DB_ENCRYPTION_KEY"));

  httplib::Server server;
  // cpp-httplib sets SO_REUSEPORT (on Windows SO_REUSEADDR, which lets anyone take the
  // port over) by default, which would let a second service share the port silently; plain
  // SO_REUSEADDR (on Windows SO_EXCLUSIVEADDRUSE) makes a taken port an error, as it should be.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
#ifdef _WIN32
    ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
  });
  server.Get("/api/v1/health", [version](const httplib::Request&, httplib::Response& response) {
    response.set_content("{\"status\":\"ok\",\"service\":\"zelmo-sidecar\",\"version\":\"" + version + "\"}",
                         "application/json");
  });
  if (!static_dir.empty() && std::filesystem::is_directory(static_dir)) {
    server.set_mount_point("/", static_dir);
    log_line("static files: " + static_dir);
  } else {
    log_line("static files: none (ZELMO_STATIC_DIR is not a folder)");
  }

  if (!server.bind_to_port(HOST, PORT)) {
    std::fprintf(stderr, "[zelmo-sidecar] error: cannot listen on %s:%d (the port is taken or not allowed)\n", HOST,
                 PORT);
    return 2;
  }
  log_line("listening on http://" + std::string(HOST) + ":" + std::to_string(PORT));
  if (stop_on_input_end()) {
    // Nothing outlives main but this reader, and the process ends right after it stops the server.
    std::thread(stop_when_input_closes, std::ref(server)).detach();
  }
  const bool listened = server.listen_after_bind();
  std::fflush(stdout);
  std::_Exit(listened ? 0 : 1);
}

// zelmo-sidecar, the stand-in local service: enough of the real one for a person to run
// the shell and for tests to drive it. Listens on 127.0.0.1:4317, answers the health
// request, serves ZELMO_STATIC_DIR at "/". It never prints the secrets it is given.
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#ifndef _WIN32
#include <sys/socket.h>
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
  return server.listen_after_bind() ? 0 : 1;
}

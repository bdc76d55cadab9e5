/*
 * Builds and writes the files that make a per-user install reachable from the desktop.
 * user_desktop_integration works out where those files go from the user's home, data and config
 * folders. integrate_with_desktop then writes, in order: the launcher script, the desktop entry
 * (the shipped one rewritten, or a plain one composed), each icon the program folder ships, and
 * the autostart entry on request. Each write creates its parent folders and replaces the file
 * atomically. The first failure stops the sequence and leaves the files already written in place.
 */
#include "update/per_user/desktop_integration.hpp"

#include "platform/durable_files.hpp"
#include "platform/user_folders.hpp"
#include "update/per_user/self_check.hpp"

#include <sstream>
#include <system_error>

namespace zelmo::update::per_user {
namespace {

namespace fs = std::filesystem;

// Parent folders come first, and the atomic replace runs only if they were made. Either failure
// becomes an Io error carrying the platform's message.
UpdateResult<void> write_file(const fs::path& path, const std::string& content, unsigned mode) {
  auto made = platform::make_directories(path.parent_path());
  if (made) made = platform::replace_file_atomic(path, content, mode);
  if (!made) return update_fail(UpdateErrorKind::Io, made.error().message);
  return {};
}

// Wraps text in single quotes for sh, and each embedded quote becomes '\'' (close, escaped quote,
// reopen). For example, /tmp/it's comes out as '/tmp/it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// A desktop entry or metainfo file is a few KiB.
constexpr std::size_t SHIPPED_FILE_MAX_BYTES = 1024 * 1024;

std::string read_shipped(const fs::path& path) {
  auto content = platform::read_file_if_exists(path, SHIPPED_FILE_MAX_BYTES);
  // A missing file and any read failure both give an empty string, which desktop_entry and the
  // icon loop treat as nothing shipped.
  return content && *content ? **content : std::string();
}

}  // namespace

// The `previous` name read from the probation file is used only when it is non-empty and made of
// digits, letters, '.', '+' and '-', so it cannot name a path outside versions/. The self-check
// runs under timeout with SELF_CHECK_BOUND's count.
std::string launcher_script(const fs::path& install_root) {
  // While a new version is on probation it must pass its self-check before it is started;
  // one that cannot even be loaded gives way to the version it replaced, which then takes
  // `current` back. Otherwise the current version replaces the script (exec), so whoever
  // started the launcher sees the shell's own process.
  return "#!/bin/sh\n"
         "# Starts the current version of Zelmo POS (a per-user install), or the version before it\n"
         "# when a new one on probation cannot run.\n"
         "root=" + shell_quote(install_root.string()) + "\n"
         "if [ -f \"$root/probation\" ] && ! timeout " + std::to_string(SELF_CHECK_BOUND.count()) +
         " \"$root/current/zelmo-pos\" " + std::string(SELF_CHECK_OPTION) + " >/dev/null 2>&1; then\n"
         "  previous=$(sed -n 's/^previous //p' \"$root/probation\")\n"
         "  case \"$previous\" in\n"
         "    ''|*[!0-9A-Za-z.+-]*) ;;\n"
         "    *) if [ -x \"$root/versions/$previous/zelmo-pos\" ]; then exec \"$root/versions/$previous/zelmo-pos\" \"$@\"; fi ;;\n"
         "  esac\n"
         "fi\n"
         "exec \"$root/current/zelmo-pos\" \"$@\"\n";
}

std::string desktop_exec_argument(const fs::path& path) {
  // Quoted as one argument, then escaped again as a string value; '%' is a field code.
  std::string argument = "\"";
  for (const char c : path.string()) {
    // There are two escaping levels. A double quote in the path comes out as two backslashes then
    // the quote, a backslash as four backslashes, and '%' as '%%'.
    if (c == '"' || c == '`' || c == '$' || c == '\\') argument += "\\\\";
    if (c == '%') argument += '%';
    argument += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  return argument + "\"";
}

// Only lines starting with Exec= or TryExec= change, in every group of the file. All other lines
// are copied in order, each ending with a newline. TryExec gets the bare launcher path, unquoted.
std::string desktop_entry(const std::string& shipped, const fs::path& launcher) {
  const std::string exec = desktop_exec_argument(launcher);
  if (shipped.empty()) {
    return "[Desktop Entry]\nType=Application\nName=Zelmo POS\nComment=Punto de venta Zelmo\nExec=" + exec +
           "\nIcon=com.zelmo.pos\nTerminal=false\nCategories=Office;Finance;\nStartupWMClass=com.zelmo.pos\n";
  }
  std::istringstream lines(shipped);
  std::string entry;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Exec=")) {
      line = "Exec=" + exec;
    } else if (line.starts_with("TryExec=")) {
      line = "TryExec=" + launcher.string();
    }
    entry += line + "\n";
  }
  return entry;
}

// All three folders must resolve. The first one that fails gives its message as an Io error.
UpdateResult<DesktopIntegration> user_desktop_integration() {
  const auto home = platform::user_home_folder();
  const auto data = platform::user_data_folder();
  const auto config = platform::user_config_folder();
  for (const auto* folder : {&home, &data, &config})
    if (!*folder) return update_fail(UpdateErrorKind::Io, folder->error().message);
  return DesktopIntegration{*home / ".local" / "bin" / "zelmo-pos", *data / "applications" / DESKTOP_FILE,
                            *data / "icons" / "hicolor", *config / "autostart" / DESKTOP_FILE};
}

UpdateResult<void> integrate_with_desktop(const DesktopIntegration& places, const InstallRoot& root,
                                          const fs::path& program_folder, bool autostart) {
  // The launcher is written first, so the entries written next never name a launcher that does not
  // exist yet.
  if (auto written = write_file(places.launcher, launcher_script(root.path()), 0755); !written)
    return written;
  const std::string entry =
      desktop_entry(read_shipped(program_folder / "share" / "applications" / DESKTOP_FILE), places.launcher);
  if (auto written = write_file(places.desktop_entry, entry, 0644); !written) return written;

  std::error_code error;
  const fs::path shipped_icons = program_folder / "share" / "icons" / "hicolor";
  // Walks each entry of the shipped hicolor folder. An error opening or advancing the walk just
  // ends the loop, so a program folder without icons still integrates.
  for (fs::directory_iterator size(shipped_icons, error), end; !error && size != end; size.increment(error)) {
    const fs::path icon = size->path() / "apps" / ICON_FILE;
    const auto content = read_shipped(icon);
    // Entries that do not ship this icon are skipped.
    if (content.empty()) continue;
    // Mirrors the entry's name under the user's hicolor folder, as
    // <icons>/<name>/apps/com.zelmo.pos.png.
    if (auto written = write_file(places.icons / size->path().filename() / "apps" / ICON_FILE, content, 0644); !written)
      return written;
  }

  if (autostart) {
    // The autostart file gets the same text as the menu entry.
    if (auto written = write_file(places.autostart, entry, 0644); !written) return written;
  }
  return {};
}

}  // namespace zelmo::update::per_user

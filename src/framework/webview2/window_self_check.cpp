// `--self-check` on Windows: the web engine loads, a window shows a built-in page, and closes.
#include "framework/window_self_check.hpp"

#include "framework/webview2/make_backend.hpp"
#include "platform/console.hpp"
#include "platform/win32/windows_text.hpp"

namespace zelmo::framework {
namespace {

// How long the page may take to load before the check fails; a busy machine's first start
// of the engine is slow.
constexpr UINT CHECK_BOUND_MS = 60'000;
constexpr UINT_PTR CHECK_TIMER = 1;
constexpr const char* CHECK_LABEL = "self-check";

void write_line(platform::ConsoleStream stream, const std::string& text) {
  platform::console_write(stream, text + "\n");
  platform::console_flush(stream);
}

}  // namespace

int run_window_self_check(const config::ShellConfiguration& configuration) {
  platform::use_parent_console_if_none();
  const std::string name = "zelmo-pos --self-check: ";
  auto backend = webview2::make_backend(configuration, {}, {});
  if (!backend) {
    write_line(platform::ConsoleStream::Error, name + backend.error().message);
    return 1;
  }
  auto& host = **backend;
  std::optional<bool> loaded;
  host.observe_page_loads([&](const std::string& label, bool success) {
    if (label != CHECK_LABEL || loaded) return;
    loaded = success;
    (void)host.close_window(CHECK_LABEL);
  });
  WindowSpec window;
  window.label = CHECK_LABEL;
  window.content = BuiltinPage{"index.html"};
  window.title = configuration.identity.product_name + ": comprobaci\xC3\xB3n";
  window.inner_size = config::LogicalSize{460, 280};
  window.centered = true;
  window.decorations = false;
  window.resizable = false;
  window.focus = false;
  if (auto created = host.create_window_now(window); !created) {
    write_line(platform::ConsoleStream::Error, name + created.error().message);
    return 1;
  }
  // A page that never loads ends the check at the bound.
  const UINT_PTR timer = SetTimer(nullptr, CHECK_TIMER, CHECK_BOUND_MS, [](HWND, UINT, UINT_PTR, DWORD) {
    PostQuitMessage(1);
  });
  (void)host.run_loop({});
  if (timer != 0) KillTimer(nullptr, timer);
  const auto& runtime = host.runtime();
  const std::string found = "WebView2 " + runtime.version() + " (" + runtime.location().found_by + "), cargador " +
                            platform::win32::path_text(runtime.loader_path());
  if (!loaded || !*loaded) {
    write_line(platform::ConsoleStream::Error,
               name + found + ": la p\xC3\xA1gina integrada " + (loaded ? "no carg\xC3\xB3" : "no termin\xC3\xB3 de cargar"));
    return 1;
  }
  write_line(platform::ConsoleStream::Output, configuration.identity.product_name + " " +
                                                  configuration.identity.version.text() + ": " + found +
                                                  ", p\xC3\xA1gina integrada mostrada y cerrada");
  return 0;
}

}  // namespace zelmo::framework

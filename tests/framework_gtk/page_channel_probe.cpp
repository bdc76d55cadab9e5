// Opens the splash window exactly as the application does (same web context, built-in
// content scheme, window builder, page channel and facility scripts), runs a script in the
// page's own world and prints what it returns as one line on stdout, followed by a line
// with the number of native script dialogs the page asked WebKit for.
//
//   page_channel_probe splash        the real built-in splash page; probes the channel
//   page_channel_probe <directory>   index.html (with cases.js inlined) and frame.html from
//                                    <directory> as the built-in content; prints the
//                                    results the page gathers itself
//
// Exit status 0 when the script returned, 2 on a time-out or a script error.

#include "config/shell_configuration.hpp"
#include "framework/facilities/builtin_facilities.hpp"
#include "framework/gtk/web_profile.hpp"
#include "framework/gtk/web_window.hpp"
#include "framework/window_description.hpp"

#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zelmo::config::EmbeddedFile;

constexpr const char* SPLASH_PROBE = R"js(
  const invoke = window.__ZELMO_INTERNALS__.invoke;
  const text = (e) => (e instanceof Error ? 'Error: ' + e.message : String(e));
  const outcome = (p) => Promise.resolve(p).then((v) => ({state: 'fulfilled', value: String(v)}),
                                                 (e) => ({state: 'rejected', text: text(e)}));
  const names = ['plugin:window|close', 'plugin:window|set_title', 'plugin:updater|check',
                 'plugin:shell|spawn', 'plugin:event|listen', 'plugin:dialog|message', 'greet'];
  const out = {location: location.href, calls: []};
  for (const name of names) out.calls.push({name, outcome: await outcome(invoke(name, {label: 'splash'}))});
  out.raw = await outcome(window.webkit.messageHandlers.zelmo.postMessage({cmd: 'plugin:window|close'}));
  const before = performance.now();
  alert('x');
  out.alertReturnedMs = performance.now() - before;
  out.confirm = await outcome(confirm('y'));
  return JSON.stringify(out);
)js";

constexpr const char* PAGE_PROBE = "return JSON.stringify(await window.zelmoPermissionResults);";

struct Probe {
  const char* script = nullptr;
  int script_dialogs = 0;
  int status = 2;
  bool started = false;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> brotli(const std::string& data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
  std::size_t size = out.size();
  const bool done = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_GENERIC, data.size(),
                                          reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data());
  out.resize(done ? size : 0);
  return out;
}

// The test page with its script inlined, so it does not depend on how the built-in scheme
// types a ".js" file.
std::string inline_cases(const std::filesystem::path& directory) {
  std::string page = read_file(directory / "index.html");
  const std::string tag = "<script src=\"cases.js\"></script>";
  if (const auto at = page.find(tag); at != std::string::npos)
    page.replace(at, tag.size(), "<script>\n" + read_file(directory / "cases.js") + "</script>");
  return page;
}

// Every dialog a page asks WebKit for, counted before any handler answers it (the window
// answers them all without showing anything, so a failing case can't hold the probe).
gboolean count_script_dialog(GSignalInvocationHint*, guint, const GValue*, gpointer data) {
  ++static_cast<Probe*>(data)->script_dialogs;
  return TRUE;  // stays hooked
}

void script_finished(GObject* source, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(reinterpret_cast<WebKitWebView*>(source), result, &error);
  if (value == nullptr) {
    std::printf("{\"error\": \"%s\"}\n", error != nullptr ? error->message : "unknown");
    if (error != nullptr) g_error_free(error);
  } else {
    char* text = jsc_value_to_string(value);
    std::printf("%s\n", text);
    g_free(text);
    g_object_unref(value);
    probe->status = 0;
  }
  // Let late dialogs (a confirm that escaped the facility, say) register before counting.
  g_timeout_add(
      500,
      [](gpointer inner) -> gboolean {
        std::printf("{\"script_dialogs\": %d}\n", static_cast<Probe*>(inner)->script_dialogs);
        std::fflush(stdout);
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      probe);
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (event != WEBKIT_LOAD_FINISHED || probe->started) return;
  probe->started = true;
  webkit_web_view_call_async_javascript_function(view, probe->script, -1, nullptr, nullptr, nullptr, nullptr,
                                                 script_finished, probe);
}

gboolean give_up(gpointer) {
  std::printf("{\"error\": \"timed out\"}\n");
  std::fflush(stdout);
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

template <typename Handler>
void connect(gpointer instance, const char* signal, Handler* handler, gpointer data) {
  g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr, GConnectFlags{});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: page_channel_probe splash|<directory>\n");
    return 64;
  }
  gtk_init(&argc, &argv);

  auto configuration = zelmo::config::make_shell_configuration();
  Probe probe;
  probe.script = SPLASH_PROBE;

  std::vector<std::vector<std::uint8_t>> streams;
  std::vector<EmbeddedFile> files;
  if (std::string(argv[1]) != "splash") {
    const std::filesystem::path directory(argv[1]);
    streams.push_back(brotli(inline_cases(directory)));
    streams.push_back(brotli(read_file(directory / "frame.html")));
    files.push_back({"/index.html", streams[0]});
    files.push_back({"/frame.html", streams[1]});
    configuration.builtin_content = files;
    probe.script = PAGE_PROBE;
  }

  std::vector<std::unique_ptr<zelmo::framework::Facility>> facilities;
  facilities.push_back(zelmo::framework::make_child_process_facility());
  facilities.push_back(zelmo::framework::make_message_dialog_facility());
  facilities.push_back(zelmo::framework::make_updater_facility());

  WebKitWebContext* context = zelmo::framework::gtk::create_web_context(configuration);
  const auto description = zelmo::framework::WindowSpec::from_config(configuration.windows.front());
  GtkWidget* window = zelmo::framework::gtk::build_web_window(
      description, {.context = context, .icon = nullptr, .facilities = facilities, .report_load_finished = false}).window;
  GtkWidget* view = gtk_bin_get_child(reinterpret_cast<GtkBin*>(window));
  g_signal_add_emission_hook(g_signal_lookup("script-dialog", WEBKIT_TYPE_WEB_VIEW), 0, count_script_dialog, &probe,
                             nullptr);
  connect(view, "load-changed", load_changed, &probe);
  g_timeout_add_seconds(30, give_up, nullptr);

  gtk_main();
  std::fflush(stdout);
  return probe.status;
}

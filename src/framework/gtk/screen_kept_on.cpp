// The screen kept on: the session's screen saver service is asked to hold off, and the X
// server's own screen saver (and its power saving with it) is suspended. A session without
// such a service, or a display that is not X11, simply goes without that half.
#include "framework/gtk/screen_kept_on.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkx.h>
#endif

#include <cstdlib>

namespace zelmo::framework::gtk {

struct ScreenKeptOn::SessionInhibition {
  GDBusConnection* connection = nullptr;  // owned
  std::uint32_t cookie = 0;
  bool inhibited = false;
  bool given_back = false;

  ~SessionInhibition() {
    if (connection != nullptr) g_object_unref(connection);
  }

  void give_back() {
    if (!inhibited || connection == nullptr) return;
    inhibited = false;
    g_dbus_connection_call(connection, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                           "org.freedesktop.ScreenSaver", "UnInhibit", g_variant_new("(u)", cookie), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  }
};

namespace {

using SessionInhibition = ScreenKeptOn::SessionInhibition;

void inhibit_answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<SessionInhibition>> held(static_cast<std::shared_ptr<SessionInhibition>*>(data));
  SessionInhibition& session = **held;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (answer == nullptr) return;  // no such service in this session
  g_variant_get(answer, "(u)", &session.cookie);
  g_variant_unref(answer);
  session.inhibited = true;
  if (session.given_back) session.give_back();
}

std::shared_ptr<SessionInhibition> ask_session() {
  // Only a session that says where its bus is: looking for one otherwise could start a bus.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (connection == nullptr) return nullptr;
  auto session = std::make_shared<SessionInhibition>();
  session->connection = connection;
  g_dbus_connection_call(connection, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                         "org.freedesktop.ScreenSaver", "Inhibit",
                         g_variant_new("(ss)", g_get_application_name(), "caja en modo quiosco"), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, inhibit_answered,
                         new std::shared_ptr<SessionInhibition>(session));
  return session;
}

}  // namespace

ScreenKeptOn::ScreenKeptOn(GdkDisplay* display) : display_(display), session_(ask_session()) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display_)) {
    int event_base = 0;
    int error_base = 0;
    Display* x_display = GDK_DISPLAY_XDISPLAY(display_);
    if (XScreenSaverQueryExtension(x_display, &event_base, &error_base)) {
      XScreenSaverSuspend(x_display, True);
      XFlush(x_display);
      x11_suspended_ = true;
    }
  }
#endif
}

ScreenKeptOn::~ScreenKeptOn() {
#ifdef GDK_WINDOWING_X11
  if (x11_suspended_) {
    Display* x_display = GDK_DISPLAY_XDISPLAY(display_);
    XScreenSaverSuspend(x_display, False);
    XFlush(x_display);
  }
#endif
  if (session_) {
    session_->given_back = true;
    session_->give_back();
  }
}

}  // namespace zelmo::framework::gtk

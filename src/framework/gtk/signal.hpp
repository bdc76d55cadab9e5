#pragma once
// Typed signal connection: g_signal_connect is a macro full of C casts, and handlers have
// signal-specific signatures that GLib can only take as a GCallback.

#include <glib-object.h>

namespace zelmo::framework::gtk {

template <typename Handler>
gulong connect_signal(gpointer instance, const char* signal, Handler* handler, gpointer data,
                      GClosureNotify destroy_data = nullptr) {
  return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, destroy_data,
                               GConnectFlags{});
}

// Frees a heap object handed to a signal as its data when the handler is disconnected.
template <typename T>
void delete_closure_data(gpointer data, GClosure*) {
  delete static_cast<T*>(data);
}

}  // namespace zelmo::framework::gtk

/*
 * Serves the embedded files to WebKit pages under a custom URI scheme, from memory.
 * register_builtin_scheme gives WebKit a heap SchemeFiles holding the span, which WebKit frees
 * through free_scheme_files. Each request then reaches answer_request, which looks up the
 * request's path with serve_builtin and answers with either an error or a 200 response carrying
 * the file's bytes and content type.
 */
#include "framework/gtk/builtin_scheme.hpp"

#include "framework/builtin_content.hpp"

#include <webkit2/webkit2.h>

namespace zelmo::framework::gtk {
namespace {

struct SchemeFiles {
  std::span<const config::EmbeddedFile> files;
};

void free_scheme_files(gpointer data) { delete static_cast<SchemeFiles*>(data); }

void free_body(gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }

void answer_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const SchemeFiles*>(data);
  auto response = serve_builtin(scheme->files, webkit_uri_scheme_request_get_path(request));
  if (!response) {
    // A failed lookup becomes a GError in its own domain with code 1, carrying serve_builtin's
    // message.
    GError* error = g_error_new_literal(g_quark_from_static_string("zelmo-builtin"), 1, response.error().message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves to the heap so the GBytes can borrow its data without a copy; free_body deletes
  // it when the last reference to the bytes goes.
  auto* body = new std::vector<std::uint8_t>(std::move(response->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), free_body, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(answer, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(answer, response->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, answer);
  // Only this function's own references are dropped here.
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

std::string builtin_url(std::string_view path) {
  std::string url = std::string(BUILTIN_SCHEME) + "://localhost";
  if (!path.starts_with('/')) url += '/';
  url += path;
  return url;
}

void register_builtin_scheme(WebKitWebContext* context, std::span<const config::EmbeddedFile> files) {
  const std::string scheme(BUILTIN_SCHEME);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer_request, new SchemeFiles{files},
                                         free_scheme_files);
  // A secure origin, like the https origin the built-in pages stand in for.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme.c_str());
}

}  // namespace zelmo::framework::gtk

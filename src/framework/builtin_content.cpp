/*
 * Maps a request path to an embedded file and inflates that file's Brotli stream into a response
 * body. serve_builtin drives the work: resolve_builtin_key picks the key through percent_decode
 * and find_file, decompress_brotli inflates the stored bytes, and builtin_content_type chooses the
 * media type from the key's ending.
 */
#include "framework/builtin_content.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace zelmo::framework {
namespace {

// Linear search by exact key, so the first match wins when keys repeat; the pointer stays valid as
// long as the table it points into does.
const config::EmbeddedFile* find_file(std::span<const config::EmbeddedFile> files, std::string_view key) {
  const auto it = std::ranges::find(files, key, &config::EmbeddedFile::key);
  return it == files.end() ? nullptr : &*it;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: in "a%4" the '%' at index 1 fails 1 + 2 < 3, so it and
    // the '4' are copied as they are.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string resolve_builtin_key(std::span<const config::EmbeddedFile> files, std::string_view request_path) {
  // Only one slash is dropped, and before decoding, so "/docs/" looks up "/docs" first and then
  // "/docs/index.html".
  if (ends_with(request_path, "/")) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  // Both "" and "/" end here, because "/" lost its slash above; the first candidate then becomes
  // "/index.html".
  if (path.empty()) path = "index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');

  // The order sets precedence: an exact key beats a ".html" page, which beats a folder's index.
  // When none match, the fallback key is returned without checking that it exists.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    if (find_file(files, candidate) != nullptr) return candidate;
  }
  return std::string(BUILTIN_FALLBACK_KEY);
}

Result<std::vector<std::uint8_t>> decompress_brotli(std::span<const std::uint8_t> stream) {
  // The deleter frees the decoder on every return path below.
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return fail("the Brotli decoder could not be created");

  std::vector<std::uint8_t> out;
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::uint8_t chunk[16384];
  for (;;) {
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                                     &available_out, &next_out, nullptr);
    // Output from this call is appended before the result is read, so the last partial chunk is
    // kept on success.
    out.insert(out.end(), chunk, next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // A finished stream with bytes left over is rejected, so the input must be exactly one
        // stream.
        if (available_in != 0) return fail("the Brotli stream has data after its end");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // All input was handed over at the start, so a request for more means the stream ends
        // early.
        return fail("the Brotli stream is truncated");
      case BROTLI_DECODER_RESULT_ERROR:
        return fail(std::string("the Brotli stream is corrupt: ") +
                    BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

std::string_view builtin_content_type(std::string_view key) {
  if (ends_with(key, ".png")) return "image/png";
  if (ends_with(key, ".html")) return "text/html; charset=utf-8";
  return "application/octet-stream";
}

Result<BuiltinResponse> serve_builtin(std::span<const config::EmbeddedFile> files, std::string_view request_path) {
  std::string key = resolve_builtin_key(files, request_path);
  const config::EmbeddedFile* file = find_file(files, key);
  // Reached only when the fallback key itself is missing from the table.
  if (file == nullptr) return fail("the built-in content has no page " + key);
  auto body = ZELMO_TRY(decompress_brotli(file->bytes));
  const std::string_view type = builtin_content_type(key);
  return BuiltinResponse{std::move(key), std::string(type), std::move(body)};
}

}  // namespace zelmo::framework

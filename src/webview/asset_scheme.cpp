// The application's local origin: the asset table served through a custom
// URI scheme ("tavro://localhost/<path>").
#include <brotli/decode.h>

#include <optional>

#include "app_state.hpp"

namespace tavro::webview {

namespace {

// Decodes in passes through a 16 KiB buffer until the decoder reports an end: 40000 decoded bytes
// come out as 16384, 16384 and 7232. The result is all or nothing, so a failure midway drops what
// was already collected.
std::optional<std::vector<std::uint8_t>> brotli_decompress(const std::vector<std::uint8_t>& input) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::size_t available_in = input.size();
  const std::uint8_t* next_in = input.data();
  std::uint8_t buffer[16384];
  for (;;) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    // The decoder advances next_in and available_in itself, so they live outside the loop. The
    // whole input is there from the first pass, so a request for more input can only mean that it
    // was cut short.
    auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                                &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // corrupt, or truncated input
  }
}

// "/" and "" name the index page, as a web server would.
std::string asset_path(const char* path) {
  // A null path counts as empty. Only the root is mapped: "/docs/" is looked up as it stands.
  std::string p = path && *path ? path : "/";
  if (p == "/") p = "/index.html";
  return p;
}

void finish_not_found(WebKitURISchemeRequest* request, const std::string& what) {
  // The text holds a path from the request, so it goes in as an argument: a percent sign in it is
  // not read as a format.
  GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", what.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  // The lock keeps the state alive until the return, and with it `found` and the policy text used
  // below.
  auto state = static_cast<std::weak_ptr<AppState>*>(data)->lock();
  if (!state) return finish_not_found(request, "application is gone");
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return finish_not_found(request, "bad address");
  const char* host = g_uri_get_host(uri);
  const bool local_host = host && std::string_view(host) == "localhost";
  const std::string path = asset_path(g_uri_get_path(uri));
  // The host belongs to the parsed address, so it is compared, and the path copied, before this
  // release.
  g_uri_unref(uri);
  auto found = state->context.assets.find(path);
  if (!local_host || found == state->context.assets.end())
    return finish_not_found(request, "asset not found: " + path);
  auto bytes = brotli_decompress(found->second.brotli);
  if (!bytes) return finish_not_found(request, "asset is damaged: " + path);

  // The bytes are handed over without a copy: the vector moves to the heap and is deleted when the
  // last reference to `body` goes, which may be after this function returns.
  auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
  GBytes* body = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      owned);
  GObjectRef<GInputStream> stream =
      GObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body));
  const auto size = static_cast<gint64>(g_bytes_get_size(body));
  // The stream holds its own reference to the bytes.
  g_bytes_unref(body);
  GObjectRef<WebKitURISchemeResponse> response =
      GObjectRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), found->second.mime_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  if (const auto& csp = state->context.config.content_security_policy) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(const std::shared_ptr<AppState>& state) {
  // The state owns the web context, which keeps this callback data: a shared pointer here would
  // close a cycle.
  webkit_web_context_register_uri_scheme(state->web_context.get(), kLocalScheme, serve_asset,
                                         new std::weak_ptr<AppState>(state),
                                         [](gpointer p) { delete static_cast<std::weak_ptr<AppState>*>(p); });
  auto* security = webkit_web_context_get_security_manager(state->web_context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kLocalScheme);
}

}  // namespace tavro::webview

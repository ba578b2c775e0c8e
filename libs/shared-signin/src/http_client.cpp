// The sign-in HTTP client on libcurl. The two deadlines (to the response head
// from the start of the call, then afresh for a 2xx body) are kept by the
// transfer's own callbacks: libcurl's single total time-out is not that.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "tavro/handle.hpp"
#include "tavro/shared_signin/http.hpp"

namespace tavro::shared_signin {
namespace {

using Clock = std::chrono::steady_clock;

// A reply body larger than this is not a sign-in reply; it fails as bad-reply
// instead of filling memory.
constexpr std::size_t kMaxBodyBytes = 4u << 20;

using CurlPtr = UniquePtr<curl_easy_cleanup, CURL*>;
using SlistPtr = UniquePtr<curl_slist_free_all>;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return content.str();
}

// What one transfer's callbacks share.
struct Transfer {
  CURL* handle = nullptr;
  ReplyBody reply_body = ReplyBody::Read;
  Clock::time_point head_deadline;
  std::chrono::milliseconds body_timeout{};
  bool head_done = false;
  bool stopped_at_head = false;
  bool body_failed = false;
  long status = 0;
  std::optional<Clock::time_point> body_deadline;
  std::string body;
};

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  // Only the end of the final head counts; trailers after a chunked body do not.
  if (transfer->head_done || (line != "\r\n" && line != "\n")) return length;
  long status = 0;
  curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return length;  // an interim 1xx head; the final one follows
  transfer->head_done = true;
  transfer->status = status;
  if (!is_success(status) || transfer->reply_body == ReplyBody::Discard) {
    // The body is never read: stop the transfer here.
    transfer->stopped_at_head = true;
    return 0;
  }
  transfer->body_deadline = Clock::now() + transfer->body_timeout;
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (transfer->body.size() + length > kMaxBodyBytes) {
    transfer->body_failed = true;
    return 0;
  }
  transfer->body.append(data, length);
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (!transfer->head_done) return now > transfer->head_deadline ? 1 : 0;
  if (transfer->body_deadline && now > *transfer->body_deadline) {
    transfer->body_failed = true;
    return 1;
  }
  return 0;
}

struct ClientOptions {
  std::string origin;
  HttpTimeouts timeouts;
  bool user_agent = true;
  std::string ca_blob;  // empty: libcurl's own trust store
};

class CurlClient : public HttpClient {
 public:
  CurlClient(CurlPtr handle, ClientOptions options)
      : m_handle(std::move(handle)), m_options(std::move(options)) {}

  std::expected<HttpReply, NetError> post(const PostRequest& request) override {
    if (request.authorization && !header_value_ok(*request.authorization))
      return std::unexpected(NetError::Unavailable);
    CURL* handle = m_handle.get();
    Transfer transfer;
    transfer.handle = handle;
    transfer.reply_body = request.reply_body;
    transfer.head_deadline = Clock::now() + m_options.timeouts.head;
    transfer.body_timeout = m_options.timeouts.body;

    SlistPtr headers(curl_slist_append(nullptr, "Content-Type: application/json"));
    // No "Expect: 100-continue" for larger bodies: one plain request.
    if (headers) headers.reset(curl_slist_append(headers.release(), "Expect:"));
    std::string authorization;
    if (request.authorization && headers) {
      authorization = "Authorization: " + *request.authorization;
      headers.reset(curl_slist_append(headers.release(), authorization.c_str()));
    }
    if (!headers) return std::unexpected(NetError::Unavailable);

    const std::string url = m_options.origin + request.path;
    const long total_ms = static_cast<long>((m_options.timeouts.head + m_options.timeouts.body).count());
    bool ok = curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                               static_cast<curl_off_t>(request.body.size())) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
              // Both deadlines together also bound the whole transfer inside libcurl.
              curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, total_ms) == CURLE_OK;
    CURLcode result = ok ? curl_easy_perform(handle) : CURLE_FAILED_INIT;

    // The header list holds the access token: the handle lets go of it now.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
    if (!authorization.empty()) authorization.assign(authorization.size(), '\0');

    if (!transfer.head_done) return std::unexpected(NetError::Unavailable);
    HttpReply reply;
    reply.status = transfer.status;
    if (transfer.stopped_at_head) return reply;
    reply.body_deadline = transfer.body_deadline;
    if (result == CURLE_OK && !transfer.body_failed) reply.body = std::move(transfer.body);
    return reply;
  }

 private:
  CurlPtr m_handle;
  ClientOptions m_options;
};

// The settings every request of a client shares; false when one cannot be set.
bool apply_client_options(CURL* handle, const ClientOptions& options) {
  bool ok =
      curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      // HTTP/1.1 only: HTTP/2 header compression would keep the
      // Authorization value in its table, and there is no way to mark it sensitive.
      curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
  if (ok && options.timeouts.connect.count() > 0) {
    ok = curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                          static_cast<long>(options.timeouts.connect.count())) == CURLE_OK;
  }
  if (ok && options.user_agent) {
    ok = curl_easy_setopt(handle, CURLOPT_USERAGENT, std::string(kSigninUserAgent).c_str()) == CURLE_OK;
  }
  if (ok && !options.ca_blob.empty()) {
    curl_blob blob{const_cast<char*>(options.ca_blob.data()), options.ca_blob.size(), CURL_BLOB_COPY};
    ok = curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
  }
  return ok;
}

// The system's trust store followed by the extra CA; nullopt when the extra
// file cannot be read.
std::optional<std::string> trust_bundle(CURL* handle, const std::string& extra_ca_file) {
  if (extra_ca_file.empty()) return std::string();
  std::optional<std::string> extra = read_whole_file(extra_ca_file);
  if (!extra || extra->empty()) return std::nullopt;
  std::string bundle;
  char* system_file = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_CAINFO, &system_file) == CURLE_OK && system_file) {
    bundle = read_whole_file(system_file).value_or(std::string());
  }
  if (!bundle.empty() && bundle.back() != '\n') bundle.push_back('\n');
  bundle += *extra;
  return bundle;
}

std::unique_ptr<HttpClient> build_client(const HttpClientSettings& settings) {
  CurlPtr handle(curl_easy_init());
  if (!handle) return nullptr;
  std::optional<std::string> bundle = trust_bundle(handle.get(), settings.extra_ca_file);
  if (!bundle) return nullptr;
  ClientOptions options{settings.platform_origin, settings.timeouts, true, std::move(*bundle)};
  if (!apply_client_options(handle.get(), options)) return nullptr;
  return std::make_unique<CurlClient>(std::move(handle), std::move(options));
}

std::unique_ptr<HttpClient> build_fallback_client(const std::string& origin) {
  CurlPtr handle(curl_easy_init());
  if (!handle) return nullptr;
  ClientOptions options{
      origin,
      HttpTimeouts{std::chrono::milliseconds(0), std::chrono::seconds(30), std::chrono::seconds(30)},
      false,
      {}};
  if (!apply_client_options(handle.get(), options)) return nullptr;
  return std::make_unique<CurlClient>(std::move(handle), std::move(options));
}

}  // namespace

std::unique_ptr<HttpClient> signin_http_client(const HttpClientSettings& settings) {
  init_curl_once();
  if (auto client = build_client(settings)) return client;
  if (auto client = build_fallback_client(settings.platform_origin)) return client;
  std::fputs("[tavro-signin] cannot build an HTTP client\n", stderr);
  std::abort();
}

bool header_value_ok(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

}  // namespace tavro::shared_signin

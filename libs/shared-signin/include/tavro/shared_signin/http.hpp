// The sign-in conversation with the platform: the HTTP client and the four
// requests. Every call blocks on the calling thread (never the main loop's
// asynchronous tasks); one client serves one thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tavro/expected.hpp>

namespace tavro::shared_signin {

enum class NetError { Refused, Unavailable, BadReply };
std::string_view net_error_word(NetError error);

struct RefreshedSession {
  std::string token;
  std::string refresh_token;
};

struct ClientSession {
  std::string user_id;
  std::string token;
  std::string refresh_token;
};

enum class ReplyBody { Read, Discard };

struct PostRequest {
  std::string path;                          // appended to the platform origin
  std::string body;                          // compact JSON, sent as application/json
  std::optional<std::string> authorization;  // sensitive: never logged
  ReplyBody reply_body = ReplyBody::Read;
};

struct HttpReply {
  long status = 0;
  // The whole body, for a 2xx reply read with ReplyBody::Read within the body
  // time-out; nullopt when it was not read, failed or came too late.
  std::optional<std::string> body;
  // When reading and parsing the body must be done; nullopt: no bound.
  std::optional<std::chrono::steady_clock::time_point> body_deadline;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends one POST. Unavailable when it was not sent or no response head came in time.
  virtual std::expected<HttpReply, NetError> post(const PostRequest& request) = 0;
};

struct HttpTimeouts {
  std::chrono::milliseconds connect{4000};  // 0: the library's own bound
  std::chrono::milliseconds head{8000};     // from the start of the call to the response head
  std::chrono::milliseconds body{8000};     // afresh, from the end of the head, for a 2xx body
};

struct HttpClientSettings {
  std::string platform_origin;  // https, no trailing slash
  std::string extra_ca_file;    // empty: the system trust store only
  HttpTimeouts timeouts;
};

inline constexpr std::string_view kSigninUserAgent = "TavroDesktop-Signin/0.1.0";

// libcurl over HTTP/1.1 with the sign-in settings; when that cannot be built,
// the fallback client (30 s bounds, no User-Agent); aborts when neither can.
std::unique_ptr<HttpClient> signin_http_client(const HttpClientSettings& settings);

// Status first; the body is looked at only for 2xx.
std::expected<nlohmann::json, NetError> read_json_reply(const HttpReply& reply);

std::expected<RefreshedSession, NetError> refresh_session(HttpClient& client, std::string_view refresh_token);
std::expected<std::string, NetError> mint_ticket(HttpClient& client, std::string_view access_token);
std::expected<ClientSession, NetError> redeem_ticket(HttpClient& client, std::string_view ticket);
void logout_everywhere(HttpClient& client, std::string_view refresh_token);

// Whether a header value can carry `value` (no control byte but tab, no 127).
bool header_value_ok(std::string_view value);

}  // namespace tavro::shared_signin

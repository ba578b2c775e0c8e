// The records the platform double keeps and exchanges over its control API
// ("/__double/..."), with their JSON forms. Plain values: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tavro/expected.hpp>
#include <utility>
#include <vector>

namespace tavro::platform_double {

// Ordered, repeatable header fields (Set-Cookie may occur more than once).
using Headers = std::vector<std::pair<std::string, std::string>>;

// A page served at a path until replaced or cleared.
struct Page {
  std::string path{};
  std::string body{};
  std::string content_type = "text/html; charset=utf-8";
  Headers headers{};
};

// A body sent in pieces: `bytes` at a time, `interval_ms` apart.
struct SlowBody {
  std::size_t bytes = 1;
  int interval_ms = 100;
};

enum class Persistence { sticky, once };

// A scripted answer for a path. A `once` script is used by one request and
// dropped; one-shot scripts queue up in order before the sticky default.
struct ScriptedResponse {
  std::string path{};
  std::string method{};  // empty: any method but a CORS preflight
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  Headers headers{};
  int delay_ms = 0;  // before the response head
  std::optional<SlowBody> slow{};
  Persistence persistence = Persistence::sticky;
};

struct RecordedRequest {
  std::uint64_t seq = 0;
  std::int64_t time_ms = 0;  // since the double started
  std::string method{};
  std::string host{};  // the Host header without port
  std::string path{};
  std::string query{};  // raw, without '?'
  Headers headers{};
  std::string body{};
};

nlohmann::json to_json(const Headers& headers);
std::expected<Headers, std::string> headers_from_json(const nlohmann::json& value);

nlohmann::json to_json(const Page& page);
std::expected<Page, std::string> page_from_json(const nlohmann::json& value);

nlohmann::json to_json(const ScriptedResponse& script);
std::expected<ScriptedResponse, std::string> script_from_json(const nlohmann::json& value);

nlohmann::json to_json(const RecordedRequest& request);
std::expected<RecordedRequest, std::string> request_from_json(const nlohmann::json& value);

// Compact JSON text; invalid UTF-8 in strings is replaced, never thrown on.
std::string dump(const nlohmann::json& value);

}  // namespace tavro::platform_double

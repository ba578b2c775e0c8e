#include "tavro/platform_double/types.hpp"

namespace tavro::platform_double {
namespace {

using nlohmann::json;

template <typename T>
std::expected<T, std::string> member(const json& object, const char* name, T fallback) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return fallback;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return std::unexpected(std::string(name) + ": not a string");
    return it->template get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return std::unexpected(std::string(name) + ": not a boolean");
    return it->template get<bool>();
  } else {
    if (!it->is_number_integer()) return std::unexpected(std::string(name) + ": not an integer");
    return it->template get<T>();
  }
}

}  // namespace

json to_json(const Headers& headers) {
  json out = json::array();
  for (const auto& [name, value] : headers) out.push_back(json::array({name, value}));
  return out;
}

// Accepts {"name": "value" | ["v1", "v2"]} or [["name", "value"], ...].
std::expected<Headers, std::string> headers_from_json(const json& value) {
  Headers out;
  if (value.is_null()) return out;
  if (value.is_object()) {
    for (const auto& [name, v] : value.items()) {
      if (v.is_string()) {
        out.emplace_back(name, v.get<std::string>());
      } else if (v.is_array()) {
        for (const auto& one : v) {
          if (!one.is_string()) return std::unexpected("headers: values must be strings");
          out.emplace_back(name, one.get<std::string>());
        }
      } else {
        return std::unexpected("headers: values must be strings");
      }
    }
    return out;
  }
  if (value.is_array()) {
    for (const auto& pair : value) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return std::unexpected("headers: pairs must be [name, value]");
      out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return out;
  }
  return std::unexpected("headers: not an object or array");
}

json to_json(const Page& page) {
  return {{"path", page.path},
          {"body", page.body},
          {"content_type", page.content_type},
          {"headers", to_json(page.headers)}};
}

std::expected<Page, std::string> page_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected("page: not an object");
  Page page;
  auto path = member<std::string>(value, "path", "");
  if (!path) return std::unexpected(path.error());
  if (path->empty() || path->front() != '/') return std::unexpected("path: must begin with '/'");
  page.path = *path;
  auto body = member<std::string>(value, "body", "");
  if (!body) return std::unexpected(body.error());
  page.body = *body;
  auto type = member<std::string>(value, "content_type", page.content_type);
  if (!type) return std::unexpected(type.error());
  page.content_type = *type;
  auto headers = headers_from_json(value.value("headers", json()));
  if (!headers) return std::unexpected(headers.error());
  page.headers = *headers;
  return page;
}

json to_json(const ScriptedResponse& s) {
  json out = {{"path", s.path},
              {"method", s.method},
              {"status", s.status},
              {"body", s.body},
              {"content_type", s.content_type},
              {"headers", to_json(s.headers)},
              {"delay_ms", s.delay_ms},
              {"once", s.persistence == Persistence::once}};
  if (s.slow) out["slow"] = {{"bytes", s.slow->bytes}, {"interval_ms", s.slow->interval_ms}};
  return out;
}

std::expected<ScriptedResponse, std::string> script_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected("script: not an object");
  ScriptedResponse s;
  auto path = member<std::string>(value, "path", "");
  auto method = member<std::string>(value, "method", "");
  auto status = member<int>(value, "status", 200);
  auto body = member<std::string>(value, "body", "");
  auto type = member<std::string>(value, "content_type", s.content_type);
  auto delay = member<int>(value, "delay_ms", 0);
  auto once = member<bool>(value, "once", false);
  for (const auto* text : {&path, &method, &body, &type})
    if (!*text) return std::unexpected(text->error());
  if (!status) return std::unexpected(status.error());
  if (!delay) return std::unexpected(delay.error());
  if (!once) return std::unexpected(once.error());
  if (path->empty() || path->front() != '/') return std::unexpected("path: must begin with '/'");
  if (*status < 100 || *status > 599) return std::unexpected("status: out of range");
  if (*delay < 0) return std::unexpected("delay_ms: negative");
  s.path = *path;
  s.method = *method;
  s.status = *status;
  s.body = *body;
  s.content_type = *type;
  s.delay_ms = *delay;
  s.persistence = *once ? Persistence::once : Persistence::sticky;
  auto headers = headers_from_json(value.value("headers", json()));
  if (!headers) return std::unexpected(headers.error());
  s.headers = *headers;
  if (auto it = value.find("slow"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected("slow: not an object");
    auto bytes = member<int>(*it, "bytes", 1);
    auto interval = member<int>(*it, "interval_ms", 100);
    if (!bytes) return std::unexpected(bytes.error());
    if (!interval) return std::unexpected(interval.error());
    if (*bytes < 1 || *interval < 0) return std::unexpected("slow: bytes >= 1 and interval_ms >= 0");
    s.slow = SlowBody{static_cast<std::size_t>(*bytes), *interval};
  }
  return s;
}

json to_json(const RecordedRequest& r) {
  return {{"seq", r.seq},
          {"time_ms", r.time_ms},
          {"method", r.method},
          {"host", r.host},
          {"path", r.path},
          {"query", r.query},
          {"headers", to_json(r.headers)},
          {"body", r.body}};
}

std::expected<RecordedRequest, std::string> request_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected("request: not an object");
  RecordedRequest r;
  auto seq = member<std::uint64_t>(value, "seq", 0);
  auto time = member<std::int64_t>(value, "time_ms", 0);
  auto method = member<std::string>(value, "method", "");
  auto host = member<std::string>(value, "host", "");
  auto path = member<std::string>(value, "path", "");
  auto query = member<std::string>(value, "query", "");
  auto body = member<std::string>(value, "body", "");
  if (!seq || !time || !method || !host || !path || !query || !body)
    return std::unexpected("request: malformed member");
  auto headers = headers_from_json(value.value("headers", json()));
  if (!headers) return std::unexpected(headers.error());
  r.seq = *seq;
  r.time_ms = *time;
  r.method = *method;
  r.host = *host;
  r.path = *path;
  r.query = *query;
  r.body = *body;
  r.headers = *headers;
  return r;
}

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace tavro::platform_double

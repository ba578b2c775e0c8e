#include "tavro/platform_double/signin_service.hpp"

#include <string_view>

namespace tavro::platform_double {
namespace {

using nlohmann::json;

ServiceReply json_reply(int status, const json& body) {
  return {status, dump(body), "application/json", {}};
}
ServiceReply error_reply(int status, const std::string& text) {
  return json_reply(status, {{"error", text}});
}

std::optional<json> object_body(const std::string& text) {
  auto value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

std::optional<std::string> string_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool valid_user_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

std::string cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto end = header.find(';');
    auto pair = header.substr(0, end);
    while (pair.starts_with(' ')) pair.remove_prefix(1);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=')
      return std::string(pair.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

std::string same_origin_next(const std::string& next) {
  if (next.size() < 1 || next[0] != '/') return "/";
  if (next.size() > 1 && (next[1] == '/' || next[1] == '\\')) return "/";
  for (unsigned char c : next)
    if (c < 0x20 || c == 0x7f) return "/";
  return next;
}

SigninService::SigninService() : m_random(std::random_device{}()) {}

std::string SigninService::new_token(std::size_t length) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string out(length, ' ');
  for (auto& c : out) c = kAlphabet[pick(m_random)];
  return out;
}

std::uint64_t SigninService::open_session(const std::string& user_id) {
  const auto id = m_next_session++;
  Session session{user_id, new_token(32), new_token(40), true};
  m_by_access[session.access_token] = id;
  m_by_refresh[session.refresh_token] = id;
  m_sessions[id] = std::move(session);
  return id;
}

std::optional<std::string> SigninService::redeem(const std::string& ticket) {
  auto it = m_tickets.find(ticket);
  if (it == m_tickets.end()) return std::nullopt;
  auto found = it->second;
  m_tickets.erase(it);  // single use, also when it came too late
  if (std::chrono::steady_clock::now() >= found.expires) return std::nullopt;
  ++m_tickets_redeemed;
  return found.user_id;
}

SigninService::Session* SigninService::session_by_cookie(const std::string& cookie_header) {
  auto value = cookie_value(cookie_header, kSessionCookieName);
  auto it = m_by_cookie.find(value);
  if (value.empty() || it == m_by_cookie.end()) return nullptr;
  auto& session = m_sessions.at(it->second);
  return session.live ? &session : nullptr;
}

json SigninService::session_json(const Session& session) const {
  return {{"user", {{"id", session.user_id}}},
          {"token", session.access_token},
          {"refreshToken", session.refresh_token}};
}

std::optional<ServiceReply> SigninService::handle(const ServiceRequest& request) {
  const auto& path = request.path;
  const bool post = request.method == "POST";
  if (post && path == "/api/auth/login") return login(request);
  if (request.method == "GET" && path == "/api/auth/me") return me(request);
  if (post && path == "/api/auth/refresh") return refresh(request);
  if (post && path == "/api/sso/ticket") return ticket(request);
  if (post && path == "/api/sso/client-session") return client_session(request);
  if (post && path == "/api/auth/logout") return logout(request);
  if (request.method == "GET" && path == "/api/sso/session") return session_handoff(request);
  return std::nullopt;
}

ServiceReply SigninService::login(const ServiceRequest& request) {
  auto body = object_body(request.body);
  auto user_id = body ? string_member(*body, "user_id") : std::nullopt;
  if (!user_id || !valid_user_id(*user_id)) return error_reply(400, "user_id: 1 to 64 of A-Z a-z 0-9 _ -");
  std::lock_guard lock(m_mutex);
  const auto id = open_session(*user_id);
  const auto cookie = new_token(32);
  m_by_cookie[cookie] = id;
  auto reply = json_reply(200, session_json(m_sessions.at(id)));
  reply.headers.emplace_back("Set-Cookie", std::string(kSessionCookieName) + "=" + cookie +
                                               "; Path=/; Secure; HttpOnly; SameSite=Lax");
  return reply;
}

ServiceReply SigninService::me(const ServiceRequest& request) {
  std::lock_guard lock(m_mutex);
  auto* session = session_by_cookie(request.cookie);
  if (!session) return json_reply(200, {{"signed_in", false}});
  return json_reply(
      200, {{"signed_in", true}, {"user", {{"id", session->user_id}}}, {"token", session->access_token}});
}

ServiceReply SigninService::refresh(const ServiceRequest& request) {
  auto body = object_body(request.body);
  auto token = body ? string_member(*body, "refreshToken") : std::nullopt;
  if (!token) return error_reply(400, "refreshToken: missing");
  std::lock_guard lock(m_mutex);
  auto it = m_by_refresh.find(*token);
  if (it == m_by_refresh.end()) return error_reply(401, "refresh token not valid");
  // Rotation: the old refresh token and access token stop working at once.
  auto& session = m_sessions.at(it->second);
  const auto id = it->second;
  m_by_refresh.erase(it);
  m_by_access.erase(session.access_token);
  session.refresh_token = new_token(40);
  session.access_token = new_token(32);
  m_by_refresh[session.refresh_token] = id;
  m_by_access[session.access_token] = id;
  ++m_refreshes;
  return json_reply(200, {{"token", session.access_token}, {"refreshToken", session.refresh_token}});
}

ServiceReply SigninService::ticket(const ServiceRequest& request) {
  constexpr std::string_view kBearer = "Bearer ";
  auto body = object_body(request.body);
  if (!body || !string_member(*body, "panel")) return error_reply(400, "panel: missing");
  if (!request.authorization.starts_with(kBearer)) return error_reply(401, "no access token");
  std::lock_guard lock(m_mutex);
  auto it = m_by_access.find(request.authorization.substr(kBearer.size()));
  if (it == m_by_access.end()) return error_reply(401, "access token not valid");
  auto value = new_token(32);
  m_tickets[value] = {m_sessions.at(it->second).user_id, std::chrono::steady_clock::now() + m_ticket_ttl};
  ++m_tickets_issued;
  return json_reply(200, {{"ticket", value}});
}

ServiceReply SigninService::client_session(const ServiceRequest& request) {
  auto body = object_body(request.body);
  auto value = body ? string_member(*body, "ticket") : std::nullopt;
  if (!value) return error_reply(400, "ticket: missing");
  std::lock_guard lock(m_mutex);
  auto user_id = redeem(*value);
  if (!user_id) return error_reply(401, "ticket not valid");
  return json_reply(200, session_json(m_sessions.at(open_session(*user_id))));
}

ServiceReply SigninService::logout(const ServiceRequest& request) {
  auto body = object_body(request.body);
  auto token = body ? string_member(*body, "refreshToken") : std::nullopt;
  if (!token) return error_reply(400, "refreshToken: missing");
  auto everywhere = body->find("everywhere");
  const bool all = everywhere != body->end() && everywhere->is_boolean() && everywhere->get<bool>();
  std::lock_guard lock(m_mutex);
  auto it = m_by_refresh.find(*token);
  if (it == m_by_refresh.end()) return error_reply(401, "refresh token not valid");
  const auto user_id = m_sessions.at(it->second).user_id;
  const auto only = it->second;
  for (auto& [id, session] : m_sessions) {
    if (!session.live || (all ? session.user_id != user_id : id != only)) continue;
    session.live = false;
    m_by_refresh.erase(session.refresh_token);
    m_by_access.erase(session.access_token);
  }
  return json_reply(200, {{"ok", true}});
}

ServiceReply SigninService::session_handoff(const ServiceRequest& request) {
  auto ticket_it = request.query.find("ticket");
  auto next_it = request.query.find("next");
  const std::string next = same_origin_next(next_it == request.query.end() ? "/" : next_it->second);
  std::lock_guard lock(m_mutex);
  auto user_id = ticket_it == request.query.end() ? std::nullopt : redeem(ticket_it->second);
  if (!user_id) {
    ServiceReply reply{401,
                       "<!doctype html><title>Sign-in</title><p>This sign-in link is not valid.</p>",
                       "text/html; charset=utf-8",
                       {}};
    return reply;
  }
  const auto id = open_session(*user_id);
  const auto cookie = new_token(32);
  m_by_cookie[cookie] = id;
  ServiceReply reply{302, "", "text/plain", {}};
  reply.headers.emplace_back("Set-Cookie", std::string(kSessionCookieName) + "=" + cookie +
                                               "; Path=/; Secure; HttpOnly; SameSite=Lax");
  reply.headers.emplace_back("Location", next);
  return reply;
}

std::optional<ServiceReply> SigninService::control(const std::string& what, const ServiceRequest& request) {
  if (what == "accounts" && request.method == "POST") {
    auto body = object_body(request.body);
    auto user_id = body ? string_member(*body, "user_id") : std::nullopt;
    if (!user_id || !valid_user_id(*user_id)) return error_reply(400, "user_id: 1 to 64 of A-Z a-z 0-9 _ -");
    std::lock_guard lock(m_mutex);
    const auto& session = m_sessions.at(open_session(*user_id));
    return json_reply(200, {{"user_id", session.user_id},
                            {"token", session.access_token},
                            {"refresh_token", session.refresh_token}});
  }
  if (what == "state" && request.method == "GET") return json_reply(200, state_json());
  if (what == "settings" && request.method == "POST") {
    auto body = object_body(request.body);
    const json ttl = body ? body->value("ticket_ttl_ms", json()) : json();
    if (!ttl.is_number_integer() || ttl.get<std::int64_t>() < 0)
      return error_reply(400, "ticket_ttl_ms: a non-negative integer");
    std::lock_guard lock(m_mutex);
    m_ticket_ttl = std::chrono::milliseconds(ttl.get<std::int64_t>());
    return json_reply(200, {{"ok", true}});
  }
  if (what == "reset" && request.method == "POST") {
    std::lock_guard lock(m_mutex);
    m_sessions.clear();
    m_by_refresh.clear();
    m_by_access.clear();
    m_by_cookie.clear();
    m_tickets.clear();
    m_tickets_issued = m_tickets_redeemed = m_refreshes = 0;
    m_ticket_ttl = std::chrono::milliseconds(60'000);
    return json_reply(200, {{"ok", true}});
  }
  return std::nullopt;
}

json SigninService::state_json() const {
  std::lock_guard lock(m_mutex);
  json accounts = json::object();
  for (const auto& [id, session] : m_sessions) {
    auto& account = accounts[session.user_id];
    if (!account.contains("live_refresh_tokens")) {
      account["live_refresh_tokens"] = json::array();
      account["live_sessions"] = 0;
      account["ended_sessions"] = 0;
    }
    if (session.live) {
      account["live_refresh_tokens"].push_back(session.refresh_token);
      account["live_sessions"] = account["live_sessions"].get<int>() + 1;
    } else {
      account["ended_sessions"] = account["ended_sessions"].get<int>() + 1;
    }
  }
  return {{"accounts", accounts},
          {"tickets_issued", m_tickets_issued},
          {"tickets_redeemed", m_tickets_redeemed},
          {"refreshes", m_refreshes}};
}

}  // namespace tavro::platform_double

/*
 * Sends the sign-in's POST requests and turns the replies into a session, a ticket or a NetError.
 * Calls that need an answer go through one helper, which posts and then leaves status, body and
 * deadline to the shared reply check; the caller picks out the string members it requires. A
 * required member that is missing or of another type ends as BadReply, so no half-filled session
 * is returned. Logout bypasses this path and reads nothing back.
 */
#include <nlohmann/json.hpp>

#include "json_text.hpp"
#include "tavro/shared_signin/http.hpp"

namespace tavro::shared_signin {
namespace {

constexpr std::size_t kMinTicketBytes = 16;

// An error from the client itself comes back unchanged; only a delivered reply is judged by
// read_json_reply.
std::expected<nlohmann::json, NetError> post_json(HttpClient& client, std::string path, std::string body,
                                                  std::optional<std::string> authorization = std::nullopt) {
  PostRequest request{std::move(path), std::move(body), std::move(authorization), ReplyBody::Read};
  auto reply = client.post(request);
  if (!reply) return std::unexpected(reply.error());
  return read_json_reply(*reply);
}

// The member `name` of an object value when it is a string; nullptr otherwise.
const std::string* string_member(const nlohmann::json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(name);
  if (found == value.end() || !found->is_string()) return nullptr;
  // Points into `value`, so callers copy the text before the parsed reply goes away.
  return found->get_ptr<const std::string*>();
}

}  // namespace

std::string_view net_error_word(NetError error) {
  switch (error) {
    case NetError::Refused:
      return "refused";
    case NetError::Unavailable:
      return "unavailable";
    case NetError::BadReply:
      return "bad-reply";
  }
  return "unavailable";
}

// The status is judged first, so a 401 or 403 is Refused whatever its body holds, and a 404 or 500
// is Unavailable. A 204 without a body passes the status test but ends as BadReply.
std::expected<nlohmann::json, NetError> read_json_reply(const HttpReply& reply) {
  if (reply.status == 401 || reply.status == 403) return std::unexpected(NetError::Refused);
  if (reply.status < 200 || reply.status > 299) return std::unexpected(NetError::Unavailable);
  if (!reply.body) return std::unexpected(NetError::BadReply);
  // With exceptions switched off, malformed text yields a discarded value instead of a throw.
  nlohmann::json value = nlohmann::json::parse(*reply.body, nullptr, false);
  if (value.is_discarded()) return std::unexpected(NetError::BadReply);
  // Tested after parsing, so a body that parsed well but finished too late is still BadReply; a
  // reply without a deadline skips the test.
  if (reply.body_deadline && std::chrono::steady_clock::now() > *reply.body_deadline) {
    return std::unexpected(NetError::BadReply);
  }
  return value;
}

std::expected<RefreshedSession, NetError> refresh_session(HttpClient& client,
                                                          std::string_view refresh_token) {
  auto reply =
      post_json(client, "/api/auth/refresh", "{\"refreshToken\":" + detail::json_string(refresh_token) + "}");
  if (!reply) return std::unexpected(reply.error());
  const std::string* token = string_member(*reply, "token");
  const std::string* rotated = string_member(*reply, "refreshToken");
  if (!token || !rotated) return std::unexpected(NetError::BadReply);
  return RefreshedSession{*token, *rotated};
}

std::expected<std::string, NetError> mint_ticket(HttpClient& client, std::string_view access_token) {
  // A value a header cannot carry is never put on the wire.
  if (!header_value_ok(access_token)) return std::unexpected(NetError::Unavailable);
  auto reply = post_json(client, "/api/sso/ticket", "{\"panel\":\"rimo-desktop\"}",
                         "Bearer " + std::string(access_token));
  if (!reply) return std::unexpected(reply.error());
  const std::string* ticket = string_member(*reply, "ticket");
  // A 15-byte ticket is a bad reply; 16 bytes pass.
  if (!ticket || ticket->size() < kMinTicketBytes) return std::unexpected(NetError::BadReply);
  return *ticket;
}

std::expected<ClientSession, NetError> redeem_ticket(HttpClient& client, std::string_view ticket) {
  auto reply =
      post_json(client, "/api/sso/client-session", "{\"ticket\":" + detail::json_string(ticket) + "}");
  if (!reply) return std::unexpected(reply.error());
  if (!reply->is_object()) return std::unexpected(NetError::BadReply);
  const auto user = reply->find("user");
  if (user == reply->end() || !user->is_object()) return std::unexpected(NetError::BadReply);
  const std::string* id = string_member(*user, "id");
  const std::string* token = string_member(*reply, "token");
  const std::string* refresh = string_member(*reply, "refreshToken");
  // An empty id is refused like a missing one.
  if (!id || id->empty() || !token || !refresh) return std::unexpected(NetError::BadReply);
  return ClientSession{*id, *token, *refresh};
}

void logout_everywhere(HttpClient& client, std::string_view refresh_token) {
  PostRequest request{"/api/auth/logout",
                      "{\"everywhere\":true,\"refreshToken\":" + detail::json_string(refresh_token) + "}",
                      std::nullopt, ReplyBody::Discard};
  // The outcome is dropped, so the caller gets no sign of whether the logout arrived.
  [[maybe_unused]] auto ignored = client.post(request);
}

}  // namespace tavro::shared_signin

// A small model of the platform's sign-in service, enough for the shells'
// shared sign-in: accounts, client sessions with access tokens and refresh
// tokens that rotate on every refresh, one-time tickets that expire, logout
// everywhere, and the session hand-off address that signs a page in with a
// cookie. Transport-free: the server hands each request in and sends back the
// reply. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <tavro/platform_double/types.hpp>

namespace tavro::platform_double {

struct ServiceRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;  // decoded
  std::string authorization;                 // the Authorization header, if any
  std::string cookie;                        // the Cookie header, if any
  std::string body;
};

struct ServiceReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  Headers headers;
};

// The name of the page's session cookie.
inline constexpr const char* kSessionCookieName = "tavro_session";

class SigninService {
 public:
  SigninService();

  // The reply of a sign-in endpoint, or nullopt when `request` is for none.
  //   POST /api/auth/login {"user_id"}            the page's own sign-in (sets the cookie)
  //   GET  /api/auth/me                           who the page's cookie signs in, with an access token
  //   POST /api/auth/refresh {"refreshToken"}     rotates the refresh token
  //   POST /api/sso/ticket {"panel"} + Bearer     a one-time ticket for the access token's account
  //   POST /api/sso/client-session {"ticket"}     a new client session for a ticket
  //   POST /api/auth/logout {"everywhere","refreshToken"}
  //   GET  /api/sso/session?ticket=&next=         signs the page in, redirects on the same origin
  std::optional<ServiceReply> handle(const ServiceRequest& request);

  // Control calls under "/__double/signin/": "accounts" (POST {"user_id"}:
  // a fresh client session), "state" (GET), "settings" (POST
  // {"ticket_ttl_ms"}), "reset" (POST). nullopt for any other.
  std::optional<ServiceReply> control(const std::string& what, const ServiceRequest& request);

  // What tests look at.
  nlohmann::json state_json() const;

 private:
  struct Session {
    std::string user_id;
    std::string access_token;
    std::string refresh_token;
    bool live = true;
  };
  struct Ticket {
    std::string user_id;
    std::chrono::steady_clock::time_point expires;
  };

  ServiceReply login(const ServiceRequest& request);
  ServiceReply me(const ServiceRequest& request);
  ServiceReply refresh(const ServiceRequest& request);
  ServiceReply ticket(const ServiceRequest& request);
  ServiceReply client_session(const ServiceRequest& request);
  ServiceReply logout(const ServiceRequest& request);
  ServiceReply session_handoff(const ServiceRequest& request);

  // Under m_mutex.
  std::string new_token(std::size_t length);
  std::uint64_t open_session(const std::string& user_id);
  std::optional<std::string> redeem(const std::string& ticket);
  Session* session_by_cookie(const std::string& cookie_header);
  nlohmann::json session_json(const Session& session) const;

  mutable std::mutex m_mutex;
  std::mt19937_64 m_random;
  std::chrono::milliseconds m_ticket_ttl{60'000};
  std::uint64_t m_next_session = 1;
  std::map<std::uint64_t, Session> m_sessions;
  std::map<std::string, std::uint64_t> m_by_refresh;  // live refresh tokens only
  std::map<std::string, std::uint64_t> m_by_access;   // live access tokens only
  std::map<std::string, std::uint64_t> m_by_cookie;   // page sessions
  std::map<std::string, Ticket> m_tickets;            // not yet redeemed
  std::uint64_t m_tickets_issued = 0;
  std::uint64_t m_tickets_redeemed = 0;
  std::uint64_t m_refreshes = 0;
};

// The redirect target of the hand-off: `next` when it is a path on this
// origin ("/" followed by anything but "/" or "\"), else "/".
std::string same_origin_next(const std::string& next);

}  // namespace tavro::platform_double

// An HttpClient that records each request and answers from a script.
#pragma once

#include <deque>
#include <memory>
#include <tavro/shared_signin/http.hpp>
#include <vector>

namespace tavro::shared_signin {

// Held by shared pointer, so a test can queue replies and read the sent requests while the code
// under test owns the client.
struct FakeHttp {
  std::vector<PostRequest> sent;
  std::deque<std::expected<HttpReply, NetError>> replies;  // empty: unavailable

  void answer(long status, std::optional<std::string> body) {
    replies.push_back(HttpReply{status, body, {}});
  }
  void fail(NetError error) { replies.push_back(std::unexpected(error)); }
};

class FakeHttpClient : public HttpClient {
 public:
  explicit FakeHttpClient(std::shared_ptr<FakeHttp> state) : m_state(std::move(state)) {}
  std::expected<HttpReply, NetError> post(const PostRequest& request) override {
    // Recorded before a reply is looked up, so requests that end as unavailable are listed too.
    m_state->sent.push_back(request);
    if (m_state->replies.empty()) return std::unexpected(NetError::Unavailable);
    // Copied out first, because removing the front element destroys it. Replies are used in the
    // order they were queued.
    auto reply = m_state->replies.front();
    m_state->replies.pop_front();
    return reply;
  }

 private:
  std::shared_ptr<FakeHttp> m_state;
};

}  // namespace tavro::shared_signin

/*
 * Stands in for the platform's HTTP side: tests script replies by path, clients answer from them,
 * and tests read back what was posted. Clients share one mutex-guarded state with the platform.
 */
#include "fake_platform.hpp"

namespace tavro::signin::testing {

class FakeClient : public shared_signin::HttpClient {
 public:
  explicit FakeClient(FakePlatform& platform) : m_platform(platform) {}

  std::expected<shared_signin::HttpReply, shared_signin::NetError> post(
      const shared_signin::PostRequest& request) override {
    std::lock_guard lock(m_platform.m_mutex);
    // Recorded before the lookup, so posts that end as unreachable are listed too.
    m_platform.m_requests.push_back(request);
    auto found = m_platform.m_replies.find(request.path);
    // An endpoint nobody scripted is a platform that is not there.
    if (found == m_platform.m_replies.end() || found->second.unreachable)
      return std::unexpected(shared_signin::NetError::Unavailable);
    shared_signin::HttpReply reply;
    reply.status = found->second.status;
    // The body is handed over only for a 2xx status and when the request asked to read it;
    // otherwise it stays empty.
    if (reply.status >= 200 && reply.status < 300 && request.reply_body == shared_signin::ReplyBody::Read)
      reply.body = found->second.body;
    return reply;
  }

 private:
  // Not owned: the platform must outlive its clients.
  FakePlatform& m_platform;
};

void FakePlatform::answer(const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(m_mutex);
  m_replies[path] = std::move(reply);
}

std::vector<shared_signin::PostRequest> FakePlatform::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

std::unique_ptr<shared_signin::HttpClient> FakePlatform::client() {
  return std::make_unique<FakeClient>(*this);
}

}  // namespace tavro::signin::testing

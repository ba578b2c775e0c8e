// An in-memory stand-in for the platform's sign-in endpoints, behind the
// library's HttpClient interface: each path answers as scripted and every
// request is recorded. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tavro/shared_signin/http.hpp>
#include <vector>

namespace tavro::signin::testing {

struct ScriptedReply {
  long status = 200;
  std::string body;
  bool unreachable = false;  // no response head at all
};

class FakePlatform {
 public:
  void answer(const std::string& path, ScriptedReply reply);
  std::vector<shared_signin::PostRequest> requests() const;
  // A client for one SharedVault; all clients share this platform.
  std::unique_ptr<shared_signin::HttpClient> client();

 private:
  friend class FakeClient;
  mutable std::mutex m_mutex;
  std::map<std::string, ScriptedReply> m_replies;
  std::vector<shared_signin::PostRequest> m_requests;
};

}  // namespace tavro::signin::testing

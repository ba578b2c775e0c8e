// What the platform double knows: registered pages, scripted responses, the
// record of requests and the reports pages posted. Thread-safe: the server's
// worker threads and the control API use it concurrently; waits end early on
// shutdown().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tavro/platform_double/types.hpp>
#include <vector>

namespace tavro::platform_double {

// Which recorded requests or reports a query selects.
struct RequestFilter {
  std::optional<std::string> path{};    // exact path
  std::optional<std::string> prefix{};  // path prefix
  std::optional<std::string> method{};
  bool matches(const RecordedRequest& request) const;
};

struct Report {
  std::uint64_t seq = 0;
  std::int64_t time_ms = 0;
  std::string key{};
  std::string origin{};  // the Origin header of the posting page, if any
  nlohmann::json body{};
};

class DoubleState {
 public:
  DoubleState();

  void register_page(Page page);
  std::optional<Page> page(const std::string& path) const;

  void add_script(ScriptedResponse script);
  // The response for a request, if scripted: the oldest one-shot script for
  // the path first (consumed), else the sticky one.
  std::optional<ScriptedResponse> take_script(const std::string& method, const std::string& path);

  RecordedRequest record(RecordedRequest request);  // assigns seq and time
  // Waits until at least `count` requests match (or the time-out or shutdown)
  // and returns all that match.
  std::vector<RecordedRequest> requests(const RequestFilter& filter, std::size_t count = 0,
                                        std::chrono::milliseconds timeout = {});

  Report add_report(std::string key, std::string origin, nlohmann::json body);
  // Waits like requests(); an empty key selects every report.
  std::vector<Report> reports(const std::string& key, std::size_t count = 0,
                              std::chrono::milliseconds timeout = {});

  // Clears everything under the path prefix ("" or "/": everything), reports
  // included when the prefix is empty.
  void clear(const std::string& prefix);

  // Sleeps up to `duration`; false when the double shuts down first.
  bool sleep_for(std::chrono::milliseconds duration);
  bool stopping() const;
  void shutdown();

  std::int64_t now_ms() const;

 private:
  template <typename Pred>
  bool wait_until(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout, Pred pred);

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stopping = false;
  std::chrono::steady_clock::time_point m_started;
  std::map<std::string, Page> m_pages;
  std::map<std::string, std::deque<ScriptedResponse>> m_once;
  std::map<std::string, std::vector<ScriptedResponse>> m_sticky;
  std::vector<RecordedRequest> m_requests;
  std::vector<Report> m_reports;
  std::uint64_t m_next_seq = 1;
};

nlohmann::json to_json(const Report& report);

}  // namespace tavro::platform_double

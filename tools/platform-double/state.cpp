#include "tavro/platform_double/state.hpp"

#include <algorithm>

namespace tavro::platform_double {
namespace {

bool under(const std::string& path, const std::string& prefix) {
  return prefix.empty() || prefix == "/" || path.starts_with(prefix);
}

bool method_matches(const ScriptedResponse& script, const std::string& method) {
  // A script without a method answers every method except a CORS preflight,
  // so that scripting an endpoint does not break cross-origin calls to it.
  if (script.method.empty()) return method != "OPTIONS";
  return script.method == method;
}

}  // namespace

bool RequestFilter::matches(const RecordedRequest& request) const {
  if (path && request.path != *path) return false;
  if (prefix && !request.path.starts_with(*prefix)) return false;
  if (method && request.method != *method) return false;
  return true;
}

DoubleState::DoubleState() : m_started(std::chrono::steady_clock::now()) {}

std::int64_t DoubleState::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_started)
      .count();
}

void DoubleState::register_page(Page page) {
  std::lock_guard lock(m_mutex);
  auto path = page.path;
  m_pages[path] = std::move(page);
}

std::optional<Page> DoubleState::page(const std::string& path) const {
  std::lock_guard lock(m_mutex);
  auto it = m_pages.find(path);
  if (it == m_pages.end()) return std::nullopt;
  return it->second;
}

void DoubleState::add_script(ScriptedResponse script) {
  std::lock_guard lock(m_mutex);
  auto path = script.path;
  if (script.persistence == Persistence::once) {
    m_once[path].push_back(std::move(script));
    return;
  }
  // One sticky script per (path, method): a new one replaces the old.
  auto& list = m_sticky[path];
  std::erase_if(list, [&](const ScriptedResponse& s) { return s.method == script.method; });
  list.push_back(std::move(script));
}

std::optional<ScriptedResponse> DoubleState::take_script(const std::string& method, const std::string& path) {
  std::lock_guard lock(m_mutex);
  if (auto it = m_once.find(path); it != m_once.end()) {
    auto& queue = it->second;
    auto hit = std::find_if(queue.begin(), queue.end(),
                            [&](const ScriptedResponse& s) { return method_matches(s, method); });
    if (hit != queue.end()) {
      ScriptedResponse out = std::move(*hit);
      queue.erase(hit);
      if (queue.empty()) m_once.erase(it);
      return out;
    }
  }
  if (auto it = m_sticky.find(path); it != m_sticky.end()) {
    // A script for the exact method beats one for any method.
    const ScriptedResponse* best = nullptr;
    for (const auto& s : it->second) {
      if (!method_matches(s, method)) continue;
      if (!best || !s.method.empty()) best = &s;
    }
    if (best) return *best;
  }
  return std::nullopt;
}

template <typename Pred>
bool DoubleState::wait_until(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout,
                             Pred pred) {
  return m_changed.wait_for(lock, timeout, [&] { return m_stopping || pred(); }) && !m_stopping;
}

RecordedRequest DoubleState::record(RecordedRequest request) {
  {
    std::lock_guard lock(m_mutex);
    request.seq = m_next_seq++;
    request.time_ms = now_ms();
    m_requests.push_back(request);
  }
  m_changed.notify_all();
  return request;
}

std::vector<RecordedRequest> DoubleState::requests(const RequestFilter& filter, std::size_t count,
                                                   std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  auto matching = [&] {
    return static_cast<std::size_t>(std::count_if(m_requests.begin(), m_requests.end(),
                                                  [&](const auto& r) { return filter.matches(r); }));
  };
  if (count > 0) wait_until(lock, timeout, [&] { return matching() >= count; });
  std::vector<RecordedRequest> out;
  std::copy_if(m_requests.begin(), m_requests.end(), std::back_inserter(out),
               [&](const auto& r) { return filter.matches(r); });
  return out;
}

Report DoubleState::add_report(std::string key, std::string origin, nlohmann::json body) {
  Report report;
  {
    std::lock_guard lock(m_mutex);
    report = Report{m_next_seq++, now_ms(), std::move(key), std::move(origin), std::move(body)};
    m_reports.push_back(report);
  }
  m_changed.notify_all();
  return report;
}

std::vector<Report> DoubleState::reports(const std::string& key, std::size_t count,
                                         std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  auto selected = [&](const Report& r) { return key.empty() || r.key == key; };
  auto matching = [&] {
    return static_cast<std::size_t>(std::count_if(m_reports.begin(), m_reports.end(), selected));
  };
  if (count > 0) wait_until(lock, timeout, [&] { return matching() >= count; });
  std::vector<Report> out;
  std::copy_if(m_reports.begin(), m_reports.end(), std::back_inserter(out), selected);
  return out;
}

void DoubleState::clear(const std::string& prefix) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_pages, [&](const auto& entry) { return under(entry.first, prefix); });
  std::erase_if(m_once, [&](const auto& entry) { return under(entry.first, prefix); });
  std::erase_if(m_sticky, [&](const auto& entry) { return under(entry.first, prefix); });
  std::erase_if(m_requests, [&](const auto& r) { return under(r.path, prefix); });
  if (prefix.empty() || prefix == "/") m_reports.clear();
}

bool DoubleState::sleep_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(m_mutex);
  return !m_changed.wait_for(lock, duration, [&] { return m_stopping; });
}

bool DoubleState::stopping() const {
  std::lock_guard lock(m_mutex);
  return m_stopping;
}

void DoubleState::shutdown() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
}

nlohmann::json to_json(const Report& report) {
  return {{"seq", report.seq},
          {"time_ms", report.time_ms},
          {"key", report.key},
          {"origin", report.origin},
          {"body", report.body}};
}

}  // namespace tavro::platform_double

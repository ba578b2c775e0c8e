#include "image_jobs.hpp"

#include <memory>
#include <utility>

#include "limits.hpp"

namespace tavro::webview::core {

ImageJobs& image_jobs() {
  // Never destroyed: jobs that never got their turn hold page replies, which
  // must not be released while the process ends.
  static auto* jobs = new ImageJobs;
  return *jobs;
}

std::expected<void, std::string> ImageJobs::enqueue(const std::string& label, Job job) {
  if (jobs_of(label) >= kMaxImageJobs)
    return std::unexpected("image jobs of this web view would exceed the limit of " +
                           std::to_string(kMaxImageJobs));
  Line& line = m_lines[label];
  if (line.running) {
    line.waiting.push_back(std::move(job));
    return {};
  }
  line.running = true;
  start(label, std::move(job));
  return {};
}

std::size_t ImageJobs::jobs_of(const std::string& label) const {
  auto found = m_lines.find(label);
  if (found == m_lines.end()) return 0;
  return found->second.waiting.size() + (found->second.running ? 1 : 0);
}

void ImageJobs::start(const std::string& label, Job job) {
  auto ended = std::make_shared<bool>(false);
  Done done = [this, label, ended] {
    if (std::exchange(*ended, true)) return;
    next(label);
  };
  try {
    job(done);
  } catch (...) {
    done();  // a job that could not start must not hold up the ones behind it
  }
}

void ImageJobs::next(const std::string& label) {
  auto found = m_lines.find(label);
  if (found == m_lines.end()) return;
  if (found->second.waiting.empty()) {
    m_lines.erase(found);
    return;
  }
  Job job = std::move(found->second.waiting.front());
  found->second.waiting.pop_front();
  start(label, std::move(job));
}

}  // namespace tavro::webview::core

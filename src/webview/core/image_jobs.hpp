// Image work a page asks for that runs off the main thread (reading and
// decoding a file, copying pixels out), one job at a time per web view: the
// next starts once the one before has answered. So one page never has more
// than one file or copy in memory at once, however many it asks for, and at
// most kMaxImageJobs wait.
//
// Threads: main thread only.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <tavro/expected.hpp>

namespace tavro::webview::core {

class ImageJobs {
 public:
  // Called on the main thread once the job has answered; starts the next
  // one. Calls after the first do nothing.
  using Done = std::function<void()>;
  // Called on the main thread when the job's turn comes.
  using Job = std::function<void(Done done)>;

  // Starts `job` now, or after the jobs `label` already has; refused at once
  // past kMaxImageJobs (the one running and those waiting).
  std::expected<void, std::string> enqueue(const std::string& label, Job job);
  // The jobs of `label`, the running one included.
  std::size_t jobs_of(const std::string& label) const;

 private:
  struct Line {
    bool running = false;
    std::deque<Job> waiting;
  };
  void start(const std::string& label, Job job);
  void next(const std::string& label);

  std::map<std::string, Line> m_lines;  // only labels with a job
};

ImageJobs& image_jobs();

}  // namespace tavro::webview::core

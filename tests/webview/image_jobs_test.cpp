/*
 * Checks a queue that runs one image job at a time for each web view, while different views
 * proceed side by side. A job is handed a `done` function and holds its view's turn until that is
 * called; the tests keep these functions and call them by hand, which makes the order of starts
 * exact.
 */
#include "src/webview/core/image_jobs.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "src/webview/core/limits.hpp"

namespace tavro::webview::core {
namespace {

// Jobs that record that they started and keep their done for the test to call.
struct Started {
  // `names` and `done` grow together, so done[i] ends the job called names[i].
  std::vector<std::string> names;
  std::vector<ImageJobs::Done> done;
  ImageJobs::Job job(std::string name) {
    return [this, name](ImageJobs::Done finish) {
      names.push_back(name);
      done.push_back(std::move(finish));
    };
  }
};

TEST(ImageJobs, OneJobAtATimePerWebView) {
  ImageJobs jobs;
  Started started;
  ASSERT_TRUE(jobs.enqueue("main", started.job("main 1")));
  ASSERT_TRUE(jobs.enqueue("main", started.job("main 2")));
  ASSERT_TRUE(jobs.enqueue("aux", started.job("aux 1")));
  EXPECT_EQ(started.names, (std::vector<std::string>{"main 1", "aux 1"}));
  EXPECT_EQ(jobs.jobs_of("main"), 2u);
  // Ends "main 1", and "main 2" starts within this very call. Its own done is therefore at index
  // 2, after that of "aux 1".
  started.done[0]();
  EXPECT_EQ(started.names, (std::vector<std::string>{"main 1", "aux 1", "main 2"}));
  started.done[0]();  // a second call starts nothing
  EXPECT_EQ(started.names.size(), 3u);
  started.done[2]();
  started.done[1]();
  EXPECT_EQ(jobs.jobs_of("main"), 0u);
  EXPECT_EQ(jobs.jobs_of("aux"), 0u);
}

TEST(ImageJobs, RefusesPastTheLimitAndTakesMoreOnceOneEnds) {
  ImageJobs jobs;
  Started started;
  // The running job counts towards the limit: one runs, the others wait, and the next is refused.
  for (std::size_t i = 0; i < kMaxImageJobs; ++i) ASSERT_TRUE(jobs.enqueue("main", started.job("job")));
  const std::string refused = "image jobs of this web view would exceed the limit of 64";
  EXPECT_EQ(jobs.enqueue("main", started.job("one more")), std::unexpected(refused));
  EXPECT_TRUE(jobs.enqueue("aux", started.job("elsewhere")));
  // Frees exactly one place, so one more job fits and the one after it is refused.
  started.done[0]();
  EXPECT_TRUE(jobs.enqueue("main", started.job("one more")));
  EXPECT_EQ(jobs.enqueue("main", started.job("and another")), std::unexpected(refused));
}

// A job that answers at once, or cannot start, hands on to the next.
TEST(ImageJobs, JobsThatEndAtOnceOrThrowDoNotHoldUpTheRest) {
  ImageJobs jobs;
  Started started;
  ASSERT_TRUE(jobs.enqueue("main", started.job("first")));
  ASSERT_TRUE(jobs.enqueue("main", [](ImageJobs::Done done) { done(); }));
  ASSERT_TRUE(jobs.enqueue("main", [](ImageJobs::Done) { throw std::runtime_error("no"); }));
  ASSERT_TRUE(jobs.enqueue("main", started.job("last")));
  // Sets off a chain: the second job ends itself, the third throws, and "last" starts and stays
  // open, leaving a count of 1.
  started.done[0]();
  EXPECT_EQ(started.names, (std::vector<std::string>{"first", "last"}));
  EXPECT_EQ(jobs.jobs_of("main"), 1u);
}

}  // namespace
}  // namespace tavro::webview::core

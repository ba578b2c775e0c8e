/*
 * Checks that a resolver passes on exactly one answer, whichever thread or form it comes from, and
 * that one without a callback takes answers silently.
 */
#include <gtest/gtest.h>

#include <tavro/webview/invoke.hpp>
#include <thread>
#include <vector>

using namespace tavro::webview;

TEST(Resolver, FirstAnswerWinsAcrossThreads) {
  std::atomic<int> answers{0};
  auto resolver = Resolver::from_callback([&](std::expected<Json, std::string>) { ++answers; });
  std::vector<std::thread> threads;
  // Odd threads resolve and even ones reject, so both kinds compete for the single answer. The
  // counter is atomic because the callback may run on any of them.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { i % 2 ? resolver.resolve(i) : resolver.reject("no"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(answers.load(), 1);
  EXPECT_TRUE(resolver.answered());
}

TEST(Resolver, EmptyResolverIgnoresAnswers) {
  Resolver none;
  none.resolve(1);
  EXPECT_FALSE(none.answered());
}

TEST(Resolver, JsonTextReachesACallbackAsItsValue) {
  std::vector<std::expected<Json, std::string>> answers;
  auto sink = [&](std::expected<Json, std::string> answer) { answers.push_back(std::move(answer)); };
  auto text = Resolver::from_callback(sink);
  text.resolve_json_text("[0,12,255]");
  text.resolve(1);  // the first answer won
  auto bad = Resolver::from_callback(sink);
  // Broken JSON still reaches the callback, as an error, so the caller is not left waiting.
  bad.resolve_json_text("[0,");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], Json::array({0, 12, 255}));
  EXPECT_EQ(answers[1], std::unexpected(std::string("invalid answer")));
}

#include <gtest/gtest.h>

#include <tavro/webview/invoke.hpp>
#include <thread>
#include <vector>

using namespace tavro::webview;

TEST(Resolver, FirstAnswerWinsAcrossThreads) {
  std::atomic<int> answers{0};
  auto resolver = Resolver::from_callback([&](std::expected<Json, std::string>) { ++answers; });
  std::vector<std::thread> threads;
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

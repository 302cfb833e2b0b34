#include "korvane/session/owned_threads.h"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

namespace korvane {
namespace {

using namespace std::chrono_literals;

TEST(OwnedThreads, ThreadsThatReturnAreJoinedAndAThrowingOneCountsAsReturned) {
  OwnedThreads threads;
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i) threads.start([&] { ++ran; });
  threads.start([] { throw std::runtime_error("reported by the work itself"); });
  EXPECT_TRUE(threads.join_all(5s));
  EXPECT_EQ(ran.load(), 3);
  EXPECT_EQ(threads.running(), 0U);
}

TEST(OwnedThreads, AStuckThreadFailsTheJoinUntilItReturns) {
  OwnedThreads threads;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  threads.start([gate] { gate.wait(); });
  threads.start([] {});
  EXPECT_FALSE(threads.join_all(20ms));
  EXPECT_EQ(threads.running(), 1U);
  release.set_value();
  EXPECT_TRUE(threads.join_all(5s));
  EXPECT_EQ(threads.running(), 0U);
}

TEST(OwnedThreads, AStartReturnsTheThreadsIdentity) {
  OwnedThreads threads;
  std::promise<std::thread::id> seen;
  const std::thread::id id = threads.start([&] { seen.set_value(std::this_thread::get_id()); });
  EXPECT_EQ(seen.get_future().get(), id);
  EXPECT_TRUE(threads.join_all(5s));
}

}  // namespace
}  // namespace korvane

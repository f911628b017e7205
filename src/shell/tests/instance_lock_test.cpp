#include "src/shell/instance_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "tests/support/temp_dir.h"

namespace velto::shell {
namespace {

using namespace std::chrono_literals;

constexpr InstanceLock::Patience k_no_patience{};

// flock belongs to the open file, so a second take in this same process meets the first as another holder.
TEST(InstanceLock, OneHolderAtATimeAndTheHolderIsNamed) {
  test::TempDir dir;
  const auto path = dir / "home" / "instance.lock";  // the directory is made as well
  auto first = InstanceLock::take(path, k_no_patience);
  ASSERT_TRUE(std::holds_alternative<InstanceLock>(first));

  auto second = InstanceLock::take(path, k_no_patience);
  ASSERT_TRUE(std::holds_alternative<InstanceLock::Held>(second));
  EXPECT_EQ(std::get<InstanceLock::Held>(second).holder, ::getpid());
  EXPECT_FALSE(std::get<InstanceLock::Held>(second).ending);

  std::get<InstanceLock>(first).note_ending();
  auto while_ending = InstanceLock::take(path, k_no_patience);
  ASSERT_TRUE(std::holds_alternative<InstanceLock::Held>(while_ending));
  EXPECT_TRUE(std::get<InstanceLock::Held>(while_ending).ending);

  first = InstanceLock::Held{};  // the holder goes
  EXPECT_TRUE(std::holds_alternative<InstanceLock>(InstanceLock::take(path, k_no_patience)));
}

// A holder that lets go while a start waits is followed; one that runs on past the patience is not.
TEST(InstanceLock, WaitsForAHolderThatEnds) {
  struct Case {
    const char* name;
    bool ending;
    InstanceLock::Patience patience;
    bool taken;
  };
  const Case cases[] = {
      {"an ending holder within the ending patience", true, {.running = 0ms, .ending = 20s}, true},
      {"a running holder within the running patience", false, {.running = 20s, .ending = 0ms}, true},
      {"a running holder given only the ending patience", false, {.running = 0ms, .ending = 20s}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto path = dir / "instance.lock";
    auto holder = std::make_unique<InstanceLock::Taken>(InstanceLock::take(path, k_no_patience));
    ASSERT_TRUE(std::holds_alternative<InstanceLock>(*holder));
    if (c.ending) std::get<InstanceLock>(*holder).note_ending();
    auto waiter = std::async(std::launch::async, [&] { return InstanceLock::take(path, c.patience); });
    if (c.taken) {
      // Most often the waiter finds the lock held first; either way it must end up with it.
      std::this_thread::sleep_for(300ms);
      holder.reset();
    }
    ASSERT_EQ(waiter.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(std::holds_alternative<InstanceLock>(waiter.get()), c.taken);
  }
}

TEST(InstanceLock, AFileThatCannotBeMadeIsReported) {
  test::TempDir dir;
  const auto blocker = dir / "file";
  ASSERT_TRUE(std::ofstream{blocker}.good());
  auto taken = InstanceLock::take(blocker / "instance.lock", k_no_patience);
  ASSERT_TRUE(std::holds_alternative<InstanceLock::Unavailable>(taken));
  EXPECT_NE(std::get<InstanceLock::Unavailable>(taken).text.find("instance.lock"), std::string::npos);
}

}  // namespace
}  // namespace velto::shell

// Tests of the window registry's activation order and workspace claims, of the labels of new windows, and of
// the one-shot slot through which windows answer questions.
#include "src/commands/window_registry.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "src/commands/main_window.h"
#include "src/questions/one_shot.h"

namespace velto::commands {
namespace {

using Labels = std::vector<std::string>;

TEST(WindowRegistry, ActivationOrder) {
  WindowRegistry registry;
  EXPECT_EQ(registry.last_active_window(), std::nullopt);
  registry.note_focused("A");
  registry.note_focused("B");
  registry.note_focused("A");
  EXPECT_EQ(registry.labels(), (Labels{"B", "A"}));
  EXPECT_EQ(registry.last_active_window(), "A");
  // A window that never had the focus is not there; forgetting it changes nothing.
  registry.forget_window("C");
  EXPECT_EQ(registry.labels(), (Labels{"B", "A"}));
  // After the last active window goes, the one before it is the last active.
  registry.forget_window("A");
  EXPECT_EQ(registry.last_active_window(), "B");
  registry.forget_window("B");
  EXPECT_EQ(registry.last_active_window(), std::nullopt);
}

TEST(WindowRegistry, WorkspaceClaims) {
  WindowRegistry registry;
  EXPECT_EQ(registry.claim_workspace("w", "A"), std::nullopt);
  EXPECT_EQ(registry.claim_workspace("w", "B"), "A");
  EXPECT_EQ(registry.claim_workspace("w", "A"), std::nullopt);
  EXPECT_EQ(registry.claim_workspace("v", "A"), std::nullopt) << "a window may claim several workspaces";
  registry.release_workspace("w", "B");
  EXPECT_EQ(registry.owner_of("w"), "A") << "a window released another's claim";
  registry.release_workspace("w", "A");
  EXPECT_EQ(registry.claim_workspace("w", "B"), std::nullopt);
  // A destroyed window's claims go with it.
  registry.forget_window("A");
  EXPECT_EQ(registry.owner_of("v"), std::nullopt);
  EXPECT_EQ(registry.claim_workspace("v", "B"), std::nullopt);
  EXPECT_EQ(registry.claims().size(), 2u);
}

TEST(NewWindowLabel, MovesOnWhileTheLabelOfItsMillisecondIsTaken) {
  const auto at = std::chrono::system_clock::time_point{std::chrono::milliseconds{1700000000123}};
  std::set<std::string, std::less<>> open;
  auto taken = [&](std::string_view label) { return open.contains(label); };
  for (const char* expected : {"win-1700000000123", "win-1700000000124", "win-1700000000125"}) {
    const std::string label = new_window_label(at, taken);
    EXPECT_EQ(label, expected);
    open.insert(label);
  }
  const auto before_epoch = std::chrono::system_clock::time_point{std::chrono::milliseconds{-5}};
  EXPECT_EQ(new_window_label(before_epoch, taken), "win-0");
}

TEST(OneShot, HandsOverOnlyWhileTheReceiverWaits) {
  {
    auto slot = one_shot<int>();
    EXPECT_EQ(slot.sender.send(1), std::nullopt);
    EXPECT_EQ(slot.receiver.wait_for(std::chrono::seconds{1}), 1);
  }
  {
    auto slot = one_shot<int>();
    EXPECT_EQ(slot.receiver.wait_for(std::chrono::milliseconds{1}), std::nullopt);
    EXPECT_EQ(slot.sender.send(2), 2) << "a receiver that timed out took the value";
  }
  {
    auto slot = one_shot<int>();
    EXPECT_EQ(slot.sender.send(3), std::nullopt);
    EXPECT_EQ(slot.sender.send(4), 4) << "a second value was taken";
  }
  {
    auto slot = one_shot<int>();
    std::thread sender{[sender = std::move(slot.sender)]() mutable { sender.send(5); }};
    EXPECT_EQ(slot.receiver.wait_for(std::chrono::seconds{10}), 5);
    sender.join();
  }
  {
    // A sender that goes without a value ends the wait at once.
    auto slot = one_shot<int>();
    std::thread dropper{
        [sender = std::move(slot.sender)]() mutable { OneShotSender<int> gone = std::move(sender); }};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(slot.receiver.wait_for(std::chrono::seconds{30}), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds{10});
    dropper.join();
  }
}

}  // namespace
}  // namespace velto::commands

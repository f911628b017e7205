#include "src/shell/file_drop.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace velto::shell {
namespace {

using nlohmann::json;

TEST(FileDropPaths, KeepsLocalFilesOnly) {
  const std::string host = std::string{"file://"} + g_get_host_name() + "/srv/notes.txt";
  EXPECT_EQ(paths_from_uris({"file:///home/ada/My%20Notes.md", "file://localhost/tmp/a", host,
                             "https://example.com/x", "# a comment", "", "file:///bad%zzescape",
                             "file://elsewhere.example/etc/passwd"}),
            (std::vector<std::string>{"/home/ada/My Notes.md", "/tmp/a", "/srv/notes.txt"}));
}

// The events a tracker emits, as "type" or "type [paths] x,y".
struct Recorder {
  std::vector<std::string> events;
  FileDropTracker tracker{[this](const json& payload) {
    std::string line = payload.at("type");
    if (payload.contains("paths")) {
      line += " " + payload.at("paths").dump() + " " +
              std::to_string(payload.at("position").at("x").get<int>()) + "," +
              std::to_string(payload.at("position").at("y").get<int>());
    }
    events.push_back(line);
  }};
};

TEST(FileDropTracker, AFileDraggedOverAndDropped) {
  Recorder r;
  EXPECT_TRUE(r.tracker.motion({10, 20}));  // new: its paths are asked for
  // The paths arrive while the drag moves: no drop yet.
  EXPECT_FALSE(r.tracker.data({"/tmp/a b.txt"}));
  EXPECT_FALSE(r.tracker.motion({12, 24}));
  // GTK leaves just before it drops: the leave is not told once a drop follows.
  r.tracker.leave();
  r.tracker.drop({30, 40});
  r.tracker.settle_leave();
  EXPECT_TRUE(r.tracker.data({"/tmp/a b.txt", "/tmp/c"}));
  EXPECT_EQ(r.events, (std::vector<std::string>{R"(enter [] 10,20)", R"(over ["/tmp/a b.txt"] 12,24)",
                                                R"(drop ["/tmp/a b.txt","/tmp/c"] 30,40)"}));
  EXPECT_FALSE(r.tracker.inside());
}

TEST(FileDropTracker, ALeaveWithoutADropIsToldOnceSettled) {
  Recorder r;
  r.tracker.motion({1, 1});
  r.tracker.leave();
  EXPECT_EQ(r.events.size(), 1u);
  r.tracker.settle_leave();
  r.tracker.settle_leave();
  EXPECT_EQ(r.events, (std::vector<std::string>{"enter [] 1,1", "leave"}));

  // Back over the view before the leave settled: the drag goes on without a leave.
  Recorder back;
  back.tracker.motion({1, 1});
  back.tracker.leave();
  back.tracker.motion({2, 2});
  back.tracker.settle_leave();
  EXPECT_EQ(back.events, (std::vector<std::string>{"enter [] 1,1", "over [] 2,2"}));
}

TEST(FileDropTracker, DataThatComesWithoutADropIsNoDrop) {
  Recorder r;
  r.tracker.motion({5, 5});
  EXPECT_FALSE(r.tracker.data({"/tmp/x"}));
  EXPECT_FALSE(r.tracker.data({"/tmp/y"}));
  EXPECT_EQ(r.events, std::vector<std::string>{"enter [] 5,5"});
  // A drop whose data never came is forgotten; the next drag starts afresh.
  r.tracker.drop({6, 6});
  r.tracker.reset();
  EXPECT_TRUE(r.tracker.motion({7, 7}));
  EXPECT_EQ(r.events.back(), "enter [] 7,7");
}

}  // namespace
}  // namespace velto::shell

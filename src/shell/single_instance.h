// Single instance: the first process of the application owns a name on the desktop session's message bus; a
// later start hands its arguments and working directory to that process over the bus and ends, so that one
// application serves every window.
//
// Main thread. The first process's callback runs on the event loop (the bus delivers the call there). Without
// a session bus there is no single instance here: the caller decides what a start that finds no bus does (the
// application keeps one instance per home with a lock of its own). The name is held on a connection of its
// own, which gives it up at once when the process ends, and whose loss does not end the process. A first
// process that has let go of its callback (it is ending) turns later starts away instead of swallowing them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace velto::shell {

struct SecondLaunch {
  std::vector<std::string> args;  // the later start's arguments, its program name first
  std::string cwd;                // its working directory
};

class SingleInstance {
 public:
  using OnSecondLaunch = std::function<void(const SecondLaunch&)>;

  // What claiming the name found.
  enum class Claim {
    first,      // this process owns the name and takes later starts
    handed,     // another process owns it and has taken this start; this process should end
    ending,     // another process owns it but is ending and took no more starts
    unreached,  // another process owns it but did not take this start (no answer, or an error)
    alone,      // no session bus, the bus refused, or the name is taken and this start keeps itself
  };

  struct Claimed {
    Claim claim;
    std::unique_ptr<SingleInstance> instance;  // only for `first`
    std::string why;                           // for the others but `handed`: what the bus said
  };

  struct Options {
    // False: a process that finds the name taken runs on its own instead of handing its start over (a start
    // under automation, which its driver must reach itself).
    bool hand_over = true;
    // The bus to claim the name on; none for the desktop session's (tests give one of their own).
    std::optional<std::string> bus_address;
  };

  // Claims the bus name "<identifier>.SingleInstance". For `handed`, the arguments have been delivered.
  static Claimed claim(const std::string& identifier, const SecondLaunch& self,
                       OnSecondLaunch on_second_launch, const Options& options);
  static Claimed claim(const std::string& identifier, const SecondLaunch& self,
                       OnSecondLaunch on_second_launch) {
    return claim(identifier, self, std::move(on_second_launch), Options{});
  }

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The callback for later starts (replacing the one given to `claim`).
  void set_on_second_launch(OnSecondLaunch on_second_launch);

 private:
  friend struct SingleInstanceCalls;
  SingleInstance(GDBusConnection* bus, std::string name, OnSecondLaunch on_second_launch);

  GDBusConnection* m_bus = nullptr;
  std::string m_name;
  unsigned m_object = 0;
  OnSecondLaunch m_on_second_launch;
};

}  // namespace velto::shell

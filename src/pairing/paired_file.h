// The paired-machines file "paired.json" in the pairing directory: the one persistent record of pairings (a
// machine is paired exactly when its endpoint id is listed there), and the in-memory copy through which the
// pairing service reads and changes it.
//
// The file is loaded once and then kept in `PairedCache`; every change copies the cached list, changes the
// copy and, when it differs, writes the whole file again (atomically) before the copy becomes the cache.
// Saving first reads the file's version, so that a file that cannot be read, or one of a later Velto, is
// never overwritten.
//
// Any thread; `PairedCache` holds its lock across load, change and save, so two changes never interleave.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/base/io_error.h"
#include "src/pairing/endpoint_id.h"

namespace velto::pairing {

struct PairedMachine {
  std::string name;
  EndpointId endpoint_id{};
  bool operator==(const PairedMachine&) const = default;
};
using PairedList = std::vector<PairedMachine>;

inline constexpr std::string_view paired_file_name = "paired.json";
inline constexpr std::string_view later_velto_text =
    "The paired machines were saved by a later Velto: update this one";

// True when the lengths differ or, at some position, the names or the ids do.
bool paired_lists_differ(const PairedList& a, const PairedList& b);

// The file's content for `list`: version 1, pretty-printed with two spaces, no newline after the last brace.
std::string paired_file_text(const PairedList& list);

// The list in "paired.json" of `dir`: empty when the file does not exist; an error for any other read
// failure, text that is not UTF-8 or not a paired-machines file (the decoder's text).
host::base::IoResult<PairedList> read_paired_machines(const std::filesystem::path& dir);

// The list that the text of a paired-machines file holds.
host::base::IoResult<PairedList> paired_list_of(std::string_view text);

// Writes `list` to "paired.json" of `dir`, unless the file there cannot be read, is not a paired-machines
// file, or was written by a later Velto (then nothing is written and that is the error).
host::base::IoStatus save_paired_machines(const std::filesystem::path& dir, const PairedList& list);

// The list as the pairing service keeps it: not loaded until first needed, never re-read once loaded.
class PairedCache {
 public:
  explicit PairedCache(std::filesystem::path dir) : m_dir{std::move(dir)} {}
  PairedCache(const PairedCache&) = delete;
  PairedCache& operator=(const PairedCache&) = delete;

  const std::filesystem::path& dir() const { return m_dir; }

  // A copy of the list, loading it first when needed.
  host::base::IoResult<PairedList> snapshot();

  // Changes the list: `change` edits a copy and returns its own result; the copy is saved and becomes the
  // cache only when it differs. A load or save failure is the error and leaves the cache as it was.
  template <class F>
  auto change(F&& change) -> host::base::IoResult<std::invoke_result_t<F, PairedList&>> {
    std::scoped_lock lock{m_mutex};
    if (auto loaded = load_locked(); !loaded) return std::move(loaded).error();
    PairedList copy = *m_list;
    auto result = std::forward<F>(change)(copy);
    if (paired_lists_differ(copy, *m_list)) {
      if (auto saved = save_paired_machines(m_dir, copy); !saved) return std::move(saved).error();
      m_list = std::move(copy);
    }
    return result;
  }

 private:
  host::base::IoStatus load_locked();

  std::filesystem::path m_dir;
  std::mutex m_mutex;
  std::optional<PairedList> m_list;  // none: not loaded yet
};

}  // namespace velto::pairing

/*
 * Turns the list of paired machines into JSON text and back, and keeps that text in one file of
 * the pairing directory. Reading decodes the text into plain records, then parses their endpoint
 * ids to make the list. Saving looks at the present file first and replaces it only when its
 * version is a known one. The cache sits on top of both: it loads at first need and guards its
 * list with its own lock.
 */
#include "src/pairing/paired_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "host/base/atomic_file.h"
#include "host/base/text.h"
#include "host/wire/codec.h"
#include "host/wire/json.h"
#include "host/wire/json_writer.h"

namespace velto::pairing {
namespace {

using host::base::IoError;
using host::base::IoResult;
using host::base::IoStatus;
using host::wire::field;

// The records as the file holds them; the endpoint id is read as text and parsed afterwards.
struct MachineRecord {
  static constexpr std::string_view name = "PairedMachine";
  std::string machine_name;
  std::string endpoint_id;
  static constexpr auto fields = std::tuple{field("name", &MachineRecord::machine_name),
                                            field("endpointId", &MachineRecord::endpoint_id)};
};

struct FileRecord {
  static constexpr std::string_view name = "PairedFile";
  uint64_t version = 0;
  std::vector<MachineRecord> machines;
  static constexpr auto fields =
      std::tuple{field("version", &FileRecord::version), field("machines", &FileRecord::machines)};
};

// What saving reads of the file it is about to replace.
struct VersionRecord {
  static constexpr std::string_view name = "PairedFile";
  uint64_t version = 0;
  static constexpr auto fields = std::tuple{field("version", &VersionRecord::version)};
};

std::filesystem::path file_path(const std::filesystem::path& dir) {
  return dir / paired_file_name;
}

// The file's text; none when it does not exist.
IoResult<std::optional<std::string>> read_text(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  if (!in) {
    const int err = errno;
    std::error_code ec;
    // Only a certain absence counts as none. If the check itself fails, say in a directory that
    // may not be searched, `ec` is set and the result is an error, so a save does not take the
    // file for missing and write over it.
    if (!std::filesystem::exists(path, ec) && !ec) return std::optional<std::string>{};
    return IoError::from_errno(err ? err : EIO, path.string());
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return IoError::from_errno(errno ? errno : EIO, path.string());
  std::string bytes = std::move(text).str();
  if (!host::base::is_valid_utf8(bytes)) return IoError::invalid_data("stream did not contain valid UTF-8");
  return std::optional<std::string>{std::move(bytes)};
}

// Decodes one record of an object; the file's forms are objects only.
template <class T>
IoResult<T> decode_object(std::string_view text) {
  auto parsed = host::wire::parse_json(text);
  if (!parsed) return IoError::invalid_data(parsed.error().message);
  if (!parsed->is_object())
    return IoError::invalid_data(host::wire::DecodeError::invalid_type(*parsed, "struct PairedFile").message);
  auto decoded = host::wire::from_json<T>(*parsed);
  if (!decoded) return IoError::invalid_data(decoded.error().message);
  return std::move(decoded).value();
}

}  // namespace

// Position counts: the same machines in another order differ, so reordering is enough to make
// `change` write the file.
bool paired_lists_differ(const PairedList& a, const PairedList& b) {
  return a != b;
}

std::string paired_file_text(const PairedList& list) {
  // Raising this version also means raising the limit in `save_paired_machines`; otherwise the
  // next save would refuse the file this one wrote.
  std::string out = "{\n  \"version\": 1,\n  \"machines\": ";
  if (list.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (size_t i = 0; i < list.size(); ++i) {
      out += "    {\n      \"name\": ";
      host::wire::write_json_string(out, list[i].name);
      out += ",\n      \"endpointId\": ";
      host::wire::write_json_string(out, endpoint_id_to_string(list[i].endpoint_id));
      // With two machines, i = 0 gives 1 < 2 and a comma follows the brace; i = 1 gives 2 < 2,
      // which is false, and the last entry ends without one.
      out += i + 1 < list.size() ? "\n    },\n" : "\n    }\n";
    }
    out += "  ]";
  }
  out += "\n}";
  return out;
}

IoResult<PairedList> read_paired_machines(const std::filesystem::path& dir) {
  auto text = VELTO_TRY(read_text(file_path(dir)));
  if (!text) return PairedList{};
  return paired_list_of(*text);
}

IoResult<PairedList> paired_list_of(std::string_view text) {
  FileRecord file = VELTO_TRY(decode_object<FileRecord>(text));
  PairedList list;
  list.reserve(file.machines.size());
  for (MachineRecord& record : file.machines) {
    auto id = parse_endpoint_id(record.endpoint_id);
    // One malformed id fails the whole list. Skipping it would leave a shorter list, and the next
    // change saved from the cache would drop that machine from the file.
    if (!id) return IoError::invalid_data(fmt::format("not an endpoint id: \"{}\"", record.endpoint_id));
    list.push_back(PairedMachine{std::move(record.machine_name), *id});
  }
  return list;
}

IoStatus save_paired_machines(const std::filesystem::path& dir, const PairedList& list) {
  const std::filesystem::path path = file_path(dir);
  auto text = VELTO_TRY(read_text(path));
  if (text) {
    VersionRecord current = VELTO_TRY(decode_object<VersionRecord>(*text));
    if (current.version > 1) return IoError::unsupported(std::string{later_velto_text});
  }
  return host::base::write_file_atomically(path, paired_file_text(list));
}

// The caller holds `m_mutex`, which is not recursive, so it must not be locked here. A failed load
// leaves `m_list` unset, and the next call tries again.
IoStatus PairedCache::load_locked() {
  if (m_list) return host::base::io_ok();
  m_list = VELTO_TRY(read_paired_machines(m_dir));
  return host::base::io_ok();
}

IoResult<PairedList> PairedCache::snapshot() {
  std::scoped_lock lock{m_mutex};
  VELTO_TRY_VOID(load_locked());
  return *m_list;
}

}  // namespace velto::pairing

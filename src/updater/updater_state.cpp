/*
 * Gives the updater's state its form for the windows: fixed phase names and a JSON object that
 * keeps the order in which its keys are added.
 */
#include "src/updater/updater_state.h"

namespace velto::updater {

std::string_view updater_phase_name(UpdaterPhase phase) {
  switch (phase) {
    case UpdaterPhase::idle:
      return "idle";
    case UpdaterPhase::checking:
      return "checking";
    case UpdaterPhase::up_to_date:
      return "upToDate";
    case UpdaterPhase::available:
      return "available";
    case UpdaterPhase::downloading:
      return "downloading";
    case UpdaterPhase::ready:
      return "ready";
    case UpdaterPhase::failed:
      return "failed";
  }
  // Reached only by a value outside the enumeration, since each phase returns above.
  return "idle";
}

nlohmann::ordered_json serialize(const UpdaterState& state) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["phase"] = updater_phase_name(state.phase);
  json["currentVersion"] = state.current_version;
  // Unlike "failure", this key stays present without a value, as null.
  json["version"] = state.version ? nlohmann::ordered_json(*state.version) : nlohmann::ordered_json(nullptr);
  json["installable"] = state.installable;
  json["hasFeed"] = state.has_feed;
  if (state.failure) json["failure"] = *state.failure;
  return json;
}

}  // namespace velto::updater

/*
 * Keeps the order in which windows were focused and the claims of windows on workspaces. Each
 * method takes the one lock for its whole work and returns copies, so no caller holds a reference
 * into the tables.
 */
#include "src/commands/window_registry.h"

#include <algorithm>

namespace velto::commands {

std::optional<std::string> WindowRegistry::last_active_window() const {
  std::scoped_lock lock{m_mutex};
  if (m_labels.empty()) return std::nullopt;
  return m_labels.back();
}

void WindowRegistry::note_focused(std::string_view label) {
  std::scoped_lock lock{m_mutex};
  // Removing the old place first keeps each label in the list once: with a, b in the list,
  // focusing a gives b, a.
  std::erase(m_labels, label);
  m_labels.emplace_back(label);
}

// Both tables change under one lock. If the window was the last active one, the label before it
// takes that place.
void WindowRegistry::forget_window(std::string_view label) {
  std::scoped_lock lock{m_mutex};
  std::erase_if(m_claims, [&](const auto& claim) { return claim.second == label; });
  std::erase(m_labels, label);
}

std::optional<std::string> WindowRegistry::owner_of(std::string_view workspace_id) const {
  std::scoped_lock lock{m_mutex};
  auto it = m_claims.find(workspace_id);
  if (it == m_claims.end()) return std::nullopt;
  return it->second;
}

// Look-up and insertion share one lock, so of two windows that claim a free workspace together,
// one gets none and the other gets the winner's label.
std::optional<std::string> WindowRegistry::claim_workspace(std::string_view workspace_id,
                                                           std::string_view caller_label) {
  std::scoped_lock lock{m_mutex};
  auto it = m_claims.find(workspace_id);
  if (it == m_claims.end()) {
    m_claims.emplace(std::string{workspace_id}, std::string{caller_label});
    return std::nullopt;
  }
  if (it->second == caller_label) return std::nullopt;
  return it->second;
}

void WindowRegistry::release_workspace(std::string_view workspace_id, std::string_view caller_label) {
  std::scoped_lock lock{m_mutex};
  auto it = m_claims.find(workspace_id);
  if (it != m_claims.end() && it->second == caller_label) m_claims.erase(it);
}

std::vector<std::string> WindowRegistry::labels() const {
  std::scoped_lock lock{m_mutex};
  return m_labels;
}

std::map<std::string, std::string, std::less<>> WindowRegistry::claims() const {
  std::scoped_lock lock{m_mutex};
  return m_claims;
}

}  // namespace velto::commands

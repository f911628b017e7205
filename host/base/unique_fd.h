// UniqueFd: the one owner of a file descriptor; closes it when it goes.
#pragma once

#include <unistd.h>

#include <utility>

namespace velto::host::base {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  // Ownership passes to the result, so the caller must not close `fd` afterwards; a negative `fd`
  // gives an empty owner.
  static UniqueFd adopt(int fd) noexcept { return UniqueFd{fd}; }

  UniqueFd(UniqueFd&& other) noexcept : m_fd{std::exchange(other.m_fd, -1)} {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // The source is set to -1 before the old descriptor closes, so its destructor closes nothing.
    if (this != &other) reset(std::exchange(other.m_fd, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return m_fd; }
  bool valid() const noexcept { return m_fd >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  [[nodiscard]] int release() noexcept { return std::exchange(m_fd, -1); }
  // `fd` must not be the descriptor already held, which is closed first.
  void reset(int fd = -1) noexcept {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  explicit UniqueFd(int fd) noexcept : m_fd{fd} {}
  int m_fd = -1;
};

}  // namespace velto::host::base

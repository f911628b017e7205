#include "src/sign_ins/cancel_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velto::sign_ins {

host::base::Result<std::shared_ptr<CancelSignal>, std::string> CancelSignal::create() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return std::string{std::strerror(errno)};
  return std::make_shared<CancelSignal>(host::base::UniqueFd::adopt(fd));
}

void CancelSignal::fire() {
  if (m_fired.exchange(true)) return;
  const uint64_t one = 1;
  // The counter cannot overflow from one write; a failure leaves the flag, which the waiter also reads.
  (void)!::write(m_event.get(), &one, sizeof one);
}

}  // namespace velto::sign_ins

#include "src/p2p/endpoint.h"

namespace velto::p2p {

namespace detail {
struct StreamCore {};
struct ConnectionCore {};
struct EndpointCore {};
struct DiscoveryQueue {};
}  // namespace detail

namespace {
Error not_yet() { return Error{ErrorKind::io, "the peer-to-peer endpoint is not built yet"}; }
host::base::IoError io_not_yet() { return host::base::IoError{host::base::IoErrorKind::other, 0, "not built yet"}; }
}  // namespace

RecvStream::RecvStream(std::shared_ptr<detail::StreamCore> core) : m_core{std::move(core)} {}
RecvStream::~RecvStream() = default;
host::base::IoResult<size_t> RecvStream::read_some(std::span<char>) { return io_not_yet(); }
host::base::IoResult<size_t> RecvStream::read_some_until(std::span<char>, Deadline) { return io_not_yet(); }
void RecvStream::stop(uint64_t) {}

SendStream::SendStream(std::shared_ptr<detail::StreamCore> core) : m_core{std::move(core)} {}
SendStream::~SendStream() = default;
host::base::IoResult<size_t> SendStream::write_some(std::span<const char>) { return io_not_yet(); }
host::base::IoStatus SendStream::flush() { return io_not_yet(); }
host::base::IoStatus SendStream::finish() { return io_not_yet(); }
void SendStream::reset(uint64_t) {}

Connection::Connection(std::shared_ptr<detail::ConnectionCore> core) : m_core{std::move(core)} {}
Connection::~Connection() = default;
EndpointId Connection::remote_id() const { return {}; }
std::string Connection::alpn() const { return {}; }
std::string Connection::remote_address() const { return {}; }
Status Connection::wait_established(Deadline) { return not_yet(); }
Result<BiStream> Connection::open_bi() { return not_yet(); }
Result<BiStream> Connection::accept_bi(Deadline) { return not_yet(); }
Result<BiStream> Connection::accept_bi() { return not_yet(); }
void Connection::close(uint64_t, std::string_view) {}
std::optional<CloseInfo> Connection::close_info() const { return CloseInfo{}; }
bool Connection::wait_closed(Deadline) const { return true; }
void Connection::on_closed(std::function<void(const CloseInfo&)> fn) { fn(CloseInfo{}); }
PathKind Connection::path() const { return PathKind::direct; }
void Connection::on_path_change(std::function<void(PathKind)> fn) { fn(PathKind::direct); }

Incoming::Incoming(std::shared_ptr<detail::ConnectionCore> core) : m_core{std::move(core)} {}
Incoming::Incoming(Incoming&&) noexcept = default;
Incoming& Incoming::operator=(Incoming&&) noexcept = default;
Incoming::~Incoming() = default;
std::string Incoming::remote_address() const { return {}; }
Result<ConnectionPtr> Incoming::accept() { return not_yet(); }

DiscoveryEvents::DiscoveryEvents(std::shared_ptr<detail::DiscoveryQueue> queue) : m_queue{std::move(queue)} {}
DiscoveryEvents::~DiscoveryEvents() = default;
std::optional<DiscoveryEvent> DiscoveryEvents::next(Deadline) { return std::nullopt; }
bool DiscoveryEvents::ended() const { return true; }
void DiscoveryEvents::end() {}

Result<std::shared_ptr<Endpoint>> Endpoint::bind(EndpointConfig) { return not_yet(); }
Endpoint::Endpoint(std::shared_ptr<detail::EndpointCore> core) : m_core{std::move(core)} {}
Endpoint::~Endpoint() = default;
EndpointId Endpoint::id() const { return {}; }
const std::optional<std::string>& Endpoint::relay_url() const {
  static const std::optional<std::string> none;
  return none;
}
uint16_t Endpoint::port() const { return 0; }
std::vector<std::string> Endpoint::local_addresses() const { return {}; }
Result<ConnectionPtr> Endpoint::connect_start(const PeerAddress&, std::string_view) { return not_yet(); }
Result<ConnectionPtr> Endpoint::connect(const PeerAddress&, std::string_view, Deadline) { return not_yet(); }
std::optional<Incoming> Endpoint::accept() { return std::nullopt; }
std::optional<Incoming> Endpoint::accept_until(Deadline, bool& timed_out) {
  timed_out = false;
  return std::nullopt;
}
bool Endpoint::has_discovery() const { return false; }
bool Endpoint::set_user_data(std::optional<std::string>) { return false; }
std::unique_ptr<DiscoveryEvents> Endpoint::subscribe_discovery() { return nullptr; }
void Endpoint::add_address(const EndpointId&, std::string) {}
void Endpoint::close() {}
bool Endpoint::is_closed() const { return true; }

}  // namespace velto::p2p

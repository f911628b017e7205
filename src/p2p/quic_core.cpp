/*
 * Runs an endpoint's QUIC connections, with ngtcp2 for the protocol and GnuTLS for the handshake.
 * run_loop waits, passes datagrams to on_packet, lets drive_paths look after relay and direct
 * paths, then fires timers and flushes streams. ngtcp2 answers through callbacks that change the
 * connection and its streams and wake their waiters. A relayed peer is addressed like a UDP one
 * until send_to tells them apart. An ended connection lingers as closing or draining, or goes
 * straight to gone, where release frees it. The endpoint's mutex guards this state, so application
 * callbacks wait in `deferred` until it is unlocked.
 */
#include "src/p2p/quic_core.h"

#include <arpa/inet.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <poll.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/base/log.h"

namespace velto::p2p::detail {

namespace {

// A packet with a short header does not say how long its connection id is, so on_packet has to
// assume this length. The ids made in start_client and accept_initial must therefore have it too.
constexpr size_t k_cid_length = 18;
constexpr size_t k_max_packet = 1452;
// Eight streams with a full window of 1 MiB use up the 8 MiB of the connection. Further streams
// then wait for credit, although the peer may open 16.
constexpr uint64_t k_stream_window = 1024 * 1024;
constexpr uint64_t k_connection_window = 8 * 1024 * 1024;
constexpr uint8_t k_alert_no_application_protocol = 120;

host::base::log::Logger logger() {
  return host::base::log::target("velto_p2p::endpoint");
}

// ngtcp2 and the loop's own timers must share one clock, since run_loop compares the expiry times
// of the one with the deadlines of the other.
ngtcp2_tstamp timestamp(Clock::time_point t = Clock::now()) {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// ngtcp2 reports "no timer" as UINT64_MAX, which would become -1 ns here, a time long past.
// run_loop tests for that value before it converts.
Clock::time_point from_timestamp(ngtcp2_tstamp ts) {
  return Clock::time_point{std::chrono::nanoseconds{static_cast<int64_t>(ts)}};
}

ConnectionCore& core_of(void* user_data) {
  return *static_cast<ConnectionCore*>(user_data);
}

std::string cid_key(const uint8_t* data, size_t len) {
  return std::string{reinterpret_cast<const char*>(data), len};
}

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<ConnectionCore*>(ref->user_data)->conn;
}

void random_bytes(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) {
  randombytes_buf(dest, len);
}

// The id goes into by_cid, which routes packets, and into c.cids, by which rotate_client and
// release find the entries to take back. An entry left behind in by_cid would keep the connection
// alive, as it holds a shared pointer.
int on_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen, void* user_data) {
  auto& c = core_of(user_data);
  randombytes_buf(cid->data, cidlen);
  cid->datalen = cidlen;
  randombytes_buf(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  std::string key = cid_key(cid->data, cid->datalen);
  c.cids.push_back(key);
  c.endpoint->by_cid[key] = c.shared_from_this();
  return 0;
}

int on_remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
  auto& c = core_of(user_data);
  std::string key = cid_key(cid->data, cid->datalen);
  c.endpoint->by_cid.erase(key);
  std::erase(c.cids, key);
  return 0;
}

NetAddress current_remote(ConnectionCore& c);

// The order matters. The key is checked before remote_id is set, the address remembered and the
// state made established, so a refused peer gets none of these and is not offered to the
// application. The error returned here makes ngtcp2_conn_read_pkt fail, and read_packet then ends
// the connection through fail_connection.
int on_handshake_completed(ngtcp2_conn*, void* user_data) {
  auto& c = core_of(user_data);
  gnutls_datum_t selected{};
  if (gnutls_alpn_get_selected_protocol(c.tls, &selected) == 0)
    c.alpn.assign(reinterpret_cast<const char*>(selected.data), selected.size);
  // The verify callback saw the certificate; this is the second look, after
  // TLS has checked the peer's signature with its key.
  auto key = peer_key(c.tls);
  if (!key || (c.expected_id && *key != *c.expected_id)) {
    c.key_refused = true;
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  c.remote_id = key;
  c.endpoint->remember(*key, current_remote(c));
  // A server that chose no protocol leaves c.alpn empty, which differs from the protocol that was
  // wanted. The failure set here is the one the dialler sees: fail_connection fills in c.failure
  // only when it is still empty.
  if (!c.is_server && c.alpn != c.wanted_alpn) {
    c.failure = Error{ErrorKind::handshake_failed, "the other endpoint speaks no " + c.wanted_alpn};
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  c.state = ConnState::established;
  if (c.is_server) {
    auto& ep = *c.endpoint;
    if (!ep.closed) {
      ep.incoming.push_back(c.shared_from_this());
      c.handed_out = true;
      ep.incoming_changed.notify_all();
    }
  }
  c.changed.notify_all();
  return 0;
}

// Takes in the bidirectional streams that the peer opens. `streams` routes later events by id,
// while `incoming_streams` waits for the application to accept. The stream holds its connection
// and the connection holds the stream, a cycle that on_stream_close loosens for one stream and
// release for the rest.
int on_stream_open(ngtcp2_conn* conn, int64_t stream_id, void* user_data) {
  auto& c = core_of(user_data);
  if (!ngtcp2_is_bidi_stream(stream_id) || ngtcp2_conn_is_local_stream(conn, stream_id)) return 0;
  auto stream = std::make_shared<StreamCore>();
  stream->connection = c.shared_from_this();
  stream->id = stream_id;
  c.streams[stream_id] = stream;
  c.incoming_streams.push_back(stream);
  c.changed.notify_all();
  return 0;
}

// Null once on_stream_close or release has dropped the stream, so a caller must be ready for an
// event that comes too late.
StreamCore* stream_of(ConnectionCore& c, int64_t id) {
  auto it = c.streams.find(id);
  return it == c.streams.end() ? nullptr : it->second.get();
}

int on_recv_stream_data(ngtcp2_conn* conn, uint32_t flags, int64_t stream_id, uint64_t, const uint8_t* data,
                        size_t datalen, void* user_data, void*) {
  auto& c = core_of(user_data);
  StreamCore* s = stream_of(c, stream_id);
  if (!s || s->read_stopped) {
    // Nobody reads it: keep the window open so that the peer is not stuck.
    ngtcp2_conn_extend_max_stream_offset(conn, stream_id, datalen);
    ngtcp2_conn_extend_max_offset(conn, datalen);
    return 0;
  }
  // No flow-control credit is given back here. Unread bytes pile up in `received`, and the peer
  // has to stop once it has filled the window.
  s->received.append(reinterpret_cast<const char*>(data), datalen);
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s->fin_received = true;
  s->changed.notify_all();
  return 0;
}

// ngtcp2 keeps pointers into sent chunks so that it can send them again, so a chunk may go only
// when its last byte is acknowledged. With chunks of 100 and 50 bytes at base 0, an
// acknowledgement up to 120 drops the first and moves the base to 100; the second goes at 150.
int on_acked_stream_data(ngtcp2_conn*, int64_t stream_id, uint64_t offset, uint64_t datalen, void* user_data,
                         void*) {
  auto& c = core_of(user_data);
  StreamCore* s = stream_of(c, stream_id);
  if (!s) return 0;
  s->acked = std::max(s->acked, offset + datalen);
  while (!s->chunks.empty() && s->chunks_base + s->chunks.front().size() <= s->acked) {
    s->chunks_base += s->chunks.front().size();
    s->chunks.pop_front();
  }
  s->changed.notify_all();
  return 0;
}

int on_stream_close(ngtcp2_conn*, uint32_t, int64_t stream_id, uint64_t, void* user_data, void*) {
  auto& c = core_of(user_data);
  auto it = c.streams.find(stream_id);
  if (it == c.streams.end()) return 0;
  // This copy keeps the stream alive after it is erased from the map. If neither an end nor a
  // reset had arrived, code 0 is recorded as a reset, so the stream does not look as if its data
  // were complete.
  auto s = it->second;
  s->closed = true;
  if (!s->fin_received && !s->reset_by_peer) s->reset_by_peer = 0;
  c.streams.erase(it);
  s->changed.notify_all();
  return 0;
}

int on_stream_reset(ngtcp2_conn*, int64_t stream_id, uint64_t, uint64_t app_error_code, void* user_data,
                    void*) {
  auto& c = core_of(user_data);
  if (StreamCore* s = stream_of(c, stream_id)) {
    // Bytes that arrived before the reset stay in `received`. The stream itself leaves the map
    // when on_stream_close is called.
    s->reset_by_peer = app_error_code;
    s->changed.notify_all();
  }
  return 0;
}

int on_stream_stop_sending(ngtcp2_conn*, int64_t stream_id, uint64_t, void* user_data, void*) {
  auto& c = core_of(user_data);
  if (StreamCore* s = stream_of(c, stream_id)) {
    // flush passes over the stream from now on, even if written data is still waiting.
    s->write_stopped = true;
    s->changed.notify_all();
  }
  return 0;
}

// Nothing needs recording: flush builds its list of streams anew and offers a blocked one again.
int on_extend_max_stream_data(ngtcp2_conn*, int64_t, uint64_t, void*, void*) {
  return 0;
}

// The certificate check inside the handshake: a dial insists on the id it
// dialled; an accepting endpoint takes whatever Ed25519 key comes, since the
// application decides whom it serves.
int verify_peer(gnutls_session_t session) {
  // The session pointer is the c.ref that setup_tls stored, and it leads back to the connection. A
  // nonzero return makes GnuTLS break off the handshake. key_refused keeps the reason, which the
  // error that ngtcp2 reports would not show.
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  if (!ref) return -1;
  auto& c = *static_cast<ConnectionCore*>(ref->user_data);
  auto key = peer_key(session);
  if (!key || (c.expected_id && *key != *c.expected_id)) {
    c.key_refused = true;
    return -1;
  }
  return 0;
}

int on_path_validation(ngtcp2_conn*, uint32_t, const ngtcp2_path* path, ngtcp2_path_validation_result result,
                       void* user_data);

// The two roles differ in the first packets. A server derives its initial keys from the client's
// packet, while a client derives them before it sends and must also cope with a Retry.
ngtcp2_callbacks make_callbacks(bool server) {
  ngtcp2_callbacks cb{};
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = random_bytes;
  cb.get_new_connection_id = on_new_connection_id;
  cb.remove_connection_id = on_remove_connection_id;
  cb.handshake_completed = on_handshake_completed;
  cb.stream_open = on_stream_open;
  cb.recv_stream_data = on_recv_stream_data;
  cb.acked_stream_data_offset = on_acked_stream_data;
  cb.stream_close = on_stream_close;
  cb.stream_reset = on_stream_reset;
  cb.stream_stop_sending = on_stream_stop_sending;
  cb.extend_max_stream_data = on_extend_max_stream_data;
  cb.path_validation = on_path_validation;
  return cb;
}

// Both roles announce the same limits. The idle timeout of 30 seconds is longer than the
// keep-alive of 10 seconds set on each connection, so a quiet connection with a living peer stays
// open. An id limit of 4 leaves room for spare ids from the peer; QUIC uses a fresh one when a
// connection moves to another path.
void default_params(ngtcp2_transport_params& params) {
  ngtcp2_transport_params_default(&params);
  params.initial_max_streams_bidi = 16;
  params.initial_max_streams_uni = 0;
  params.initial_max_stream_data_bidi_local = k_stream_window;
  params.initial_max_stream_data_bidi_remote = k_stream_window;
  params.initial_max_data = k_connection_window;
  params.max_idle_timeout = 30 * NGTCP2_SECONDS;
  params.active_connection_id_limit = 4;
}

// The path points into the two addresses and does not own them. They must outlive it, which is why
// callers pass named variables.
ngtcp2_path path_between(NetAddress& local, NetAddress& remote) {
  ngtcp2_path path{};
  path.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&local.sa);
  path.local.addrlen = sizeof local.sa;
  path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&remote.sa);
  path.remote.addrlen = sizeof remote.sa;
  return path;
}

ngtcp2_path path_of(ConnectionCore& c) {
  return path_between(c.local, c.remote);
}

// The local end of every relay path. QUIC moves a connection only to a path
// whose local end differs; the socket is the same, so the label is free.
NetAddress relay_local() {
  // Relay peers are numbered from 0, so the highest slot stands for none of them. relay_slot_of
  // still recognises the label as a relay address, but relay_peer_of finds no peer for it.
  NetAddress out = relay_path_address(UINT64_MAX);
  out.set_port(2);
  return out;
}

// A family that from_storage does not know gives an empty address. Its port is 0, so remember
// drops it.
NetAddress address_of(const ngtcp2_addr& addr) {
  sockaddr_storage storage{};
  std::memcpy(&storage, addr.addr, std::min<size_t>(addr.addrlen, sizeof storage));
  return from_storage(storage).value_or(NetAddress{});
}

// The remote end of the connection's current path.
NetAddress current_remote(ConnectionCore& c) {
  // c.remote is where the connection started, and a migration does not update it. With a live
  // conn, ngtcp2's own path is the one that counts.
  if (!c.conn) return c.remote;
  return address_of(ngtcp2_conn_get_path(c.conn)->remote);
}

// Settles the move that drive_paths began. Success clears `validating`, and path_kind then reports
// the path that ngtcp2 uses. For a dial that was validating, a different result sets migrate_at to
// now, so the next drive_paths goes on to the next candidate; until then it was parked at the end
// of time.
int on_path_validation(ngtcp2_conn*, uint32_t, const ngtcp2_path* path, ngtcp2_path_validation_result result,
                       void* user_data) {
  auto& c = core_of(user_data);
  NetAddress remote = address_of(path->remote);
  if (result == NGTCP2_PATH_VALIDATION_RESULT_SUCCESS) {
    if (c.remote_id) c.endpoint->remember(*c.remote_id, remote);
    if (!c.is_server && c.validating) {
      c.validating = false;
      logger()->debug("moved a connection to the direct path {}", to_text(remote));
    }
  } else if (!c.is_server && c.validating) {
    c.validating = false;
    c.migrate_at = Clock::now();
  }
  return 0;
}

// While a dial has heard nothing, a direct candidate gets one second and the relay three.
// Discovery probes go out every 2 seconds until the relay has answered once, then every 25. The
// 300 ms pause lets the punches of both sides leave before a migration is tried.
constexpr auto k_direct_turn = std::chrono::milliseconds{1000};
constexpr auto k_relay_turn = std::chrono::milliseconds{3000};
constexpr auto k_probe_interval = std::chrono::seconds{25};
constexpr auto k_probe_retry = std::chrono::seconds{2};
constexpr auto k_migration_pause = std::chrono::milliseconds{300};
// Enough hops to leave this side's router, too few to reach the peer's: the
// peer's NAT must not see us before it has sent to us itself.
constexpr int k_punch_hops = 2;

Status setup_tls(ConnectionCore& c, EndpointCore& ep) {
  int rv = gnutls_init(&c.tls, c.is_server ? GNUTLS_SERVER : GNUTLS_CLIENT);
  if (rv < 0) return Error{ErrorKind::io, std::string{"TLS: "} + gnutls_strerror(rv)};
  rv = c.is_server ? ngtcp2_crypto_gnutls_configure_server_session(c.tls)
                   : ngtcp2_crypto_gnutls_configure_client_session(c.tls);
  if (rv != 0) return Error{ErrorKind::io, "TLS: the QUIC hooks could not be set"};
  if ((rv = gnutls_priority_set_direct(c.tls, k_tls_priority, nullptr)) < 0)
    return Error{ErrorKind::io, std::string{"TLS priority: "} + gnutls_strerror(rv)};
  if ((rv = gnutls_credentials_set(c.tls, GNUTLS_CRD_CERTIFICATE, ep.tls->credentials())) < 0)
    return Error{ErrorKind::io, std::string{"TLS credentials: "} + gnutls_strerror(rv)};
  std::vector<gnutls_datum_t> protocols;
  if (c.is_server) {
    // The peer's id is read from its certificate, so a client that shows none cannot be accepted.
    gnutls_certificate_server_set_request(c.tls, GNUTLS_CERT_REQUIRE);
    for (const auto& alpn : ep.config.alpns)
      protocols.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                           static_cast<unsigned>(alpn.size())});
  } else {
    protocols.push_back({reinterpret_cast<unsigned char*>(c.wanted_alpn.data()),
                         static_cast<unsigned>(c.wanted_alpn.size())});
  }
  // With protocols configured, a server refuses a client that shares none of them, and among
  // several its own order decides. With none configured no protocol is negotiated, and a dial that
  // wanted one fails in on_handshake_completed.
  if (!protocols.empty()) {
    rv = gnutls_alpn_set_protocols(c.tls, protocols.data(), static_cast<unsigned>(protocols.size()),
                                   c.is_server ? GNUTLS_ALPN_MANDATORY | GNUTLS_ALPN_SERVER_PRECEDENCE : 0);
    if (rv < 0) return Error{ErrorKind::io, std::string{"TLS protocols: "} + gnutls_strerror(rv)};
  }
  // get_conn and verify_peer come back to the connection through this reference. It lives inside
  // the ConnectionCore, which must therefore stay in place as long as the session is in use.
  c.ref.get_conn = get_conn;
  c.ref.user_data = &c;
  gnutls_session_set_ptr(c.tls, &c.ref);
  ngtcp2_conn_set_tls_native_handle(c.conn, c.tls);
  return Status::success();
}

// An application close is tested first, because its code is the application's own and may happen
// to equal one of QUIC's. QUIC carries a TLS alert as 0x100 plus the alert: 120 arrives as 376 and
// means that no protocol matched, while other codes from 256 to 511 count as a refused handshake.
std::string close_text(const CloseInfo& info) {
  if (info.application)
    return "closed by the other endpoint (" + std::to_string(info.code) + " " + info.reason + ")";
  if (info.code == NGTCP2_CRYPTO_ERROR + k_alert_no_application_protocol)
    return "the other endpoint speaks none of the application protocols offered";
  if (info.code >= NGTCP2_CRYPTO_ERROR && info.code < NGTCP2_CRYPTO_ERROR + 256)
    return "the other endpoint refused the handshake";
  return info.reason.empty() ? "the connection closed" : info.reason;
}

}  // namespace

gnutls_certificate_verify_function* verify_peer_hook() {
  return verify_peer;
}

EndpointCore::~EndpointCore() {
  for (auto& c : connections) {
    if (c->conn) ngtcp2_conn_del(c->conn);
    if (c->tls) gnutls_deinit(c->tls);
    c->conn = nullptr;
    c->tls = nullptr;
  }
}

// Makes the wake descriptor readable and so ends the poll in run_loop. Without it a change made on
// another thread would wait for the next timer, up to five seconds.
void EndpointCore::poke() {
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof one);
}

// The connection is in neither `connections` nor `by_cid` yet. start_client and accept_initial
// enter it once its QUIC and TLS parts exist.
std::shared_ptr<ConnectionCore> EndpointCore::new_connection(bool server) {
  auto c = std::make_shared<ConnectionCore>();
  c->endpoint = shared_from_this();
  c->is_server = server;
  c->local = local;
  return c;
}

// Serves the first dial and, through rotate_client, the following ones. c.conn and c.tls must be
// free beforehand, since both are overwritten. The local label depends on the candidate: a relayed
// dial gets relay_local, so that a later move to `local` is a change of path for QUIC.
Status EndpointCore::start_client(ConnectionCore& c, const NetAddress& remote_address) {
  c.remote = remote_address;
  c.local = relay_slot_of(remote_address) ? relay_local() : local;
  ngtcp2_cid dcid{}, scid{};
  dcid.datalen = k_cid_length;
  randombytes_buf(dcid.data, dcid.datalen);
  scid.datalen = k_cid_length;
  randombytes_buf(scid.data, scid.datalen);
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = timestamp();
  settings.handshake_timeout = 20 * NGTCP2_SECONDS;
  ngtcp2_transport_params params;
  default_params(params);
  auto callbacks = make_callbacks(false);
  ngtcp2_path path = path_of(c);
  int rv = ngtcp2_conn_client_new(&c.conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks, &settings,
                                  &params, nullptr, &c);
  if (rv != 0) return Error{ErrorKind::io, std::string{"QUIC: "} + ngtcp2_strerror(rv)};
  ngtcp2_conn_set_keep_alive_timeout(c.conn, 10 * NGTCP2_SECONDS);
  if (auto tls_status = setup_tls(c, *this); !tls_status) return tls_status;
  // Only our own id is registered, since the peer's answers carry it. The random destination id
  // merely stands in until the server names its own.
  std::string key = cid_key(scid.data, scid.datalen);
  c.cids.push_back(key);
  by_cid[key] = c.shared_from_this();
  // On a redial the connection is listed already. drive_paths is walking this very list when it
  // calls rotate_client, so another push_back would list the connection twice and could invalidate
  // the walk.
  if (std::find_if(connections.begin(), connections.end(), [&](auto& known) { return known.get() == &c; }) ==
      connections.end())
    connections.push_back(c.shared_from_this());
  return Status::success();
}

// Drops the QUIC and TLS state of an unanswered dial and starts afresh at the next candidate,
// going round at the end: with three candidates, index 2 is followed by 0. The list must not be
// empty because of the remainder; drive_paths calls this only with more than one candidate and
// nothing heard.
void EndpointCore::rotate_client(ConnectionCore& c) {
  for (const auto& key : c.cids) {
    by_cid.erase(key);
    // Keeps the set from growing without end: past 1024 entries it is emptied and starts again.
    if (retired_cids.size() > 1024) retired_cids.clear();
    retired_cids.insert(key);
  }
  c.cids.clear();
  if (c.conn) ngtcp2_conn_del(c.conn);
  if (c.tls) gnutls_deinit(c.tls);
  c.conn = nullptr;
  c.tls = nullptr;
  c.candidate = (c.candidate + 1) % c.candidates.size();
  const NetAddress& next = c.candidates[c.candidate];
  c.rotate_at = Clock::now() + (relay_slot_of(next) ? k_relay_turn : k_direct_turn);
  if (auto started = start_client(c, next); !started) {
    c.failure = started.error();
    // Going to gone frees whatever start_client had set up. The connection stays in `connections`
    // until run_loop removes it, so the walk in drive_paths is not disturbed.
    enter_closed(c, ConnState::gone, CloseInfo{false, false, 0, started.error().message});
  }
}

void EndpointCore::accept_initial(const uint8_t* data, size_t len, const NetAddress& from,
                                  const NetAddress& at) {
  if (closed) return;
  ngtcp2_pkt_hd hd{};
  // A packet that cannot begin a connection ends here, before anything is allocated for it.
  if (ngtcp2_accept(&hd, data, len) != 0) return;
  auto c = new_connection(true);
  c->remote = from;
  c->local = at;
  ngtcp2_cid scid{};
  scid.datalen = k_cid_length;
  randombytes_buf(scid.data, scid.datalen);
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = timestamp();
  settings.handshake_timeout = 20 * NGTCP2_SECONDS;
  ngtcp2_transport_params params;
  default_params(params);
  // The client compares this with the id it first chose and breaks off the handshake if it does
  // not match.
  params.original_dcid = hd.dcid;
  auto callbacks = make_callbacks(true);
  ngtcp2_path path = path_of(*c);
  int rv = ngtcp2_conn_server_new(&c->conn, &hd.scid, &scid, &path, hd.version, &callbacks, &settings,
                                  &params, nullptr, c.get());
  if (rv != 0) {
    logger()->debug("an incoming connection could not be set up: {}", ngtcp2_strerror(rv));
    return;
  }
  ngtcp2_conn_set_keep_alive_timeout(c->conn, 10 * NGTCP2_SECONDS);
  if (auto tls_status = setup_tls(*c, *this); !tls_status) {
    logger()->warn("an incoming connection could not be set up: {}", tls_status.error().message);
    // Nothing refers to the connection yet, so release will not reach it and both parts are freed
    // by hand.
    ngtcp2_conn_del(c->conn);
    c->conn = nullptr;
    if (c->tls) gnutls_deinit(c->tls);
    c->tls = nullptr;
    return;
  }
  // Until the client learns our id it keeps addressing the one it chose.
  for (const std::string& key : {cid_key(scid.data, scid.datalen), cid_key(hd.dcid.data, hd.dcid.datalen)}) {
    c->cids.push_back(key);
    by_cid[key] = c;
  }
  // Listed before its first packet is read. If that packet fails the connection, run_loop must
  // find it in the list to let it linger and then free it.
  connections.push_back(c);
  read_packet(*c, data, len, from, at);
}

void EndpointCore::on_packet(const uint8_t* data, size_t len, const NetAddress& from, const NetAddress& at) {
  ngtcp2_version_cid vc{};
  if (ngtcp2_pkt_decode_version_cid(&vc, data, len, k_cid_length) != 0) return;
  const std::string key = cid_key(vc.dcid, vc.dcidlen);
  if (retired_cids.count(key) != 0) return;  // a late answer to a candidate given up
  auto it = by_cid.find(key);
  if (it != by_cid.end()) {
    read_packet(*it->second, data, len, from, at);
    return;
  }
  // The top bit marks a long header, which the first packet of a connection has. A short header
  // with an unknown id belongs to a connection that is gone here, and it is dropped without an
  // answer.
  if (data[0] & 0x80) accept_initial(data, len, from, at);
}

// Feeds one packet to ngtcp2 and turns the result into a state. The stream and handshake callbacks
// run inside ngtcp2_conn_read_pkt. Answers are not sent here but by the next flush.
void EndpointCore::read_packet(ConnectionCore& c, const uint8_t* data, size_t len, const NetAddress& from,
                               const NetAddress& at) {
  if (c.state == ConnState::closing) {
    // The peer did not hear our close yet.
    if (!c.close_packet.empty())
      send_packet(c, reinterpret_cast<const uint8_t*>(c.close_packet.data()), c.close_packet.size());
    return;
  }
  // QUIC forbids sending while draining, and a connection that is gone has no conn to read with.
  if (c.state == ConnState::draining || c.state == ConnState::gone || !c.conn) return;
  NetAddress remote_address = from;
  // A dial's direct paths leave from the wildcard, where the kernel picks the
  // source by the route to the peer, and the peer answers to that source:
  // they keep their label. An accepted connection's paths end where the peer
  // sent to, so that the answers leave from there.
  NetAddress arrived_at = at;
  if (!c.is_server && !relay_slot_of(from)) arrived_at = local;
  ngtcp2_path path = path_between(arrived_at, remote_address);
  ngtcp2_pkt_info pi{};
  int rv = ngtcp2_conn_read_pkt(c.conn, &path, &pi, data, len, timestamp());
  if (rv == 0) {
    // Ends the rotation of candidates: from here on the dial stays with the address that answered.
    c.heard = true;
    return;
  }
  // The peer has closed. c.failure is set while the state still says handshaking, because
  // enter_closed changes it and the dialler would be left without a reason.
  if (rv == NGTCP2_ERR_DRAINING) {
    ngtcp2_connection_close_error error{};
    ngtcp2_conn_get_connection_close_error(c.conn, &error);
    CloseInfo info;
    info.by_peer = true;
    info.application = error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
    info.code = error.error_code;
    if (error.reason) info.reason.assign(reinterpret_cast<const char*>(error.reason), error.reasonlen);
    if (c.state == ConnState::handshaking)
      c.failure = Error{info.application ? ErrorKind::closed : ErrorKind::handshake_failed, close_text(info)};
    enter_closed(c, ConnState::draining, std::move(info));
    return;
  }
  if (rv == NGTCP2_ERR_DROP_CONN) {
    enter_closed(c, ConnState::gone, CloseInfo{false, false, 0, "dropped"});
    return;
  }
  // Costs the packet and not the connection.
  if (rv == NGTCP2_ERR_DISCARD_PKT) return;
  fail_connection(c, rv);
}

void EndpointCore::send_packet(ConnectionCore& c, const uint8_t* data, size_t len) {
  if (!c.conn) {
    send_to(c.remote, data, len, c.local);
    return;
  }
  send_on(*ngtcp2_conn_get_path(c.conn), data, len);
}

void EndpointCore::send_on(const ngtcp2_path& path, const uint8_t* data, size_t len) {
  send_to(address_of(path.remote), data, len, address_of(path.local));
}

// Here the way parts between relay and socket. A relay address is turned back into a peer id;
// without a relay, or with a slot that nobody has, the packet is dropped. A packet that
// direct_filter turns down is dropped too. QUIC treats either as loss and sends the data again.
void EndpointCore::send_to(const NetAddress& to, const uint8_t* data, size_t len, const NetAddress& from) {
  if (auto slot = relay_slot_of(to)) {
    if (relay && *slot < relay_peers.size())
      relay->send_packet(relay_peers[*slot], {reinterpret_cast<const char*>(data), len});
    return;
  }
  if (config.direct_filter && !config.direct_filter(to_text(to), len)) return;
  send_datagram(socket.get(), dual_stack, from, to, {data, len});
}

// Sends a small datagram that opens this side's NAT towards `to`. It must leave from the QUIC
// socket, because the NAT's mapping belongs to that port.
void EndpointCore::punch(const NetAddress& to) {
  if (relay_slot_of(to)) return;
  relay::Nonce nonce{};
  randombytes_buf(nonce.data(), nonce.size());
  std::string bytes = relay::encode_probe(nonce);
  bytes[5] = 'P';  // not a probe: nobody answers it
  int hops = k_punch_hops, usual = -1;
  // The hop limit belongs to the whole socket, so it has to be put back (-1 means the system's
  // default) before another packet goes out, or that one would die on the way as well. A
  // dual-stack socket needs both options: one for mapped IPv4 destinations, one for IPv6.
  setsockopt(socket.get(), IPPROTO_IP, IP_TTL, &hops, sizeof hops);
  if (dual_stack) setsockopt(socket.get(), IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops);
  send_to(to, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  setsockopt(socket.get(), IPPROTO_IP, IP_TTL, &usual, sizeof usual);
  if (dual_stack) setsockopt(socket.get(), IPPROTO_IPV6, IPV6_UNICAST_HOPS, &usual, sizeof usual);
}

// Slots are handed out in order and are not given to another peer later, because a connection's
// path may still carry the address. The first peer gets slot 0, so callers must test whether
// relay_slot_of returned a value, not whether the value is zero.
NetAddress EndpointCore::relay_path_to(const EndpointId& peer) {
  auto it = relay_slots.find(peer);
  if (it != relay_slots.end()) return relay_path_address(it->second);
  uint64_t slot = relay_peers.size();
  relay_peers.push_back(peer);
  relay_slots[peer] = slot;
  return relay_path_address(slot);
}

std::optional<EndpointId> EndpointCore::relay_peer_of(const NetAddress& address) const {
  auto slot = relay_slot_of(address);
  if (!slot || *slot >= relay_peers.size()) return std::nullopt;
  return relay_peers[*slot];
}

PathKind EndpointCore::path_kind(ConnectionCore& c) const {
  // A move to a direct path that is still being tried puts the packets on
  // that path already, but the relay is what carries the connection until the
  // path answers (and again if it does not).
  if (c.validating) return PathKind::relay;
  return relay_slot_of(current_remote(c)) ? PathKind::relay : PathKind::direct;
}

void EndpointCore::remember(const EndpointId& id, const NetAddress& address) {
  // A slot number means something only inside this endpoint, and port 0 cannot be dialled.
  if (relay_slot_of(address) || address.port() == 0) return;
  memory->remember(id, to_text(address));
}

void EndpointCore::on_relay_packet(const EndpointId& from, std::string_view packet) {
  if (closed) return;
  // From here a relayed packet takes the same way as one from the socket, with the peer's
  // synthetic address as its source.
  on_packet(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), relay_path_to(from),
            relay_local());
}

void EndpointCore::on_peer_addresses(const EndpointId& from, const std::vector<std::string>& addresses) {
  if (closed) return;
  // Anybody on the relay may send this: only the peers of this endpoint's
  // connections are heard.
  if (!has_connection_with(from)) {
    logger()->debug("ignored addresses from {}, which this endpoint has no connection with",
                    endpoint_id_to_string(from).substr(0, 8));
    return;
  }
  std::vector<NetAddress> parsed;
  for (const auto& text : addresses) {
    // Texts that do not parse are skipped, and the rest are still used.
    if (auto address = parse_net_address(text)) parsed.push_back(*address);
  }
  // Kept: over the relay they may come before this side's handshake is
  // complete (the peer sends them as soon as its own is).
  auto now = Clock::now();
  announced.keep(from, parsed, now);
  const auto kept = announced.of(from, now);
  for (auto& c : connections) {
    if (c->state != ConnState::established || c->remote_id != from || path_kind(*c) != PathKind::relay)
      continue;
    use_peer_addresses(*c, kept, now);
  }
}

// Counts connections that are being set up or in use. An id that is not known yet is an empty
// optional and equals no peer. The starting address is checked as well as the current one, since
// the connection may have left the relay in the meantime.
bool EndpointCore::has_connection_with(const EndpointId& id) {
  for (auto& c : connections) {
    if (c->state != ConnState::handshaking && c->state != ConnState::established) continue;
    if (c->expected_id == id || c->remote_id == id) return true;
    // An incoming connection over the relay is from the relay's sender before its certificate is checked.
    if (relay_peer_of(current_remote(*c)) == id || relay_peer_of(c->remote) == id) return true;
  }
  return false;
}

// Both sides punch, but only the side that dialled gets candidates to try, because QUIC lets the
// client alone move a connection. New addresses start the search over, from the first candidate
// and with the shortest pause.
void EndpointCore::use_peer_addresses(ConnectionCore& c, const std::vector<NetAddress>& addresses,
                                      Clock::time_point now) {
  c.peer_addresses_used = true;
  for (const auto& address : addresses) punch(address);
  if (!c.is_server) {
    c.direct_candidates = addresses;
    c.next_direct = 0;
    c.migration_rounds = 0;
    // Punched just now: the first round starts without another.
    c.round_prepared = true;
    c.migrate_at = now + k_migration_pause;
  }
}

void EndpointCore::on_relay_state(bool up) {
  if (closed) return;
  if (up) {
    // The way to the relay may have changed while it was away, so the address is asked for at once
    // and peers on the relay are sent this side's addresses again.
    next_probe = Clock::now();
    for (auto& c : connections) c->addresses_sent = false;
    return;
  }
  // Nothing is closed: the relay client reconnects within seconds, and a
  // connection on the relay path (or a dial through it) goes on once it is
  // back, its lost packets sent again. A blip of the relay must not end what
  // runs over it. A relay that stays away ends them by QUIC's own timeouts:
  // the idle timeout for a connection, the handshake timeout for a dial.
  logger()->info("the relay connection dropped: connections through it wait for it to return");
}

void EndpointCore::on_discovery_datagram(const uint8_t* data, size_t len) {
  auto observed_now = relay::parse_observed({data, len});
  // Only an answer to the latest probe counts; each probe has a nonce of its own, so a late answer
  // to an earlier one is dropped.
  if (!observed_now || observed_now->nonce != probe_nonce) return;
  NetAddress address;
  address.sa.sin6_family = AF_INET6;
  std::memcpy(address.sa.sin6_addr.s6_addr, observed_now->address.data(), 16);
  address.set_port(observed_now->port);
  // Must come before `observed` is overwritten below, or a change would go unnoticed. Clearing the
  // flag makes drive_paths send the addresses again.
  if (!observed || !(*observed == address)) {
    logger()->info("the relay sees this endpoint at {}", to_text(address));
    // The peers of relayed connections hear the new address.
    for (auto& c : connections) c->addresses_sent = false;
  }
  observed = address;
  next_probe = Clock::now() + k_probe_interval;
}

// The address seen by the relay comes first. A socket bound to one address adds only that one,
// while a wildcard socket adds the interfaces' addresses with its own port, as those entries carry
// port 0. Loopback and link-local addresses are left out, since they lead nowhere from another
// network.
std::vector<std::string> EndpointCore::own_addresses() const {
  std::vector<std::string> out;
  if (observed) out.push_back(to_text(*observed));
  if (!is_any_address(local)) {
    out.push_back(to_text(local));
    return out;
  }
  for (const auto& entry : interface_addresses()) {
    if (entry.loopback || (!dual_stack && !entry.address.is_v4())) continue;
    if (!entry.address.is_v4() && IN6_IS_ADDR_LINKLOCAL(&entry.address.sa.sin6_addr)) continue;
    NetAddress address = entry.address;
    address.set_port(local.port());
    out.push_back(to_text(address));
  }
  return out;
}

// With a first pause of 10 seconds and a longest of 60, rounds 0, 1, 2 and 3 wait 10, 20, 40 and
// 60 seconds. The loop stops once the longest is reached, so a high round count cannot overflow
// the duration.
Clock::duration EndpointCore::retry_pause(int rounds) const {
  auto pause = std::chrono::duration_cast<Clock::duration>(config.direct_retry_first);
  const auto longest = std::chrono::duration_cast<Clock::duration>(config.direct_retry_longest);
  for (int i = 0; i < rounds && pause < longest; ++i) pause *= 2;
  return std::min(pause, longest);
}

// Does the path work that falls due with time. A relayed connection that this side dialled goes
// through rounds: punch and wait, try the direct candidates one by one, pause, begin again.
// round_prepared and next_direct say where in the round it stands, and migrate_at when the next
// step is due.
void EndpointCore::drive_paths(Clock::time_point now) {
  announced.prune(now);
  if (relay && now >= next_probe) {
    if (auto target = relay->discovery_target()) {
      randombytes_buf(probe_nonce.data(), probe_nonce.size());
      std::string probe = relay::encode_probe(probe_nonce);
      send_to(*target, reinterpret_cast<const uint8_t*>(probe.data()), probe.size());
    }
    // Moves on even when the relay names no target yet; otherwise the deadline would stay in the
    // past and run_loop would spin.
    next_probe = now + (observed ? k_probe_interval : k_probe_retry);
  }
  ngtcp2_tstamp ts = timestamp(now);
  for (auto& c : connections) {
    if (c->state == ConnState::handshaking && !c->is_server && !c->heard && c->candidates.size() > 1 &&
        now >= c->rotate_at) {
      rotate_client(*c);
      // rotate_client has replaced the conn or released it, so this connection is left alone until
      // the next pass.
      continue;
    }
    if (c->state != ConnState::established || !c->conn) continue;
    PathKind kind = path_kind(*c);
    // Driven by a flag and not by the event itself: if the relay is not connected at the moment,
    // the flag stays clear and the addresses go out on a later pass.
    if (kind == PathKind::relay && !c->addresses_sent && relay && relay->connected() && c->remote_id) {
      relay->send_addresses(*c->remote_id, own_addresses());
      c->addresses_sent = true;
    }
    // Picks up addresses that arrived before the handshake named the peer. peer_addresses_used
    // keeps this from restarting the search on each pass.
    if (kind == PathKind::relay && !c->peer_addresses_used && c->remote_id) {
      if (auto heard = announced.of(*c->remote_id, now); !heard.empty()) use_peer_addresses(*c, heard, now);
    }
    if (kind == PathKind::relay && !c->is_server && !c->validating && now >= c->migrate_at &&
        !c->direct_candidates.empty()) {
      if (!c->round_prepared) {
        // A later round: both sides open their NATs again (the peer punches
        // when it hears this side's addresses), then the candidates are tried.
        c->round_prepared = true;
        c->addresses_sent = false;
        for (const auto& address : c->direct_candidates) punch(address);
        c->migrate_at = now + k_migration_pause;
      } else if (c->next_direct < c->direct_candidates.size()) {
        NetAddress target = c->direct_candidates[c->next_direct++];
        NetAddress from = local;
        ngtcp2_path path = path_between(from, target);
        // One candidate is tried at a time. While ngtcp2 checks the path, migrate_at is parked so
        // that no second move begins, and on_path_validation sets it again if the path fails. If
        // ngtcp2 will not start the move, the next candidate gets its turn 50 ms later.
        int mrv = ngtcp2_conn_initiate_migration(c->conn, &path, ts);
        if (mrv == 0) {
          c->validating = true;
          c->migrate_at = Clock::time_point::max();
        } else {
          c->migrate_at = now + std::chrono::milliseconds{50};
        }
      } else {
        // No candidate answered: a direct path may still appear (a NAT's
        // mapping, a network that changed), so the rounds go on for the
        // connection's life, ever further apart.
        c->next_direct = 0;
        c->round_prepared = false;
        // The count is raised after use, so the first pause is direct_retry_first itself.
        c->migrate_at = now + retry_pause(c->migration_rounds++);
      }
    }
    if (c->logged_path != kind) {
      const std::string peer =
          c->remote_id ? endpoint_id_to_string(*c->remote_id).substr(0, 8) : std::string{"?"};
      if (kind == PathKind::direct)
        logger()->info("the connection with {} {} direct ({})", peer, c->logged_path ? "is now" : "is",
                       to_text(current_remote(*c)));
      else
        logger()->info("the connection with {} {} through the relay", peer,
                       c->logged_path ? "now goes" : "goes");
      c->logged_path = kind;
    }
    if (!c->path_watchers.empty() && c->reported_path != kind) {
      // Kept apart from logged_path, because a watcher may be added after the path was logged and
      // still has to hear of it. The calls are deferred since the mutex is held here.
      c->reported_path = kind;
      for (auto& watcher : c->path_watchers) deferred.push_back([watcher, kind] { watcher(kind); });
    }
  }
}

// Writes packets until ngtcp2 has no more to send at present. `ready` lists the streams with
// unsent data or an unsent end, and `next` is the one being served. When it is done the following
// stream may fill up the same packet. After the last stream, calls with stream id -1 let ngtcp2
// send handshake data, acknowledgements and the like.
void EndpointCore::flush(ConnectionCore& c) {
  if (c.state != ConnState::handshaking && c.state != ConnState::established) return;
  uint8_t buffer[k_max_packet];
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  ngtcp2_tstamp now = timestamp();
  size_t max_payload = std::min(ngtcp2_conn_get_max_tx_udp_payload_size(c.conn), sizeof buffer);

  std::vector<std::shared_ptr<StreamCore>> ready;
  for (auto& [id, s] : c.streams)
    if (!s->write_stopped && (s->sent < s->written || (s->fin_wanted && !s->fin_sent))) ready.push_back(s);
  size_t next = 0;
  // Bounds the work for one connection, so that the others get their turn in the loop.
  for (int guard = 0; guard < 4096; ++guard) {
    StreamCore* s = next < ready.size() ? ready[next].get() : nullptr;
    ngtcp2_vec vecs[16];
    size_t count = 0;
    uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    int64_t stream_id = -1;
    if (s) {
      stream_id = s->id;
      // Gathers the unsent bytes without copying them. With a base of 1000, chunks of 100 and 50
      // bytes and 1030 sent, the first entry skips 30 bytes and offers 70, and the second offers
      // all 50. Chunks that were sent but not acknowledged are passed over.
      uint64_t offset = s->chunks_base;
      bool all = true;
      for (auto& chunk : s->chunks) {
        uint64_t end = offset + chunk.size();
        if (end > s->sent) {
          if (count == std::size(vecs)) {
            all = false;
            break;
          }
          size_t skip = s->sent > offset ? static_cast<size_t>(s->sent - offset) : 0;
          vecs[count].base = chunk.data() + skip;
          vecs[count].len = chunk.size() - skip;
          ++count;
        }
        offset = end;
      }
      // The end may be announced only together with the last byte. With more than 16 unsent chunks
      // the entries stop short of it, and the flag has to wait for a later turn.
      if (s->fin_wanted && all) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    // Stays -1 when no stream data went into the packet. Zero is a real result: an end without
    // data was accepted.
    ngtcp2_ssize datalen = -1;
    ngtcp2_ssize n = ngtcp2_conn_writev_stream(c.conn, &ps.path, &pi, buffer, max_payload, &datalen, flags,
                                               stream_id, vecs, count, now);
    if (s && datalen >= 0) {
      // ngtcp2 may take less than it was offered, so progress follows its count. A stream with
      // bytes left is offered again in the next turn.
      s->sent += static_cast<uint64_t>(datalen);
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->sent == s->written) s->fin_sent = true;
      s->changed.notify_all();
      if (s->sent == s->written && (!s->fin_wanted || s->fin_sent)) ++next;
    }
    // The packet still has room and is not finished. The next call must go on with the same
    // buffer, so nothing is sent yet.
    if (n == NGTCP2_ERR_WRITE_MORE) continue;
    // This stream cannot go on for now, but the loop does, as a packet begun with another stream
    // still has to be finished.
    if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
        n == NGTCP2_ERR_STREAM_NOT_FOUND) {
      ++next;
      continue;
    }
    if (n < 0) {
      fail_connection(c, static_cast<int>(n));
      return;
    }
    // There is nothing to send, or congestion control and pacing hold it back; the timer will
    // bring the loop here again.
    if (n == 0) break;
    send_on(ps.path, buffer, static_cast<size_t>(n));
  }
  // Pacing counts from this moment, and the time of the next allowed burst becomes part of the
  // expiry that run_loop waits for.
  ngtcp2_conn_update_pkt_tx_time(c.conn, now);
}

void EndpointCore::send_close(ConnectionCore& c, const ngtcp2_connection_close_error& error) {
  uint8_t buffer[k_max_packet];
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  ngtcp2_ssize n =
      ngtcp2_conn_write_connection_close(c.conn, &ps.path, &pi, buffer, sizeof buffer, &error, timestamp());
  // If no packet could be written, close_packet stays empty and read_packet has nothing to repeat.
  if (n > 0) {
    // Kept to answer the packets that the peer still sends before it hears it.
    c.close_packet.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    send_on(ps.path, buffer, static_cast<size_t>(n));
  }
}

// The way out of handshaking and established. The first reason wins, as a later call returns at
// once. Waiters on the connection and its streams are woken so that they see the new state.
void EndpointCore::enter_closed(ConnectionCore& c, ConnState state, CloseInfo info) {
  if (c.state == ConnState::closing || c.state == ConnState::draining || c.state == ConnState::gone) return;
  c.state = state;
  c.close_info = info;
  // QUIC asks for three probe timeouts of lingering, in which late packets are still recognised.
  // Without a conn the timeout is taken as 100 ms, so the wait is 300 ms.
  auto pto = c.conn ? ngtcp2_conn_get_pto(c.conn) : NGTCP2_SECONDS / 10;
  c.linger_until = Clock::now() + std::chrono::nanoseconds{3 * pto};
  for (auto& [id, s] : c.streams) s->changed.notify_all();
  for (auto& s : c.incoming_streams) s->changed.notify_all();
  c.changed.notify_all();
  c.path_watchers.clear();
  // The watchers belong to the application and must not run under the mutex. They are moved out,
  // so that they fire once, and each gets its own copy of the reason.
  auto watchers = std::move(c.close_watchers);
  c.close_watchers.clear();
  for (auto& watcher : watchers) deferred.push_back([watcher = std::move(watcher), info] { watcher(info); });
  // Has to follow the lines above: release deletes the conn whose timeout was read there and
  // clears the streams that were woken.
  if (state == ConnState::gone) release(c);
  // A connection that ends before the application took it is no longer offered.
  std::erase_if(incoming, [&](const std::shared_ptr<ConnectionCore>& queued) { return queued.get() == &c; });
}

void EndpointCore::close_connection(ConnectionCore& c, uint64_t code, std::string_view reason) {
  if (c.state != ConnState::handshaking && c.state != ConnState::established) return;
  // Leaves 428 of the packet's 1452 bytes for everything else in the closing packet.
  if (reason.size() > 1024) reason = reason.substr(0, 1024);
  if (c.conn) {
    ngtcp2_connection_close_error error{};
    ngtcp2_connection_close_error_set_application_error(
        &error, code, reinterpret_cast<const uint8_t*>(reason.data()), reason.size());
    send_close(c, error);
  }
  // Must be set before enter_closed, which ends the handshaking state.
  if (c.state == ConnState::handshaking) c.failure = Error{ErrorKind::closed, "the dial was hung up"};
  enter_closed(c, ConnState::closing, CloseInfo{false, true, code, std::string{reason}});
}

// Turns an ngtcp2 error into a closing packet, a text for people and a final state. It does
// nothing for a connection that has already ended.
void EndpointCore::fail_connection(ConnectionCore& c, int liberr) {
  if (c.state != ConnState::handshaking && c.state != ConnState::established) return;
  ngtcp2_connection_close_error error{};
  // The TLS alert says more than the general crypto error, and it is what tells the peer why the
  // handshake failed.
  uint8_t alert = c.conn ? ngtcp2_conn_get_tls_alert(c.conn) : 0;
  if (liberr == NGTCP2_ERR_CRYPTO && alert != 0)
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&error, alert, nullptr, 0);
  else
    ngtcp2_connection_close_error_set_transport_error_liberr(&error, liberr, nullptr, 0);
  if (liberr == NGTCP2_ERR_IDLE_CLOSE || liberr == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    // Nothing to tell a silent peer.
  } else if (c.conn) {
    send_close(c, error);
  }
  std::string text;
  // Tested first, since ngtcp2 reports a refused key merely as a failed handshake or callback.
  if (c.key_refused)
    text = "the other endpoint could not prove the key it was dialled by";
  else if (liberr == NGTCP2_ERR_IDLE_CLOSE)
    text = "the other endpoint went silent";
  else if (liberr == NGTCP2_ERR_HANDSHAKE_TIMEOUT)
    text = "no answer in time";
  else
    text = ngtcp2_strerror(liberr);
  // Leaves alone a more exact failure that on_handshake_completed has set.
  if (c.state == ConnState::handshaking && !c.failure) {
    ErrorKind kind =
        liberr == NGTCP2_ERR_HANDSHAKE_TIMEOUT ? ErrorKind::timed_out : ErrorKind::handshake_failed;
    if (liberr == NGTCP2_ERR_CRYPTO && alert == k_alert_no_application_protocol)
      text = "the other endpoint speaks none of the application protocols offered";
    c.failure = Error{kind, text};
  }
  // After silence no closing packet was sent, so there is nothing to repeat and no need to linger.
  bool silent = liberr == NGTCP2_ERR_IDLE_CLOSE || liberr == NGTCP2_ERR_HANDSHAKE_TIMEOUT;
  enter_closed(c, silent ? ConnState::gone : ConnState::closing,
               CloseInfo{false, false, error.error_code, text});
}

// Frees the QUIC and TLS state. by_cid may hold shared pointers to the connection, so the caller
// needs one of its own while this runs; the copied list in run_loop is one.
void EndpointCore::release(ConnectionCore& c) {
  for (const auto& key : c.cids) {
    auto it = by_cid.find(key);
    if (it != by_cid.end() && it->second.get() == &c) by_cid.erase(it);
  }
  c.cids.clear();
  if (c.conn) ngtcp2_conn_del(c.conn);
  if (c.tls) gnutls_deinit(c.tls);
  c.conn = nullptr;
  c.tls = nullptr;
  for (auto& [id, s] : c.streams) {
    // The application may still hold the stream after the map lets go of it, and learns from this
    // flag that nothing more will come.
    s->closed = true;
    s->changed.notify_all();
  }
  c.streams.clear();
  // Streams that nobody accepted hold the connection too.
  c.incoming_streams.clear();
  c.state = ConnState::gone;
  c.changed.notify_all();
}

// The lock is held on entry and on return, but not while the functions run, so they may call into
// the endpoint without a deadlock. Each batch is moved out first because a function may lead to
// new deferred work, which the outer loop then picks up.
void EndpointCore::run_deferred(std::unique_lock<std::mutex>& lock) {
  while (!deferred.empty()) {
    auto work = std::move(deferred);
    deferred.clear();
    lock.unlock();
    for (auto& fn : work) fn();
    lock.lock();
  }
}

void EndpointCore::run_loop() {
  std::unique_lock lock{mutex};
  uint8_t buffer[65536];
  while (!stop_loop) {
    auto now = Clock::now();
    auto wake_at = now + std::chrono::seconds{5};
    for (auto& c : connections) {
      if (c->state == ConnState::handshaking || c->state == ConnState::established) {
        ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(c->conn);
        if (expiry != UINT64_MAX) wake_at = std::min(wake_at, from_timestamp(expiry));
      } else {
        wake_at = std::min(wake_at, c->linger_until);
      }
    }
    if (discovery) wake_at = std::min(wake_at, discovery->next_wake());
    if (relay) wake_at = std::min(wake_at, next_probe);
    for (auto& c : connections) {
      if (c->state == ConnState::handshaking && c->candidates.size() > 1 && !c->heard)
        wake_at = std::min(wake_at, c->rotate_at);
      if (c->state == ConnState::established) wake_at = std::min(wake_at, c->migrate_at);
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake_at - now).count();
    // The conversion to milliseconds cuts off the fraction: 0.4 ms would become 0 and the loop
    // would spin until the time came. Adding one waits slightly too long instead, and a deadline
    // in the past still gives 0 or 1.
    int timeout = static_cast<int>(std::clamp<long long>(wait + 1, 0, 5000));
    // The last two places are for discovery's one or two sockets. poll skips a descriptor of -1.
    pollfd fds[4] = {{socket.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    nfds_t watched = 2;
    if (discovery)
      for (int fd : discovery->fds()) fds[watched++].fd = fd;
    // Other threads can work on the endpoint only while the loop waits here. What was read before
    // may be out of date afterwards, which is why stop_loop is looked at again.
    lock.unlock();
    ::poll(fds, watched, timeout);
    lock.lock();
    if (stop_loop) break;
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      // Empties the wake descriptor; left unread, it would make the next poll return at once.
      [[maybe_unused]] auto n = ::read(wake.get(), &count, sizeof count);
    }
    // After 256 datagrams the timers and senders get their turn even under steady traffic. What is
    // left stays in the socket, and the next poll returns at once.
    for (int i = 0; i < 256; ++i) {
      auto datagram = receive_datagram(socket.get(), buffer);
      if (!datagram) break;
      // The relay's answers arrive on the same socket as QUIC and have to be picked out first.
      if (relay::is_discovery_datagram({buffer, datagram->size})) {
        on_discovery_datagram(buffer, datagram->size);
        continue;
      }
      // Without the kernel's word on it, the socket's own address.
      NetAddress at = datagram->to.value_or(local);
      at.set_port(local.port());
      on_packet(buffer, datagram->size, datagram->from, at);
    }
    if (discovery) {
      discovery->tick([this](const EndpointId& id, const std::vector<std::string>& addresses) {
        // Goes from last to first, so the first address of the record is the one remembered last.
        for (auto it = addresses.rbegin(); it != addresses.rend(); ++it) memory->remember(id, *it);
      });
    }
    // Taken anew, since the earlier time is from before the wait.
    now = Clock::now();
    drive_paths(now);
    ngtcp2_tstamp ts = timestamp(now);
    // The copy keeps each connection alive through its turn, even when release drops the other
    // references to it.
    auto list = connections;
    for (auto& c : list) {
      if ((c->state == ConnState::handshaking || c->state == ConnState::established) && c->conn &&
          ngtcp2_conn_get_expiry(c->conn) <= ts) {
        int rv = ngtcp2_conn_handle_expiry(c->conn, ts);
        if (rv != 0) fail_connection(*c, rv);
      }
      // Comes after the timers, because handling an expiry only marks what was lost or is due;
      // flush is what sends it.
      flush(*c);
      if ((c->state == ConnState::closing || c->state == ConnState::draining) && c->linger_until <= now)
        release(*c);
    }
    // Removal waits until the walks over the list are done.
    std::erase_if(connections,
                  [](const std::shared_ptr<ConnectionCore>& c) { return c->state == ConnState::gone; });
    // Comes last, when the connections are in order again, since the lock is dropped while the
    // functions run.
    run_deferred(lock);
  }
}

}  // namespace velto::p2p::detail

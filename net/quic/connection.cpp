/*
 * Runs one QUIC connection over a datagram path that the caller supplies, with ngtcp2 for the
 * protocol and GnuTLS for the handshake, and offers its bidirectional streams as coroutines.
 * Incoming datagrams queue under a mutex and are fed to ngtcp2 on the connection's strand, where
 * the callbacks update the stream table and wake the waiting coroutines. Writers append to a
 * stream's chunks, and flush() turns whatever is pending into packets. Apart from the inbox and
 * its spare buffers, the state has no lock, so close() and the stream operations must run on the
 * strand. The first reason to end is the one that stays, and it drops every stream.
 */
#include "net/quic/connection.h"

#include <netinet/in.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstring>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/quic/identity.h"
#include "net/quic/libs.h"

namespace net::quic {
namespace {

using detail::Libs;
using namespace std::chrono_literals;

// TLS 1.3 only, without the middlebox compatibility records QUIC forbids.
constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:%DISABLE_TLS13_COMPAT_MODE";
// Probing may raise the payload from QUIC's 1200 bytes up to this.
constexpr std::size_t kLargestPayload = 1452;
// The stream window starts here and may grow to kLargestStreamWindow, whereas the connection
// window starts at its largest value and so stays at 16 MiB.
constexpr std::uint64_t kStreamWindow = 4 * 1024 * 1024;
constexpr std::uint64_t kConnectionWindow = 16 * 1024 * 1024;
constexpr std::uint64_t kLargestStreamWindow = 8 * 1024 * 1024;
constexpr std::uint64_t kLargestConnectionWindow = 16 * 1024 * 1024;
constexpr std::uint64_t kStreamsAtOnce = 128;
// Datagrams waiting for the connection's strand, at most; and emptied
// buffers kept for the next ones.
constexpr std::size_t kMostWaiting = 4096;
constexpr std::size_t kMostSpare = 256;
// Datagrams one flush hands the path at once: a burst the congestion
// window lets out goes to the kernel in a few system calls, not one each.
constexpr std::size_t kMostBatched = 64;

// Every timestamp given to ngtcp2 must come from this clock, because the expiry it gives back is
// turned into a steady_clock deadline by to_time().
ngtcp2_tstamp now_ns() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// ngtcp2 reports "no deadline" as UINT64_MAX. Converted like any other value it would become -1 in
// signed nanoseconds, a time long past, and the timer would fire at once instead of never.
std::chrono::steady_clock::time_point to_time(ngtcp2_tstamp ts) {
  if (ts == UINT64_MAX) return std::chrono::steady_clock::time_point::max();
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ts));
}

void random_bytes(std::uint8_t* out, std::size_t size) { RAND_bytes(out, static_cast<int>(size)); }

// `size` may be at most NGTCP2_MAX_CIDLEN, the length of the array inside ngtcp2_cid.
ngtcp2_cid random_cid(std::size_t size) {
  ngtcp2_cid cid{};
  cid.datalen = size;
  random_bytes(cid.data, size);
  return cid;
}

}  // namespace

// Fallback that cuts the block back into single datagrams: sizes {1200, 1200, 300} give sends from
// offsets 0, 1200 and 2400. The sizes must not add up to more than `bytes` holds.
void Datagrams::send_batch(std::span<const std::uint8_t> bytes, std::span<const std::uint16_t> sizes) {
  std::size_t at = 0;
  for (const std::uint16_t size : sizes) {
    send(bytes.subspan(at, size));
    at += size;
  }
}

// The C side of a connection: ngtcp2's connection, its TLS session and the
// callbacks that come back from them.
struct Connection::Impl {
  // Set by start_tls() before any of the handles below is created, so the destructor can rely on
  // it whenever a handle is not null.
  const Libs* lib = nullptr;
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t session = nullptr;
  gnutls_certificate_credentials_t credentials = nullptr;
  // GnuTLS and ngtcp2's crypto helpers keep the address of this member, so an Impl must not move
  // while its session exists.
  ngtcp2_crypto_conn_ref ref{};
  // ICE owns the real path: ngtcp2 sees one fixed pair of addresses, so a
  // newly selected candidate pair never looks like a migration.
  sockaddr_in6 local{}, remote{};
  // Used for the close packet alone, so that writing one leaves the batch as it is.
  std::array<std::uint8_t, kLargestPayload> buffer{};
  // The datagrams of a flush not yet handed to the path, end to end.
  std::vector<std::uint8_t> batch = std::vector<std::uint8_t>(kMostBatched * kLargestPayload);
  // One entry for each finished datagram in `batch`; their sum is batch_used, which is also where
  // the next packet is written.
  std::vector<std::uint16_t> batch_sizes;
  std::size_t batch_used = 0;

  // The order matters: the connection uses the session, and the session uses the credentials, so
  // each goes before what it leans on. Any of them may be null after a start that failed halfway.
  ~Impl() {
    if (conn) lib->ngtcp2_conn_del(conn);
    if (session) lib->gnutls_deinit(session);
    if (credentials) lib->gnutls_certificate_free_credentials(credentials);
  }

  // The result points at `local` and `remote` in this Impl and copies nothing.
  ngtcp2_path path() {
    return ngtcp2_path{{reinterpret_cast<ngtcp2_sockaddr*>(&local), sizeof local},
                       {reinterpret_cast<ngtcp2_sockaddr*>(&remote), sizeof remote},
                       nullptr};
  }

  static Connection* of(void* user_data) { return static_cast<Connection*>(user_data); }

  // Reads the pointer anew at each call, which is why `ref` can be filled in by the constructor,
  // before there is an ngtcp2 connection.
  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return of(ref->user_data)->impl_->conn; }

  static void rand(std::uint8_t* dest, std::size_t size, const ngtcp2_rand_ctx*) { random_bytes(dest, size); }

  static int new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t size, void*) {
    *cid = random_cid(size);
    random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    return 0;
  }

  // Runs inside ngtcp2 while it reads a packet. The wake lets established() return and lets
  // open_stream() ask for its first stream.
  static int handshake_completed(ngtcp2_conn*, void* user_data) {
    Connection* c = of(user_data);
    gnutls_datum_t selected{};
    if (c->impl_->lib->gnutls_alpn_get_selected_protocol(c->impl_->session, &selected) == 0) {
      c->alpn_.assign(reinterpret_cast<const char*>(selected.data), selected.size);
    }
    c->handshake_done_ = true;
    c->wake();
    return 0;
  }

  // Called for streams the peer opens. The entry has to exist before the first data arrives, since
  // recv_stream_data drops what belongs to an unknown stream.
  static int stream_open(ngtcp2_conn*, std::int64_t id, void* user_data) {
    Connection* c = of(user_data);
    c->streams_[id];
    c->incoming_.push_back(id);
    c->wake();
    return 0;
  }

  static int recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                              std::size_t size, void* user_data, void*) {
    Connection* c = of(user_data);
    StreamState* s = c->stream(id);
    if (s == nullptr) return 0;
    // Flow control is not extended here but when a reader takes the bytes, so a slow reader holds
    // the sender back.
    if (size > 0) {
      s->inbox.emplace_back(reinterpret_cast<const char*>(data), size);
      s->inbox_bytes += size;
    }
    // The end mark can come with no bytes at all, so it is looked at apart from `size`.
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s->fin_received = true;
    c->wake();
    return 0;
  }

  // Frees chunks only once they are acknowledged as a whole, because ngtcp2 may read them again to
  // retransmit. With chunks_base 0, chunks of 100 and 50 bytes and an acknowledgement up to 120,
  // the first goes and chunks_base becomes 100; the second ends at 150 and stays.
  static int acked_stream_data_offset(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t size,
                                      void* user_data, void*) {
    StreamState* s = of(user_data)->stream(id);
    if (s == nullptr) return 0;
    while (!s->chunks.empty() && s->chunks_base + s->chunks.front().size() <= offset + size) {
      s->chunks_base += s->chunks.front().size();
      s->chunks.pop_front();
    }
    return 0;
  }

  // Only marks the stream: readers look at unread bytes before they look at `reset`, so what had
  // arrived can still be taken while the entry exists.
  static int stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t, void* user_data, void*) {
    Connection* c = of(user_data);
    if (StreamState* s = c->stream(id)) s->reset = true;
    c->wake();
    return 0;
  }

  static int stream_close(ngtcp2_conn* conn, std::uint32_t, std::int64_t id, std::uint64_t, void* user_data, void*) {
    Connection* c = of(user_data);
    if (StreamState* s = c->stream(id)) {
      s->quic_closed = true;
      // A stream that closes without the peer's end mark was cut short, and a reader must not take
      // it for complete.
      if (!s->fin_received) s->reset = true;
      s->write_closed = true;
    }
    // A stream the peer opened makes room for the next one.
    const bool peer_opened = (id & 1) == (c->server_ ? 0 : 1);
    if (peer_opened) c->impl_->lib->ngtcp2_conn_extend_max_streams_bidi(conn, 1);
    // May erase the entry, so the pointer from above must not be used after this.
    c->forget_if_done(id);
    c->wake();
    return 0;
  }

  // The peer allows more streams: an open_stream() that was told it is blocked tries again.
  static int extend_max_streams(ngtcp2_conn*, std::uint64_t, void* user_data) {
    of(user_data)->wake();
    return 0;
  }

  // GnuTLS asks after the peer's certificate and its proof of the key.
  static int verify(gnutls_session_t session) {
    // GnuTLS passes nothing but the session, so the connection is reached through the reference
    // that start_tls() stored as the session's pointer.
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(Connection::Impl::session_ptr(session));
    Connection* c = of(ref->user_data);
    const Libs& lib = *c->impl_->lib;
    unsigned int count = 0;
    const gnutls_datum_t* certs = lib.gnutls_certificate_get_peers(session, &count);
    if (certs == nullptr || count == 0) {
      // The text goes into failure_ before the handshake is refused with -1, so that fail()
      // reports it instead of ngtcp2's general message for a TLS error.
      c->failure_ = "the peer showed no certificate";
      return -1;
    }
    Result<std::string> id =
        certificate_id(std::string_view(reinterpret_cast<const char*>(certs[0].data), certs[0].size));
    if (!id) {
      c->failure_ = id.error().text();
      return -1;
    }
    // Only the dialing side has a key to expect. The accepting side takes whichever key the
    // certificate carries and records it in remote_key_. The comparison is exact, so wanted_key_
    // must be written the way certificate_id() writes keys.
    if (!c->server_ && *id != c->wanted_key_) {
      c->failure_ = "the machine answered with the key " + *id + ", not " + c->wanted_key_;
      return -1;
    }
    c->remote_key_ = std::move(*id);
    return 0;
  }

  static void* session_ptr(gnutls_session_t session);
  // The library table for verify(), which needs a library call to find its connection and so
  // cannot get the table from there. start_tls() sets it before a handshake can begin.
  static const Libs* loaded;

  // The packet protection and handshake callbacks are the ready-made ones of ngtcp2's crypto
  // helper; the rest are the functions above. Exactly one of the two "initial" callbacks is set,
  // depending on the role.
  ngtcp2_callbacks callbacks(bool server) const {
    ngtcp2_callbacks cb{};
    if (server) cb.recv_client_initial = lib->ngtcp2_crypto_recv_client_initial_cb;
    else cb.client_initial = lib->ngtcp2_crypto_client_initial_cb;
    cb.recv_crypto_data = lib->ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = lib->ngtcp2_crypto_encrypt_cb;
    cb.decrypt = lib->ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = lib->ngtcp2_crypto_hp_mask_cb;
    cb.recv_retry = lib->ngtcp2_crypto_recv_retry_cb;
    cb.update_key = lib->ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = lib->ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = lib->ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = lib->ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = lib->ngtcp2_crypto_version_negotiation_cb;
    cb.rand = rand;
    cb.get_new_connection_id = new_connection_id;
    cb.handshake_completed = handshake_completed;
    cb.stream_open = stream_open;
    cb.recv_stream_data = recv_stream_data;
    cb.acked_stream_data_offset = acked_stream_data_offset;
    cb.stream_reset = stream_reset;
    cb.stream_close = stream_close;
    cb.extend_max_local_streams_bidi = extend_max_streams;
    return cb;
  }

  void settings(ngtcp2_settings& s, ngtcp2_transport_params& p) const {
    lib->ngtcp2_settings_default_versioned(NGTCP2_SETTINGS_VERSION, &s);
    s.initial_ts = now_ns();
    s.max_tx_udp_payload_size = kLargestPayload;
    // When this runs out, run_timer() ends the connection with "the handshake timed out".
    s.handshake_timeout = 10 * NGTCP2_SECONDS;
    // A stream may have 256 KiB in flight per round trip only with a
    // 256 KiB window: on a loaded machine, whose round trips stretch to
    // several milliseconds, that throttled an upload to a third. Streams
    // start at 4 MiB and grow with what the reader takes; the connection's
    // 16 MiB bounds what a slow reader can leave buffered.
    s.max_stream_window = kLargestStreamWindow;
    s.max_window = kLargestConnectionWindow;
    lib->ngtcp2_transport_params_default_versioned(NGTCP2_TRANSPORT_PARAMS_VERSION, &p);
    // Streams open at once, not in total: stream_close grants the peer one more for each of its
    // streams that ends.
    p.initial_max_streams_bidi = kStreamsAtOnce;
    p.initial_max_stream_data_bidi_local = kStreamWindow;
    p.initial_max_stream_data_bidi_remote = kStreamWindow;
    p.initial_max_data = kConnectionWindow;
    // The keep-alive of 10 seconds, set where the ngtcp2 connection is created, stays well below
    // this, so a quiet connection with a living peer does not run into it.
    p.max_idle_timeout = 30 * NGTCP2_SECONDS;
    p.disable_active_migration = 1;
  }
};

const Libs* Connection::Impl::loaded = nullptr;

void* Connection::Impl::session_ptr(gnutls_session_t session) { return loaded->gnutls_session_get_ptr(session); }

// `changed_` never expires by itself; it serves as a condition variable that wake() signals by
// cancelling it. The ports 1 and 2 only tell the two made-up addresses apart, as no socket uses
// them.
Connection::Connection(asio::io_context& io, std::shared_ptr<Datagrams> path)
    : strand_(asio::make_strand(io)),
      timer_(strand_),
      changed_(strand_, std::chrono::steady_clock::time_point::max()),
      path_(std::move(path)),
      impl_(std::make_unique<Impl>()) {
  impl_->local.sin6_family = AF_INET6;
  impl_->local.sin6_port = htons(1);
  impl_->remote.sin6_family = AF_INET6;
  impl_->remote.sin6_port = htons(2);
  impl_->ref.get_conn = Impl::get_conn;
  impl_->ref.user_data = this;
}

// Defined here because destroying the unique_ptr needs the complete Impl.
Connection::~Connection() = default;

// Builds the credentials from the machine's key and then the session from the credentials. After
// an error, what was already stored in the Impl is left there for its destructor, while the
// certificate and the private key are freed here until the credentials have taken them. alpns_
// must be filled before the call.
Result<void> Connection::start_tls(const MachineKey& key, bool server) {
  Result<const Libs*> loaded = detail::libs();
  if (!loaded) return std::move(loaded).error();
  const Libs& lib = **loaded;
  impl_->lib = &lib;
  Impl::loaded = &lib;
  server_ = server;
  // GnuTLS reports errors as negative numbers; zero and positive results count as success.
  auto tls = [&](int rc) -> Result<void> {
    if (rc < 0) return Error(lib.strerror(rc)).context("could not set up TLS");
    return {};
  };
  Result<std::string> der = make_certificate(key);
  if (!der) return std::move(der).error();
  Result<std::array<std::uint8_t, 32>> pub = public_key(key);
  if (!pub) return std::move(pub).error();
  if (auto r = tls(lib.gnutls_certificate_allocate_credentials(&impl_->credentials)); !r) return r;
  Result<gnutls_privkey_t> priv = detail::import_machine_key(lib, key.secret, *pub);
  if (!priv) return std::move(priv).error().context("could not set up TLS");
  gnutls_pcert_st pcert{};
  // Points into `der`, which therefore has to stay alive through the import.
  const gnutls_datum_t cert{reinterpret_cast<unsigned char*>(der->data()), static_cast<unsigned int>(der->size())};
  if (int rc = lib.gnutls_pcert_import_x509_raw(&pcert, &cert, GNUTLS_X509_FMT_DER, 0); rc < 0) {
    lib.privkey_deinit(*priv);
    return tls(rc);
  }
  // The credentials own the certificate and the key from here on.
  if (int rc = lib.gnutls_certificate_set_key(impl_->credentials, nullptr, 0, &pcert, 1, *priv); rc < 0) {
    lib.gnutls_pcert_deinit(&pcert);
    lib.privkey_deinit(*priv);
    return tls(rc);
  }
  // QUIC leaves out TLS 1.3's EndOfEarlyData message, and this flag tells GnuTLS so.
  const unsigned int flags = (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA;
  if (auto r = tls(lib.gnutls_init(&impl_->session, flags)); !r) return r;
  gnutls_session_t s = impl_->session;
  if (auto r = tls(lib.gnutls_priority_set_direct(s, kPriority, nullptr)); !r) return r;
  const int configured = server ? lib.ngtcp2_crypto_gnutls_configure_server_session(s)
                                : lib.ngtcp2_crypto_gnutls_configure_client_session(s);
  if (configured != 0) return Error("could not set up TLS for QUIC");
  // Both ngtcp2's crypto helper and verify() expect exactly this type behind the session pointer;
  // storing anything else would break their casts.
  lib.gnutls_session_set_ptr(s, &impl_->ref);
  if (auto r = tls(lib.gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, impl_->credentials)); !r) return r;
  // A TLS server does not ask for a certificate by default. Without this the accepting side could
  // not learn the dialer's key.
  if (server) lib.gnutls_certificate_server_set_request(s, GNUTLS_CERT_REQUIRE);
  lib.gnutls_session_set_verify_function(s, Impl::verify);
  std::vector<gnutls_datum_t> protocols;
  for (const std::string& alpn : alpns_) {
    protocols.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                         static_cast<unsigned int>(alpn.size())});
  }
  // With GNUTLS_ALPN_MANDATORY the handshake fails if the two sides share no protocol; an empty
  // list leaves the negotiation out altogether.
  if (!protocols.empty()) {
    if (auto r = tls(lib.gnutls_alpn_set_protocols(s, protocols.data(), static_cast<unsigned>(protocols.size()),
                                                   GNUTLS_ALPN_MANDATORY));
        !r) {
      return r;
    }
  }
  return {};
}

// Returns as soon as the connection is set up, before a packet has gone out; the outcome of the
// handshake comes from established(). TLS has to be ready first, because the ngtcp2 connection is
// given the session.
Result<std::shared_ptr<Connection>> Connection::dial(asio::io_context& io, const MachineKey& key,
                                                     std::string_view remote_key, std::string_view alpn,
                                                     std::shared_ptr<Datagrams> path) {
  std::shared_ptr<Connection> c(new Connection(io, std::move(path)));
  c->wanted_key_ = std::string(remote_key);
  c->alpns_ = {std::string(alpn)};
  if (Result<void> r = c->start_tls(key, false); !r) return std::move(r).error();
  const Libs& lib = *c->impl_->lib;
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  c->impl_->settings(settings, params);
  const ngtcp2_callbacks cb = c->impl_->callbacks(false);
  // The first destination id is invented by the client, and QUIC asks for at least 8 unpredictable
  // bytes there; 18 meets that.
  const ngtcp2_cid dcid = random_cid(18), scid = random_cid(16);
  const ngtcp2_path p = c->impl_->path();
  int rc = lib.ngtcp2_conn_client_new_versioned(&c->impl_->conn, &dcid, &scid, &p, NGTCP2_PROTO_VER_V1,
                                                NGTCP2_CALLBACKS_VERSION, &cb, NGTCP2_SETTINGS_VERSION, &settings,
                                                NGTCP2_TRANSPORT_PARAMS_VERSION, &params, nullptr, c.get());
  if (rc != 0) return Error(lib.ngtcp2_strerror(rc)).context("could not start the connection");
  lib.ngtcp2_conn_set_tls_native_handle(c->impl_->conn, c->impl_->session);
  lib.ngtcp2_conn_set_keep_alive_timeout(c->impl_->conn, 10 * NGTCP2_SECONDS);
  // The timer coroutine holds a shared_ptr, so the connection lives until it is closed, even if
  // the caller lets go of it.
  asio::co_spawn(c->strand_, c->run_timer(), asio::detached);
  // Writes the client's first handshake packet, posted so that it runs on the strand.
  asio::post(c->strand_, [c] { c->flush(); });
  return c;
}

// Prepares TLS only. The ngtcp2 connection is made by on_datagram() from the peer's first packet,
// and until then no deadline is running, so the wait ends only with a datagram, close() or
// lose_path().
Result<std::shared_ptr<Connection>> Connection::accept(asio::io_context& io, const MachineKey& key,
                                                       std::vector<std::string> alpns,
                                                       std::shared_ptr<Datagrams> path) {
  std::shared_ptr<Connection> c(new Connection(io, std::move(path)));
  c->alpns_ = std::move(alpns);
  if (Result<void> r = c->start_tls(key, true); !r) return std::move(r).error();
  asio::co_spawn(c->strand_, c->run_timer(), asio::detached);
  return c;
}

void Connection::receive(std::span<const std::uint8_t> datagram) {
  bool first = false;
  {
    std::lock_guard lock(inbox_mutex_);
    // What a reader far behind cannot take is dropped, as a full socket
    // buffer would; the sender's loss recovery sends it again.
    if (inbox_.size() >= kMostWaiting) return;
    // Only the datagram that finds the inbox empty posts a drain. Later ones rely on that drain,
    // which takes everything under the same lock, so none is left behind.
    first = inbox_.empty();
    std::vector<std::uint8_t> buffer;
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    }
    buffer.assign(datagram.begin(), datagram.end());
    inbox_.push_back(std::move(buffer));
  }
  if (first) asio::post(strand_, [self = shared_from_this()] { self->drain_inbox(); });
}

// Takes the buffers by moving them and gives back spare ones in their place, at most as many as
// came: ten datagrams with three spares return a list of three. Those buffers still have their old
// size and bytes, so the caller must set both before using them.
void Connection::receive_batch(DatagramList& datagrams) {
  if (datagrams.empty()) return;
  bool first = false;
  {
    std::lock_guard lock(inbox_mutex_);
    first = inbox_.empty();
    const std::size_t given = datagrams.size();
    for (std::vector<std::uint8_t>& datagram : datagrams) {
      // Beyond what a reader far behind can take: dropped, as a full
      // socket buffer would.
      if (inbox_.size() >= kMostWaiting) break;
      inbox_.push_back(std::move(datagram));
    }
    datagrams.clear();
    while (datagrams.size() < given && !spare_.empty()) {
      datagrams.push_back(std::move(spare_.back()));
      spare_.pop_back();
    }
  }
  if (first) asio::post(strand_, [self = shared_from_this()] { self->drain_inbox(); });
}

void Connection::drain_inbox() {
  std::vector<std::vector<std::uint8_t>> batch;
  {
    std::lock_guard lock(inbox_mutex_);
    // Swapping keeps the lock short while packets are decoded, and it leaves the inbox empty, so
    // the next arrival posts a new drain.
    batch.swap(inbox_);
  }
  // One flush for the whole batch: the acknowledgements and the data they
  // let through go out together.
  bool read = false;
  for (const std::vector<std::uint8_t>& datagram : batch) {
    // A datagram that is refused does not stop the batch unless the connection has closed. After a
    // close the loop ends at the first datagram, so a batch draws at most one repeated close
    // packet.
    if (on_datagram(datagram)) read = true;
    else if (close_) break;
  }
  if (read) flush();
  std::lock_guard lock(inbox_mutex_);
  for (std::vector<std::uint8_t>& buffer : batch) {
    // With 10 spares and a batch of 300, 246 buffers are kept and the others are freed with the
    // batch.
    if (spare_.size() >= kMostSpare) break;
    spare_.push_back(std::move(buffer));
  }
}

// Feeds one datagram to ngtcp2 and tells whether it was read; flushing is left to the caller. On
// false the connection may have closed or may just have ignored the datagram.
bool Connection::on_datagram(std::span<const std::uint8_t> datagram) {
  const Libs& lib = *impl_->lib;
  if (close_) {
    // Our close may have been lost: a peer still talking gets it again.
    if (!close_packet_.empty()) path_->send(close_packet_);
    return false;
  }
  const ngtcp2_path p = impl_->path();
  if (impl_->conn == nullptr) {
    ngtcp2_pkt_hd hd{};
    // Only a packet that can begin a connection is accepted. Anything else is ignored, and a later
    // datagram may still begin one.
    if (lib.ngtcp2_accept(&hd, datagram.data(), datagram.size()) != 0) return false;
    ngtcp2_settings settings;
    ngtcp2_transport_params params;
    impl_->settings(settings, params);
    // The server has to echo the id the client first chose; the client compares it and gives up
    // the handshake if it differs.
    params.original_dcid = hd.dcid;
    const ngtcp2_callbacks cb = impl_->callbacks(true);
    const ngtcp2_cid scid = random_cid(16);
    int rc = lib.ngtcp2_conn_server_new_versioned(&impl_->conn, &hd.scid, &scid, &p, hd.version,
                                                  NGTCP2_CALLBACKS_VERSION, &cb, NGTCP2_SETTINGS_VERSION, &settings,
                                                  NGTCP2_TRANSPORT_PARAMS_VERSION, &params, nullptr, this);
    if (rc != 0) {
      // Keeps the next datagram on the path that creates a connection, and the destructor from
      // deleting one that was never made.
      impl_->conn = nullptr;
      return false;
    }
    lib.ngtcp2_conn_set_tls_native_handle(impl_->conn, impl_->session);
    lib.ngtcp2_conn_set_keep_alive_timeout(impl_->conn, 10 * NGTCP2_SECONDS);
  }
  // The packet that created the connection is read here as well, since it carries the start of the
  // handshake.
  ngtcp2_pkt_info info{};
  const int rc = lib.ngtcp2_conn_read_pkt_versioned(impl_->conn, &p, NGTCP2_PKT_INFO_VERSION, &info, datagram.data(),
                                                    datagram.size(), now_ns());
  // The peer has closed the connection. Its code and reason are kept for the waiters, and no close
  // is sent in return.
  if (rc == NGTCP2_ERR_DRAINING) {
    ngtcp2_connection_close_error error{};
    lib.ngtcp2_conn_get_connection_close_error(impl_->conn, &error);
    CloseInfo info;
    info.application = error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
    info.code = error.error_code;
    info.reason.assign(reinterpret_cast<const char*>(error.reason), error.reasonlen);
    if (!info.application && info.reason.empty()) {
      info.reason = "the peer ended the connection with error " + std::to_string(error.error_code);
    }
    finish_closing(std::move(info));
    return false;
  }
  if (rc == NGTCP2_ERR_DROP_CONN) {
    finish_closing({false, 0, "the connection was dropped"});
    return false;
  }
  if (rc != 0) {
    fail(rc);
    return false;
  }
  return true;
}

// Takes up to `most` bytes across arrivals. With "abcd" and "ef" waiting, take(3) gives "abc" and
// sets inbox_taken to 3; the next take(3) gives "def". inbox_bytes drops only when a whole arrival
// is used up, so after the first call it still says 6.
std::string Connection::StreamState::take(std::size_t most) {
  std::string out;
  // One arrival that is all there is goes without a copy.
  if (inbox_taken == 0 && inbox.size() == 1 && inbox.front().size() <= most) {
    out = std::move(inbox.front());
    inbox.clear();
    inbox_bytes = 0;
    return out;
  }
  out.reserve(std::min(most, unread()));
  while (out.size() < most && !inbox.empty()) {
    std::string& front = inbox.front();
    const std::size_t n = std::min(most - out.size(), front.size() - inbox_taken);
    out.append(front, inbox_taken, n);
    inbox_taken += n;
    if (inbox_taken == front.size()) {
      inbox_bytes -= front.size();
      inbox.pop_front();
      inbox_taken = 0;
    }
  }
  return out;
}

void Connection::StreamState::drop_unread() {
  inbox.clear();
  inbox_taken = 0;
  inbox_bytes = 0;
}

// The pointer is good only until the entry is erased, which a callback, flush() or a close can do.
// Look the stream up again after each of these and after every co_await.
Connection::StreamState* Connection::stream(std::int64_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : &it->second;
}

// An entry needs both sides to be finished: ngtcp2 has closed the stream, and the reader has
// reached the end or the stream was reset. Otherwise bytes not yet read would be lost.
void Connection::forget_if_done(std::int64_t id) {
  StreamState* s = stream(id);
  if (s != nullptr && s->quic_closed && (s->read_done || s->reset)) streams_.erase(id);
}

// Each pass offers ngtcp2 the first stream with something to send, or id -1 when there is none,
// which still lets acknowledgements and handshake data out. The loop ends when ngtcp2 has no
// further packet to give.
void Connection::flush() {
  if (impl_->conn == nullptr || close_) return;
  const Libs& lib = *impl_->lib;
  // Streams that can take no more during this call. The set starts empty each time, so the next
  // flush tries them again.
  std::set<std::int64_t> blocked;
  const ngtcp2_tstamp ts = now_ns();
  for (;;) {
    StreamState* s = nullptr;
    std::int64_t id = -1;
    for (auto& [sid, st] : streams_) {
      // `queued` counts the bytes ever written to the stream and `handed` those ngtcp2 has taken.
      // A wanted end mark is pending even when no bytes are left.
      const bool pending = st.handed < st.queued || (st.fin_wanted && !st.fin_sent);
      if (pending && !st.write_closed && !blocked.contains(sid)) {
        s = &st;
        id = sid;
        break;
      }
    }
    std::array<ngtcp2_vec, 16> vecs{};
    std::size_t count = 0;
    std::uint64_t upto = 0;
    if (s != nullptr) {
      // Gathers the part not yet handed over. With chunks_base 100, chunks of 50 and 40 bytes and
      // `handed` 120, the first chunk gives its last 30 bytes, the second all 40, and `upto`
      // becomes 190. Chunks before `handed` are passed over; they only wait to be acknowledged.
      std::uint64_t offset = s->chunks_base;
      upto = s->handed;
      for (std::string& chunk : s->chunks) {
        const std::uint64_t end = offset + chunk.size();
        if (end > s->handed && count < vecs.size()) {
          const std::size_t skip = s->handed > offset ? s->handed - offset : 0;
          vecs[count++] = {reinterpret_cast<std::uint8_t*>(chunk.data()) + skip, chunk.size() - skip};
          upto = end;
        }
        offset = end;
      }
    }
    // Lets ngtcp2 keep a packet open so that several streams can share it. It then answers
    // NGTCP2_ERR_WRITE_MORE, and the next call must go on in the same buffer.
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    // The end mark may go only with the last queued byte. If more than 16 chunks are waiting,
    // `upto` falls short of `queued` and the mark waits for a later pass.
    if (s != nullptr && s->fin_wanted && upto == s->queued) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    ngtcp2_ssize taken = -1;
    ngtcp2_pkt_info info{};
    ngtcp2_path p = impl_->path();
    // This cannot move a packet that is still open: while one is, no size is added, and the batch
    // was already emptied before that packet began.
    if (impl_->batch_sizes.size() == kMostBatched) send_batch();
    std::uint8_t* out = impl_->batch.data() + impl_->batch_used;
    const ngtcp2_ssize n = lib.ngtcp2_conn_writev_stream_versioned(impl_->conn, &p, NGTCP2_PKT_INFO_VERSION, &info,
                                                                   out, kLargestPayload, &taken, flags, id,
                                                                   vecs.data(), count, ts);
    // -1 means that no stream data went in. Zero is a success too: an end mark without bytes is
    // taken that way.
    if (s != nullptr && taken >= 0) {
      s->handed += static_cast<std::uint64_t>(taken);
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->handed == s->queued) s->fin_sent = true;
      wake();
    }
    if (n == NGTCP2_ERR_WRITE_MORE) continue;
    if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
      blocked.insert(id);
      continue;
    }
    // The packets already finished go out before the close packet that fail() sends.
    if (n < 0) {
      send_batch();
      fail(static_cast<int>(n));
      return;
    }
    if (n == 0) break;
    impl_->batch_used += static_cast<std::size_t>(n);
    impl_->batch_sizes.push_back(static_cast<std::uint16_t>(n));
  }
  send_batch();
  rearm();
}

// The buffer is reused as soon as this returns, so the path must not hold on to the span.
void Connection::send_batch() {
  if (impl_->batch_sizes.empty()) return;
  path_->send_batch(std::span<const std::uint8_t>(impl_->batch.data(), impl_->batch_used), impl_->batch_sizes);
  impl_->batch_sizes.clear();
  impl_->batch_used = 0;
}

// Setting the deadline cancels the wait in run_timer(), which then waits anew for the new time.
void Connection::rearm() {
  if (impl_->conn == nullptr || close_) return;
  timer_.expires_at(to_time(impl_->lib->ngtcp2_conn_get_expiry(impl_->conn)));
}

asio::awaitable<void> Connection::run_timer() {
  std::shared_ptr<Connection> self = shared_from_this();
  timer_.expires_at(std::chrono::steady_clock::time_point::max());
  while (!close_) {
    boost::system::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (close_) break;
    // Woken by rearm() and not by the deadline, or not yet connected: wait again.
    if (impl_->conn == nullptr || std::chrono::steady_clock::now() < timer_.expiry()) continue;
    const int rc = impl_->lib->ngtcp2_conn_handle_expiry(impl_->conn, now_ns());
    if (rc == NGTCP2_ERR_IDLE_CLOSE || rc == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
      finish_closing({false, 0, rc == NGTCP2_ERR_IDLE_CLOSE ? "the peer went silent" : "the handshake timed out"});
      break;
    }
    if (rc != 0) {
      fail(rc);
      break;
    }
    // Sends what the expiry called for and sets the next deadline. Without that the old one,
    // already past, would make this loop spin.
    flush();
  }
}

void Connection::send_close(const ngtcp2_connection_close_error& error) {
  ngtcp2_pkt_info info{};
  ngtcp2_path p = impl_->path();
  const ngtcp2_ssize n = impl_->lib->ngtcp2_conn_write_connection_close_versioned(
      impl_->conn, &p, NGTCP2_PKT_INFO_VERSION, &info, impl_->buffer.data(), impl_->buffer.size(), &error, now_ns());
  if (n <= 0) return;
  // Kept to answer a peer that missed it.
  close_packet_.assign(impl_->buffer.begin(), impl_->buffer.begin() + n);
  path_->send(close_packet_);
}

// Ends the connection over a local error and tells the peer. A TLS failure goes out as its alert,
// others as the matching transport error. Locally, a text left by verify() wins over ngtcp2's.
// There must be an ngtcp2 connection.
void Connection::fail(int liberr) {
  const Libs& lib = *impl_->lib;
  ngtcp2_connection_close_error error{};
  if (liberr == NGTCP2_ERR_CRYPTO) {
    lib.ngtcp2_connection_close_error_set_transport_error_tls_alert(
        &error, lib.ngtcp2_conn_get_tls_alert(impl_->conn), nullptr, 0);
  } else {
    lib.ngtcp2_connection_close_error_set_transport_error_liberr(&error, liberr, nullptr, 0);
  }
  send_close(error);
  finish_closing({false, error.error_code, failure_ ? *failure_ : std::string(lib.ngtcp2_strerror(liberr))});
}

// If no peer has arrived yet there is nobody to tell, and only the local state changes.
void Connection::close(std::uint64_t code, std::string_view reason) {
  if (close_) return;
  if (impl_->conn != nullptr) {
    const Libs& lib = *impl_->lib;
    ngtcp2_connection_close_error error{};
    lib.ngtcp2_connection_close_error_set_application_error(
        &error, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
    send_close(error);
  }
  finish_closing({true, code, std::string(reason)});
}

// Posts to the strand, so it may be called from elsewhere. No close packet is sent, since there is
// no path left to carry it.
void Connection::lose_path(std::string reason) {
  asio::post(strand_, [self = shared_from_this(), reason = std::move(reason)]() mutable {
    self->finish_closing({false, 0, std::move(reason)});
  });
}

// Every ending comes through here, and later ones change nothing. close_ is set before the timer
// and the waiters are woken, because they look at it to stop. Clearing the streams makes every
// StreamState pointer invalid.
void Connection::finish_closing(CloseInfo info) {
  if (close_) return;
  // Before the handshake is done this is also the answer of established(). It has to be copied
  // before `info` is moved away.
  if (!handshake_done_ && !failure_) failure_ = info.reason;
  close_ = std::move(info);
  ended_.store(true);
  streams_.clear();
  incoming_.clear();
  timer_.cancel();
  wake();
}

void Connection::wake() { changed_.cancel(); }

// A wake is not remembered and does not say what changed. Callers check their condition in a loop
// and wait without suspending in between, so on the strand no wake can slip past them.
asio::awaitable<void> Connection::wait_change() {
  boost::system::error_code ec;
  co_await changed_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// A finished handshake counts even if the connection has closed since; the next operation reports
// that close.
asio::awaitable<Result<void>> Connection::established() {
  for (;;) {
    if (handshake_done_) co_return Result<void>{};
    if (close_ || failure_) co_return Error(failure_ ? *failure_ : close_->reason);
    co_await wait_change();
  }
}

asio::awaitable<void> Connection::wait_closed() {
  while (!close_) co_await wait_change();
}

namespace {

Error ended(const std::optional<CloseInfo>& close) {
  return Error("the connection ended: " + (close ? close->reason : std::string("closed")));
}

}  // namespace

// Waits for the handshake and then, if the peer's stream limit is reached, for extend_max_streams.
// Opening sends nothing: the peer hears of the stream with the first write or end mark.
asio::awaitable<Result<Stream>> Connection::open_stream() {
  for (;;) {
    if (close_) co_return ended(close_);
    if (handshake_done_) {
      std::int64_t id = -1;
      const int rc = impl_->lib->ngtcp2_conn_open_bidi_stream(impl_->conn, &id, nullptr);
      if (rc == 0) {
        streams_[id];
        co_return Stream(shared_from_this(), id);
      }
      if (rc != NGTCP2_ERR_STREAM_ID_BLOCKED) co_return Error(impl_->lib->ngtcp2_strerror(rc));
    }
    co_await wait_change();
  }
}

// The stream may already have been reset and forgotten by the time it is handed out; its
// operations then return errors.
asio::awaitable<Result<Stream>> Connection::accept_stream() {
  for (;;) {
    if (!incoming_.empty()) {
      const std::int64_t id = incoming_.front();
      incoming_.pop_front();
      co_return Stream(shared_from_this(), id);
    }
    if (close_) co_return ended(close_);
    co_await wait_change();
  }
}

// Returns when ngtcp2 has taken all the bytes, which does not mean that the peer has them. Flow
// control and congestion thus slow the writer down.
asio::awaitable<Result<void>> Stream::write_all(std::string bytes) {
  Connection& c = *connection_;
  Connection::StreamState* s = c.stream(id_);
  if (c.close_) co_return ended(c.close_);
  if (s == nullptr || s->write_closed || s->fin_wanted) co_return Error("the stream is closed for writing");
  if (bytes.empty()) co_return Result<void>{};
  s->queued += bytes.size();
  // The position this write has to reach: with 100 bytes queued before and 50 now, it waits until
  // `handed` is at least 150.
  const std::uint64_t end = s->queued;
  s->chunks.push_back(std::move(bytes));
  c.flush();
  for (;;) {
    if (c.close_) co_return ended(c.close_);
    s = c.stream(id_);
    if (s == nullptr || s->reset) co_return Error("the peer reset the stream");
    if (s->handed >= end) co_return Result<void>{};
    co_await c.wait_change();
  }
}

// Sends the end mark after all queued bytes and returns once ngtcp2 has taken it. From the first
// call on, write_all() refuses more data.
asio::awaitable<Result<void>> Stream::finish() {
  Connection& c = *connection_;
  Connection::StreamState* s = c.stream(id_);
  if (c.close_) co_return ended(c.close_);
  if (s == nullptr || s->write_closed) co_return Error("the stream is closed for writing");
  s->fin_wanted = true;
  c.flush();
  for (;;) {
    if (c.close_) co_return ended(c.close_);
    s = c.stream(id_);
    if (s == nullptr || s->fin_sent) co_return Result<void>{};
    if (s->reset) co_return Error("the peer reset the stream");
    co_await c.wait_change();
  }
}

asio::awaitable<Result<std::string>> Stream::read_to_end(std::size_t limit) {
  Connection& c = *connection_;
  std::string out;
  for (;;) {
    if (c.close_) co_return ended(c.close_);
    Connection::StreamState* s = c.stream(id_);
    if (s == nullptr) co_return Error("the stream is closed");
    if (s->unread() > 0) {
      const std::size_t n = s->unread();
      // Checked before the bytes are taken: with a limit of 10 and 8 collected, 2 more are fine,
      // while 3 more end the stream in both directions and give the error.
      if (out.size() + n > limit) {
        c.impl_->lib->ngtcp2_conn_shutdown_stream(c.impl_->conn, id_, 0);
        c.flush();
        co_return Error("the stream carries more than " + std::to_string(limit) + " bytes");
      }
      out += s->take(n);
      // The window opens as the reader takes what came.
      c.impl_->lib->ngtcp2_conn_extend_max_stream_offset(c.impl_->conn, id_, n);
      // The bytes count against the connection's window as well. If only the stream's were
      // extended, all streams would stall in the end.
      c.impl_->lib->ngtcp2_conn_extend_max_offset(c.impl_->conn, n);
      c.flush();
      continue;
    }
    // Reached only when nothing is unread, so the end mark cannot hide bytes that came before it.
    if (s->fin_received) {
      s->read_done = true;
      c.forget_if_done(id_);
      co_return out;
    }
    if (s->reset) co_return Error("the peer reset the stream");
    co_await c.wait_change();
  }
}

// Gives what is there, up to `most`, and waits only if there is nothing. An empty string means the
// end, so `most` must be at least 1.
asio::awaitable<Result<std::string>> Stream::read_some(std::size_t most) {
  Connection& c = *connection_;
  for (;;) {
    if (c.close_) co_return ended(c.close_);
    Connection::StreamState* s = c.stream(id_);
    if (s == nullptr) co_return Error("the stream is closed");
    if (s->unread() > 0) {
      std::string out = s->take(most);
      c.impl_->lib->ngtcp2_conn_extend_max_stream_offset(c.impl_->conn, id_, out.size());
      c.impl_->lib->ngtcp2_conn_extend_max_offset(c.impl_->conn, out.size());
      c.flush();
      co_return out;
    }
    if (s->fin_received) {
      s->read_done = true;
      c.forget_if_done(id_);
      co_return std::string();
    }
    if (s->reset) co_return Error("the peer reset the stream");
    co_await c.wait_change();
  }
}

// An end before `size` bytes is an error, and the bytes collected so far are lost with it. A size
// of 0 returns at once without touching the stream.
asio::awaitable<Result<std::string>> Stream::read_exact(std::size_t size) {
  std::string out;
  while (out.size() < size) {
    Result<std::string> some = co_await read_some(size - out.size());
    if (!some) co_return std::move(some).error();
    if (some->empty()) co_return Error("the stream ended early");
    out += *some;
  }
  co_return out;
}

// Gives up both directions: ngtcp2 resets the sending side and asks the peer to stop its own.
// read_done is set first, so the entry can go as soon as ngtcp2 closes the stream.
void Stream::stop() {
  Connection& c = *connection_;
  Connection::StreamState* s = c.stream(id_);
  if (c.close_ || s == nullptr || c.impl_->conn == nullptr) return;
  s->read_done = true;
  s->drop_unread();
  c.impl_->lib->ngtcp2_conn_shutdown_stream(c.impl_->conn, id_, 0);
  c.flush();
  c.forget_if_done(id_);
}

}  // namespace net::quic

// net/quic/libs.h: GnuTLS, ngtcp2 and libnice, loaded on first use. The
// program does not link them (their relocations would cost every command's
// start-up, and only the network node uses them); the endpoint calls them
// through this table of the functions it uses. Only net/quic's sources
// include this header.
#pragma once

#include <array>
#include <cstdint>

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <nice/agent.h>
#include <nice/debug.h>

#include "core/result.h"

// The connection's functions, one list per library; the loader binds each.
#define VORO_NET_GNUTLS_SESSION_FUNCTIONS(X)                                                            \
  X(gnutls_init) X(gnutls_deinit) X(gnutls_priority_set_direct) X(gnutls_certificate_allocate_credentials) \
  X(gnutls_certificate_free_credentials) X(gnutls_certificate_set_key) X(gnutls_pcert_import_x509_raw)   \
  X(gnutls_pcert_deinit) X(gnutls_credentials_set) X(gnutls_certificate_server_set_request)             \
  X(gnutls_session_set_verify_function) X(gnutls_certificate_get_peers) X(gnutls_alpn_set_protocols)    \
  X(gnutls_alpn_get_selected_protocol) X(gnutls_session_set_ptr) X(gnutls_session_get_ptr)
#define VORO_NET_NGTCP2_FUNCTIONS(X)                                                                    \
  X(ngtcp2_settings_default_versioned) X(ngtcp2_transport_params_default_versioned)                     \
  X(ngtcp2_conn_client_new_versioned) X(ngtcp2_conn_server_new_versioned) X(ngtcp2_conn_del)            \
  X(ngtcp2_accept) X(ngtcp2_conn_read_pkt_versioned) X(ngtcp2_conn_writev_stream_versioned)              \
  X(ngtcp2_conn_write_connection_close_versioned) X(ngtcp2_conn_get_expiry) X(ngtcp2_conn_handle_expiry) \
  X(ngtcp2_conn_set_tls_native_handle) X(ngtcp2_conn_open_bidi_stream) X(ngtcp2_conn_shutdown_stream)   \
  X(ngtcp2_conn_extend_max_stream_offset) X(ngtcp2_conn_extend_max_offset)                               \
  X(ngtcp2_conn_extend_max_streams_bidi) X(ngtcp2_conn_get_tls_alert) X(ngtcp2_conn_set_keep_alive_timeout) \
  X(ngtcp2_conn_get_connection_close_error) X(ngtcp2_connection_close_error_set_application_error)      \
  X(ngtcp2_connection_close_error_set_transport_error_liberr)                                            \
  X(ngtcp2_connection_close_error_set_transport_error_tls_alert) X(ngtcp2_conn_get_max_tx_udp_payload_size) \
  X(ngtcp2_strerror)
#define VORO_NET_NGTCP2_CRYPTO_FUNCTIONS(X)                                                             \
  X(ngtcp2_crypto_client_initial_cb) X(ngtcp2_crypto_recv_client_initial_cb)                             \
  X(ngtcp2_crypto_recv_crypto_data_cb) X(ngtcp2_crypto_encrypt_cb) X(ngtcp2_crypto_decrypt_cb)           \
  X(ngtcp2_crypto_hp_mask_cb) X(ngtcp2_crypto_recv_retry_cb) X(ngtcp2_crypto_update_key_cb)             \
  X(ngtcp2_crypto_delete_crypto_aead_ctx_cb) X(ngtcp2_crypto_delete_crypto_cipher_ctx_cb)               \
  X(ngtcp2_crypto_get_path_challenge_data_cb) X(ngtcp2_crypto_version_negotiation_cb)                   \
  X(ngtcp2_crypto_gnutls_configure_client_session) X(ngtcp2_crypto_gnutls_configure_server_session)

// libnice, and the GLib calls it needs (found through libnice's own
// dependencies).
#define VORO_NET_NICE_FUNCTIONS(X)                                                                      \
  X(nice_agent_new_full) X(nice_agent_close_async) X(nice_agent_add_stream) X(nice_agent_set_relay_info) X(nice_agent_add_local_address) \
  X(nice_agent_gather_candidates) X(nice_agent_attach_recv) X(nice_agent_send) X(nice_agent_send_messages_nonblocking) \
  X(nice_agent_generate_local_stream_sdp) X(nice_agent_parse_remote_stream_sdp)                         \
  X(nice_agent_set_remote_credentials) X(nice_agent_set_remote_candidates) X(nice_agent_get_selected_pair) \
  X(nice_agent_get_selected_socket) X(g_socket_get_fd)                                                  \
  X(nice_candidate_free) X(nice_address_init) X(nice_address_set_from_string) X(nice_address_copy_to_sockaddr) \
  X(g_main_context_new) X(g_main_loop_new) X(g_main_loop_run) X(g_main_context_invoke_full) X(g_object_set) \
  X(g_object_unref) X(g_signal_connect_data) X(g_signal_handlers_disconnect_matched) X(g_free) X(g_slist_free_full) \
  X(nice_debug_enable) X(g_log_set_default_handler) X(g_idle_source_new) X(g_source_set_priority)      \
  X(g_source_set_callback) X(g_source_attach) X(g_source_destroy) X(g_source_unref)

namespace net::quic::detail {

struct Libs {
  // GnuTLS
  gnutls_free_function free;  // a variable in GnuTLS: its value, read once
  decltype(&gnutls_strerror) strerror;
  decltype(&gnutls_privkey_init) privkey_init;
  decltype(&gnutls_privkey_deinit) privkey_deinit;
  decltype(&gnutls_privkey_import_ecc_raw) privkey_import_ecc_raw;
  decltype(&gnutls_pubkey_init) pubkey_init;
  decltype(&gnutls_pubkey_deinit) pubkey_deinit;
  decltype(&gnutls_pubkey_import_privkey) pubkey_import_privkey;
  decltype(&gnutls_pubkey_import_x509) pubkey_import_x509;
  decltype(&gnutls_pubkey_export_ecc_raw) pubkey_export_ecc_raw;
  decltype(&gnutls_x509_crt_init) crt_init;
  decltype(&gnutls_x509_crt_deinit) crt_deinit;
  decltype(&gnutls_x509_crt_import) crt_import;
  decltype(&gnutls_x509_crt_export2) crt_export2;
  decltype(&gnutls_x509_crt_set_version) crt_set_version;
  decltype(&gnutls_x509_crt_set_serial) crt_set_serial;
  decltype(&gnutls_x509_crt_set_activation_time) crt_set_activation_time;
  decltype(&gnutls_x509_crt_set_expiration_time) crt_set_expiration_time;
  decltype(&gnutls_x509_crt_set_dn) crt_set_dn;
  decltype(&gnutls_x509_crt_set_pubkey) crt_set_pubkey;
  decltype(&gnutls_x509_crt_privkey_sign) crt_privkey_sign;
  decltype(&gnutls_x509_crt_verify) crt_verify;
  decltype(&gnutls_check_version) check_version;
  const char* ngtcp2_version;
  // The TLS session, ngtcp2 and its GnuTLS glue, named as in their headers.
#define VORO_NET_QUIC_FUNCTION(name) decltype(&::name) name;
  VORO_NET_GNUTLS_SESSION_FUNCTIONS(VORO_NET_QUIC_FUNCTION)
  VORO_NET_NGTCP2_FUNCTIONS(VORO_NET_QUIC_FUNCTION)
  VORO_NET_NGTCP2_CRYPTO_FUNCTIONS(VORO_NET_QUIC_FUNCTION)
  VORO_NET_NICE_FUNCTIONS(VORO_NET_QUIC_FUNCTION)
#undef VORO_NET_QUIC_FUNCTION
};

// The loaded libraries; loaded once, on the first call, by any thread.
// Failure: "could not load <library>: <why>".
Result<const Libs*> libs();

// The machine key as a GnuTLS private key, which the caller frees.
Result<gnutls_privkey_t> import_machine_key(const Libs& lib, const std::array<std::uint8_t, 32>& secret,
                                            const std::array<std::uint8_t, 32>& pub);

}  // namespace net::quic::detail

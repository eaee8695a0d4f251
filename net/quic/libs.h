// net/quic/libs.h: GnuTLS, ngtcp2 and libnice, loaded on first use. The
// program does not link them (their relocations would cost every command's
// start-up, and only the network node uses them); the endpoint calls them
// through this table of the functions it uses. Only net/quic's sources
// include this header.
#pragma once

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include "core/result.h"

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
  // ngtcp2 and libnice: only loaded so far.
  const char* ngtcp2_version;
};

// The loaded libraries; loaded once, on the first call, by any thread.
// Failure: "could not load <library>: <why>".
Result<const Libs*> libs();

}  // namespace net::quic::detail

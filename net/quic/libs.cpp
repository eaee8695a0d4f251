/*
 * Opens GnuTLS, ngtcp2, ngtcp2's GnuTLS glue and libnice with dlopen and fills one static table of
 * function pointers from them. The first call of libs() runs load(), and later calls get the same
 * stored result, be it the table or an error. load() takes the libraries in turn and returns at
 * the first that does not open or lacks a symbol.
 */
#include "net/quic/libs.h"

#include <dlfcn.h>
#include <ngtcp2/ngtcp2.h>

#include <mutex>
#include <string>

namespace net::quic::detail {
namespace {

// Keeps only the first absent name in `missing`, so a whole list can be bound without a check
// after each line and the error still names one symbol.
template <class Fn>
void bind(void* handle, const char* name, Fn& out, std::string& missing) {
  out = reinterpret_cast<Fn>(dlsym(handle, name));
  if (!out && missing.empty()) missing = name;
}

Result<void*> open(const char* file) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the symbols out of the global scope, so they must be looked up through this handle.
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read, so it is called once and the pointer kept.
    const char* why = dlerror();
    return Error(std::string("could not load ") + file + ": " + (why ? why : "not found"));
  }
  return handle;
}

Result<const Libs*> load() {
  // Static because callers keep a pointer to it. The library handles stay open, as the table
  // points into them.
  static Libs lib;
  Result<void*> gnutls = open("libgnutls.so.30");
  if (!gnutls) return std::move(gnutls).error();
  std::string missing;
  void* g = *gnutls;
  // gnutls_free is a variable holding the function.
  auto* free_slot = reinterpret_cast<gnutls_free_function*>(dlsym(g, "gnutls_free"));
  // Both the variable and the function pointer in it may be null, and either counts as missing.
  if (free_slot == nullptr || *free_slot == nullptr) missing = "gnutls_free";
  else lib.free = *free_slot;
  bind(g, "gnutls_strerror", lib.strerror, missing);
  bind(g, "gnutls_privkey_init", lib.privkey_init, missing);
  bind(g, "gnutls_privkey_deinit", lib.privkey_deinit, missing);
  bind(g, "gnutls_privkey_import_ecc_raw", lib.privkey_import_ecc_raw, missing);
  bind(g, "gnutls_pubkey_init", lib.pubkey_init, missing);
  bind(g, "gnutls_pubkey_deinit", lib.pubkey_deinit, missing);
  bind(g, "gnutls_pubkey_import_privkey", lib.pubkey_import_privkey, missing);
  bind(g, "gnutls_pubkey_import_x509", lib.pubkey_import_x509, missing);
  bind(g, "gnutls_pubkey_export_ecc_raw", lib.pubkey_export_ecc_raw, missing);
  bind(g, "gnutls_x509_crt_init", lib.crt_init, missing);
  bind(g, "gnutls_x509_crt_deinit", lib.crt_deinit, missing);
  bind(g, "gnutls_x509_crt_import", lib.crt_import, missing);
  bind(g, "gnutls_x509_crt_export2", lib.crt_export2, missing);
  bind(g, "gnutls_x509_crt_set_version", lib.crt_set_version, missing);
  bind(g, "gnutls_x509_crt_set_serial", lib.crt_set_serial, missing);
  bind(g, "gnutls_x509_crt_set_activation_time", lib.crt_set_activation_time, missing);
  bind(g, "gnutls_x509_crt_set_expiration_time", lib.crt_set_expiration_time, missing);
  bind(g, "gnutls_x509_crt_set_dn", lib.crt_set_dn, missing);
  bind(g, "gnutls_x509_crt_set_pubkey", lib.crt_set_pubkey, missing);
  bind(g, "gnutls_x509_crt_privkey_sign", lib.crt_privkey_sign, missing);
  bind(g, "gnutls_x509_crt_verify", lib.crt_verify, missing);
  bind(g, "gnutls_check_version", lib.check_version, missing);
// The list entry gnutls_init becomes bind(g, "gnutls_init", lib.gnutls_init, missing), so symbol
// and field share one spelling.
#define VORO_NET_BIND(name) bind(g, #name, lib.name, missing);
  VORO_NET_GNUTLS_SESSION_FUNCTIONS(VORO_NET_BIND)
#undef VORO_NET_BIND
  if (!missing.empty()) return Error("could not load libgnutls.so.30: " + missing + " is missing");

  Result<void*> ngtcp2 = open("libngtcp2.so.9");
  if (!ngtcp2) return std::move(ngtcp2).error();
  Result<void*> crypto = open("libngtcp2_crypto_gnutls.so.2");
  if (!crypto) return std::move(crypto).error();
  Result<void*> nice = open("libnice.so.10");
  if (!nice) return std::move(nice).error();
  // Looked up by hand because the table's field of this name holds the version string, not the
  // function. Asking with 0 sets no minimum version.
  auto ngtcp2_version = reinterpret_cast<decltype(&::ngtcp2_version)>(dlsym(*ngtcp2, "ngtcp2_version"));
  if (ngtcp2_version == nullptr) return Error("could not load libngtcp2.so.9: ngtcp2_version is missing");
  lib.ngtcp2_version = ngtcp2_version(0)->version_str;
// `missing` is still empty here, or the check above would have returned, so a name found in it now
// belongs to ngtcp2.
#define VORO_NET_BIND(name) bind(*ngtcp2, #name, lib.name, missing);
  VORO_NET_NGTCP2_FUNCTIONS(VORO_NET_BIND)
#undef VORO_NET_BIND
  if (!missing.empty()) return Error("could not load libngtcp2.so.9: " + missing + " is missing");
#define VORO_NET_BIND(name) bind(*crypto, #name, lib.name, missing);
  VORO_NET_NGTCP2_CRYPTO_FUNCTIONS(VORO_NET_BIND)
#undef VORO_NET_BIND
  if (!missing.empty()) return Error("could not load libngtcp2_crypto_gnutls.so.2: " + missing + " is missing");
#define VORO_NET_BIND(name) bind(*nice, #name, lib.name, missing);
  VORO_NET_NICE_FUNCTIONS(VORO_NET_BIND)
#undef VORO_NET_BIND
  if (!missing.empty()) return Error("could not load libnice.so.10: " + missing + " is missing");
  return &lib;
}

}  // namespace

Result<const Libs*> libs() {
  // Callers that arrive during the load wait for it. A failed load is kept as well and not tried
  // again; the initial error only gives `loaded` a value until then.
  static std::once_flag once;
  static Result<const Libs*> loaded = Error("the network libraries are not loaded");
  std::call_once(once, [] { loaded = load(); });
  return loaded;
}

}  // namespace net::quic::detail

#include "core/digest.h"

// The one-shot SHA256() and EVP_Digest go through OpenSSL's provider
// machinery, whose first use loads the system's configuration and fills the
// algorithm tables: about 6 M instructions, most of a short process's start
// (a plug-in host checking its module's digest). The block functions hash
// with the same code, accelerated alike, and set nothing up.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace digest {

std::string sha256(std::string_view bytes) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Update(&context, bytes.data(), bytes.size());
  SHA256_Final(out, &context);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

std::string sha256_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string digest = sha256(bytes);
  std::string out;
  out.reserve(2 * digest.size());
  for (unsigned char c : digest) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace digest

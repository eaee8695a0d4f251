/*
 * Checks that a certificate made from a machine key reads back as that key's public id, and that
 * empty, truncated or altered certificates give an error in place of an id.
 */
#include "net/quic/identity.h"

#include <openssl/rand.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/identity.h"

namespace {

net::MachineKey random_key() {
  net::MachineKey key;
  RAND_bytes(key.secret.data(), static_cast<int>(key.secret.size()));
  return key;
}

TEST(QuicIdentity, ACertificateNamesItsKeyAndNoOther) {
  const net::MachineKey a = random_key(), b = random_key();
  Result<std::string> cert_a = net::quic::make_certificate(a);
  ASSERT_TRUE(cert_a) << cert_a.error().text();
  EXPECT_EQ(*net::quic::certificate_id(*cert_a), *net::public_id(a));
  EXPECT_EQ(*net::quic::certificate_id(*net::quic::make_certificate(b)), *net::public_id(b));
}

TEST(QuicIdentity, DamagedOrForeignCertificatesGiveNoId) {
  const std::string cert = *net::quic::make_certificate(random_key());
  EXPECT_FALSE(net::quic::certificate_id(""));
  EXPECT_FALSE(net::quic::certificate_id(cert.substr(0, cert.size() / 2)));
  // A flipped bit in the signature breaks the self-signature.
  std::string tampered = cert;
  // Changing a byte this near the end leaves the structure readable, so the text expected below is
  // that of the signature check and not of a parse failure.
  tampered[tampered.size() - 3] ^= 0x01;
  Result<std::string> id = net::quic::certificate_id(tampered);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().text(), "the certificate is not signed by its own key");
}

}  // namespace

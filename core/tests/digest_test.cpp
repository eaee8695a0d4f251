/*
 * Checks the SHA-256 functions in two ways: the hex form against fixed digests, and the raw bytes
 * against what OpenSSL computes for the same input.
 */
#include "core/digest.h"

#include <openssl/evp.h>

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Digest, KnownValues) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(digest::sha256_hex(c.input), c.hex) << c.input.size();
}

// Every length around the block's padding edges, and bytes of every value,
// as the provider's digest gives them.
TEST(Digest, MatchesTheLibrarysDigestAtEveryPaddingEdge) {
  // One byte is added at the end of a round, so round n hashes n bytes, starting from the empty
  // string.
  std::string bytes;
  for (int n = 0; n <= 300; ++n) {
    unsigned char want[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    ASSERT_EQ(1, EVP_Digest(bytes.data(), bytes.size(), want, &size, EVP_sha256(), nullptr));
    EXPECT_EQ(digest::sha256(bytes), std::string(reinterpret_cast<const char*>(want), size)) << n;
    // 37 is odd, so the first 256 rounds give 256 different low bytes: 11, 48, 85 and so on.
    bytes.push_back(static_cast<char>(n * 37 + 11));
  }
}

}  // namespace

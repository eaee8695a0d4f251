// Web push messages as a phone reads them: RFC 8291's worked example byte
// for byte, and every message we make decrypted by the reference decoder
// (npm's http_ece, run by node) back to its payload.
#include "core/webpush/encrypt.h"

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/webpush_phone.h"

namespace {

// RFC 8291, Appendix A.
constexpr const char* kPhonePublic = test_support::kPhoneP256dh;
constexpr const char* kAuth = test_support::kPhoneAuth;
using test_support::phone_reads;

template <std::size_t N>
std::array<unsigned char, N> bytes_of(const char* b64url) {
  std::optional<std::string> raw = push::b64url_decode(b64url);
  std::array<unsigned char, N> out{};
  if (!raw || raw->size() != N) ADD_FAILURE() << b64url << " does not decode to " << N << " bytes";
  else std::copy(raw->begin(), raw->end(), out.begin());
  return out;
}

TEST(WebPushEncrypt, ReproducesTheRfcExampleByteForByte) {
  push::SenderKeys sender;
  sender.salt = bytes_of<16>("DGv6ra1nlYgDCS1FRnbzlw");
  sender.secret = bytes_of<32>("yfWPiYE-n46HLnH0KqZOF1fJJU3MYrct3AELtAQ-oRw");
  sender.public_key = bytes_of<65>("BP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3jl7A8");
  std::optional<std::string> message =
      push::encrypt_with("When I grow up, I want to be a watermelon", kPhonePublic, kAuth, sender);
  ASSERT_TRUE(message);
  EXPECT_EQ(
      "DGv6ra1nlYgDCS1FRnbzlwAAEABBBP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3jl7A_yl95bQ"
      "pu6cVPTpK4Mqgkf1CXztLVBSt2Ks3oZwbuwXPXLWyouBWLVWGNWQexSgSxsj_Qulcy4a-fN",
      push::b64url_encode(*message));
}

TEST(WebPushEncrypt, ThePhoneReadsEveryMessageBack) {
  struct Case {
    std::size_t size;
    std::optional<std::size_t> message;  // none: refused
  };
  const std::vector<Case> cases = {{0, 103}, {1, 104}, {41, 144}, {3993, 4096}, {3994, {}}, {4079, {}}, {4080, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("payload of " + std::to_string(c.size) + " bytes");
    std::string payload(c.size, '\0');
    for (std::size_t i = 0; i < c.size; ++i) payload[i] = static_cast<char>('a' + i % 26);
    std::optional<std::string> message = push::encrypt(payload, kPhonePublic, kAuth);
    ASSERT_EQ(c.message.has_value(), message.has_value());
    if (!message) continue;
    ASSERT_EQ(*c.message, message->size());
    EXPECT_EQ(std::string("\x00\x00\x10\x00\x41\x04", 6), message->substr(16, 6)) << "rs 4096, idlen 65, an uncompressed key";
    EXPECT_EQ(payload, phone_reads(*message));
  }
}

TEST(WebPushEncrypt, EachMessageHasItsOwnSaltKeyAndCiphertext) {
  std::set<std::string> salts, keys, records;
  for (int i = 0; i < 3; ++i) {
    std::optional<std::string> message = push::encrypt("the same payload", kPhonePublic, kAuth);
    ASSERT_TRUE(message);
    salts.insert(message->substr(0, 16));
    keys.insert(message->substr(21, 65));
    records.insert(message->substr(86));
  }
  EXPECT_EQ(3u, salts.size());
  EXPECT_EQ(3u, keys.size());
  EXPECT_EQ(3u, records.size());
}

// A phone's key is read once and kept for the next messages: each message
// still reaches only its own phone, as phones come, go and come back.
TEST(WebPushEncrypt, EachMessageGoesToItsOwnPhoneAsPhonesAlternate) {
  const std::string a = kPhonePublic, b = test_support::kOtherPhoneP256dh;
  struct Send {
    std::string p256dh;
    bool other;
  };
  // Trailing "=" spell the same key as new texts, enough to push the others out.
  const std::vector<Send> sends = {{a, false},       {b, true},  {a + "=", false}, {a + "==", false},
                                   {a + "===", false}, {a, false}, {b, true}};
  for (std::size_t i = 0; i < sends.size(); ++i) {
    const Send& s = sends[i];
    SCOPED_TRACE("message " + std::to_string(i) + " to " + s.p256dh);
    const std::string payload = "message " + std::to_string(i);
    std::optional<std::string> message =
        push::encrypt(payload, s.p256dh, s.other ? test_support::kOtherPhoneAuth : kAuth);
    ASSERT_TRUE(message);
    EXPECT_EQ(payload, phone_reads(*message, s.other));
  }
}

TEST(WebPushEncrypt, KeysThatAreNotASubscriptionsGiveNothing) {
  std::string off_curve = *push::b64url_decode(kPhonePublic);
  off_curve.back() ^= 1;
  std::string compressed = *push::b64url_decode(kPhonePublic);
  compressed = std::string(1, static_cast<char>(0x02 + (compressed.back() & 1))) + compressed.substr(1, 32);
  const std::string padded_auth = std::string(kAuth) + "==";
  struct Case {
    std::string p256dh, auth;
    bool works;
  };
  const std::vector<Case> cases = {
      {std::string(kPhonePublic) + "=", padded_auth, true},
      {push::b64url_encode(off_curve), kAuth, false},
      {push::b64url_encode(compressed), kAuth, false},
      {"", kAuth, false},
      {kPhonePublic, push::b64url_encode(std::string(15, 'x')), false},
      {kPhonePublic, push::b64url_encode(std::string(17, 'x')), false},
      {"BCVxsr7N/eNgVRqvHtD0zTZsEc6+VV+JvLexhqUzORcxaOzi6+AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4", kAuth, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p256dh + " / " + c.auth);
    EXPECT_EQ(c.works, push::encrypt("hello", c.p256dh, c.auth).has_value());
  }
}

TEST(WebPushBase64Url, DecodesOnlyTheStrictForm) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const std::vector<Case> cases = {
      {"", std::string()},
      {"YQ", std::string("a")},
      {"YQ==", std::string("a")},
      {"YQ=", std::string("a")},
      {"YWI", std::string("ab")},
      {"YWJj", std::string("abc")},
      {"-_8", std::string("\xfb\xff", 2)},
      {"+/8", {}},   // the standard alphabet
      {"YR", {}},    // bits past the last byte
      {"YWJ", {}},   // likewise
      {"Y", {}},     // one character over
      {"YW Jj", {}},
      {"YQ=a", {}},  // padding inside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.bytes, push::b64url_decode(c.text));
  }
  EXPECT_EQ("-_8", push::b64url_encode(std::string("\xfb\xff", 2)));
}

}  // namespace

// tests/support/webpush_phone.h: the tests' phone for web push: reads a
// message with the reference decoder (npm's http_ece, run by node) and the
// phone keys of RFC 8291's example.
#pragma once

#include <string>

namespace test_support {

// The example phone's subscription keys, in base64url.
inline constexpr const char* kPhoneP256dh =
    "BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4";
inline constexpr const char* kPhoneAuth = "BTBZMqHH6r4Tts7J_aSIgg";

// A second phone, for messages that must reach one phone and not another.
inline constexpr const char* kOtherPhoneP256dh =
    "BK_LfEHS9F6mccPlRzauYe2XTIQbNyFjBULOMwJCrd_BRJXam93PYZnpguqHFvzMdl1Q2zJmbG1AyJ27PofEO7A";
inline constexpr const char* kOtherPhoneAuth = "lCLD8DDYQax7bce1ibdJxw";

// The payload the phone reads out of `message`; a test failure (and "")
// when the decoder is not installed or refuses the message. `other` reads
// as the second phone.
std::string phone_reads(const std::string& message, bool other = false);

}  // namespace test_support

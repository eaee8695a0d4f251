// cli/daemon/companion/answers.h: the pieces of the answers the companion
// gives the phone itself (session.h's answer_own).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/daemon/companion/session.h"

namespace companion {

// The picture type a card file's name ending gives ("png" "image/png", "jpg"
// "image/jpeg", "gif", "webp"; exact); none for any other.
std::optional<std::string_view> picture_type(std::string_view name);

// The whole content of the plain file `path`, at most `limit` bytes; none
// for a link, anything but a regular file, a larger file or a failed read.
std::optional<std::string> read_card_file(const std::filesystem::path& path, std::size_t limit);

// The body of "companion-fleet": {"t":"machines","list":[…]} to the phone.
void send_fleet(PhoneLink& phone);

}  // namespace companion

// net/rendezvous/address.h: numeric socket addresses as "ip:port" or
// "[ipv6]:port". Nothing here looks a name up.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace net::rendezvous {

Result<sockaddr_storage> parse_address(std::string_view text);
std::string address_text(const sockaddr_storage& address);
socklen_t address_size(const sockaddr_storage& address);
std::uint16_t address_port(const sockaddr_storage& address);

}  // namespace net::rendezvous

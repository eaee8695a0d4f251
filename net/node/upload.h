// net/node/upload.h: a build of the program sent by a peer with full
// rights: its length (8 bytes big-endian), its SHA-256 (32 bytes), then the
// build. The receiving node writes it to versions/.incoming-<pid> while it
// hashes it, answers, and on a match starts it as `<file> host up` in a
// session of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>  // before Boost 1.74's awaitable.hpp, which uses std::exchange unincluded

#include <boost/asio/awaitable.hpp>

#include "core/result.h"
#include "net/quic/connection.h"

namespace net {

inline constexpr std::uint64_t kLargestUpload = std::uint64_t{1} << 28;

// {"ok":<ok>,"message":<message>}
std::string upload_answer(bool ok, std::string_view message);

// The receiving side, after the kind byte: nothing on success (the answer
// sent, the build started), else the error to log.
boost::asio::awaitable<Result<void>> receive_upload(quic::Stream& stream);

}  // namespace net

// The generated checks of the records that proto_messages_replies_test.cpp lists, compiled here once.
#include "core/proto/server_msg.h"
#include "core/tests/proto_subject.h"

VORO_SUBJECT(proto::ServerMsg);

template proto::ServerMsg proto_messages::sample_kind<proto::ServerMsg>(std::size_t, std::uint64_t);
template void proto_messages::round_trip_every_kind<proto::ServerMsg>();

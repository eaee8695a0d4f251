// The generated checks of the records that proto_messages_test.cpp lists, compiled here once.
#include "core/proto/client_msg.h"
#include "core/tests/proto_subject.h"

VORO_SUBJECT(proto::ClientMsg);

template proto::ClientMsg proto_messages::sample_kind<proto::ClientMsg>(std::size_t, std::uint64_t);
template void proto_messages::round_trip_every_kind<proto::ClientMsg>();

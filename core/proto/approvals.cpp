/*
 * Defines once the codecs that the header declares for approvals.
 */
#include "core/proto/approvals.h"

#include "core/proto/codec.h"

VORO_CODEC(proto::ApprovalStep);
VORO_CODEC(proto::ClientApproval);
VORO_CODEC(proto::JoinStep);
VORO_CODEC(proto::FleetJoinView);
VORO_CODEC(proto::PhoneView);

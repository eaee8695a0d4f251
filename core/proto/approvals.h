// core/proto/approvals.h: admitting other devices to the user's account and
// fleet, as clients see it: requests from browsers and computers that this
// machine handles (ClientApproval), this machine's own request to join the
// fleet (FleetJoinView), and the phones paired for notifications
// (PhoneView). Binary only; plain values declared with core/proto/record.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/proto/record.h"

namespace proto {

// How far this machine's handling of a request has come; in Compare both
// sides show `digits` for the user to compare.
struct ApprovalStep {
  VORO_UNIT(Waiting);
  VORO_UNIT(Elsewhere);
  VORO_UNIT(Verifying);
  struct Compare {
    std::string digits;
    VORO_RECORD(Compare) { v("digits", digits); }
  };
  VORO_VARIANTS(ApprovalStep, Waiting, Elsewhere, Verifying, Compare);
};

struct ClientApproval {
  std::string id;
  std::string name;
  std::optional<std::string> country;
  std::uint64_t created_at = 0;
  ApprovalStep step;
  std::optional<std::string> error;
  bool mac = false;  // a computer joining the fleet, not a browser

  VORO_RECORD(ClientApproval) {
    v("id", id);
    v("name", name);
    v("country", country);
    v("created_at", created_at);
    v("step", step);
    v("error", error);
    v("mac", mac);
  }
};

struct JoinStep {
  VORO_UNIT(Waiting);
  VORO_UNIT(Verifying);
  struct Compare {
    std::string digits;
    std::string approver;
    VORO_RECORD(Compare) {
      v("digits", digits);
      v("approver", approver);
    }
  };
  VORO_UNIT(Approved);
  VORO_UNIT(Denied);
  VORO_UNIT(Expired);
  VORO_VARIANTS(JoinStep, Waiting, Verifying, Compare, Approved, Denied, Expired);
};

struct FleetJoinView {
  JoinStep step;
  std::optional<std::string> error;

  VORO_RECORD(FleetJoinView) {
    v("step", step);
    v("error", error);
  }
};

struct PhoneView {
  std::string endpoint;  // the phone's push endpoint
  std::string name;
  std::uint64_t added_at = 0;

  VORO_RECORD(PhoneView) {
    v("endpoint", endpoint);
    v("name", name);
    v("added_at", added_at);
  }
};

}  // namespace proto

VORO_EXTERN_CODEC(proto::ApprovalStep);
VORO_EXTERN_CODEC(proto::ClientApproval);
VORO_EXTERN_CODEC(proto::JoinStep);
VORO_EXTERN_CODEC(proto::FleetJoinView);
VORO_EXTERN_CODEC(proto::PhoneView);

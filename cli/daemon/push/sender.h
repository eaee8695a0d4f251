// cli/daemon/push/sender.h: phone notifications by web push. The "push"
// thread waits for a queued note, 3 seconds more, takes every note queued by
// then and sends them as one notification, encrypted for each stored phone
// subscription and handed to the cloud account's push relay. Nothing goes
// while signed out, while a phone says the app is in front, or past 50
// deliveries in the last hour.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/push/queue.h"
#include "cli/daemon/runtime/state.h"

namespace push {

inline constexpr std::uint64_t kBatchWindowMs = 3'000;
inline constexpr std::size_t kDeliveriesPerHour = 50;

// The name of the note's session when the daemon still has it, else "Voro".
std::string asker_name(vorod::DaemonState* state, const PhoneNote& note);

// The notification for `batch` once its notes are chosen: title, body,
// the address it opens, its tag and whether it is urgent; none when no note
// is left (questions no longer open dropped by `is_open`).
struct Notification {
  std::string title, body, navigate, tag;
  bool urgent = false;
};
std::optional<Notification> notification_of(vorod::DaemonState* state, std::vector<PhoneNote> batch,
                                             const std::function<bool(const std::string& question)>& is_open);
// {"web_push":8030,"notification":{"title","body","navigate","lang","tag"}},
// compact, title cut to 80 and body to 240 characters.
std::string payload_of(const Notification& n);

// Sends one batch (see above); every outcome is logged or silent.
void send_batch(vorod::DaemonState* state, std::vector<PhoneNote> batch, std::uint64_t now_ms);

// The daemon's "push" thread: keeps the queue, then loops until the daemon
// ends. `now` gives the time in ms (the tests' clock).
void start(const vorod::StateHandle& daemon);

// The cloud's VAPID public key, which a phone needs to subscribe: read from
// GET /v1/config and kept per cloud address (a missing key or a failed read
// is asked again after 10 minutes); none while signed out.
std::optional<std::string> vapid_key(std::uint64_t now_ms);

// Tests: the delivery log and the key cache emptied.
void reset_sender_for_tests();

}  // namespace push

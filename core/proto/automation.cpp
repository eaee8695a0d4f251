#include "core/proto/automation.h"

#include <openssl/rand.h>

#include "core/proto/codec.h"

namespace automation {
namespace {

// The first 10 hexadecimal digits of a version-4 UUID: 40 random bits, as
// the version nibble comes after them.
std::string random_id() {
  proto::Uuid id;
  if (RAND_bytes(id.bytes.data(), static_cast<int>(id.bytes.size())) != 1) id = proto::Uuid::random();
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id.hex().substr(0, 10);
}

}  // namespace

Firing Firing::make(std::string rule, Event event, Outcome outcome, std::uint64_t at) {
  Firing f;
  f.id = random_id();
  f.at = at;
  f.rule = std::move(rule);
  f.event = std::move(event);
  f.outcome = std::move(outcome);
  return f;
}

}  // namespace automation

VORO_CODEC(automation::Action);
VORO_CODEC(automation::Rule);
VORO_CODEC(automation::Subject);
VORO_CODEC(automation::Event);
VORO_CODEC(automation::Outcome);
VORO_CODEC(automation::Firing);
VORO_CODEC(automation::RuleState);
VORO_CODEC(automation::ProjectRules);

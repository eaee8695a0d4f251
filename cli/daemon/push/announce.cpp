#include "cli/daemon/push/announce.h"

#include <nlohmann/json.hpp>

#include "cli/daemon/push/sender.h"
#include "core/times.h"

namespace push {

void announce_key(companion::PhoneLink& phone) {
  if (std::optional<std::string> key = vapid_key(times::now_ms())) {
    (void)companion::send_json(phone, nlohmann::ordered_json{{"t", "push"}, {"key", *key}});
  }
}

}  // namespace push

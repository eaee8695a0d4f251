// core/flow/events.h: what a recording keeps of the user's actions on a
// page. The recording script reports each action as a JSON message through
// a page binding; parse_event turns one message into a FlowEvent or drops
// it. The texts a page can make the recorder keep are bounded, and the
// value of a password, payment-card or one-time-code field is never read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/flow/action.h"

namespace flows {

enum class FieldKind : std::uint8_t { Plain = 0, Toggle = 1, Identity = 2, Password = 3, Sensitive = 4 };

struct FlowEvent {
  struct Open {
    std::string url;
    bool operator==(const Open&) const = default;
  };
  struct WentTo {
    std::string url;
    bool operator==(const WentTo&) const = default;
  };
  struct Click {
    flow::Target target;
    bool operator==(const Click&) const = default;
  };
  struct Fill {
    flow::Target target;
    std::optional<std::string> value;  // none for a secret field
    FieldKind kind = FieldKind::Plain;
    bool operator==(const Fill&) const = default;
  };
  struct Enter {
    flow::Target target;
    bool operator==(const Enter&) const = default;
  };
  struct Notice {
    std::string text;
    bool operator==(const Notice&) const = default;
  };
  struct Note {
    std::string text;
    bool operator==(const Note&) const = default;
  };
  std::variant<Open, WentTo, Click, Fill, Enter, Notice, Note> kind;
  bool operator==(const FlowEvent&) const = default;
};

inline constexpr std::size_t kRoleMax = 30, kNameMax = 80, kValueMax = 2000, kNoticeMax = 200, kNoteMax = 300;

// Whitespace runs made one space, the ends trimmed, cut to `max` characters
// ("…" in the last place when cut).
std::string clean_text(std::string_view text, std::size_t max);

FieldKind field_kind(std::string_view role, std::string_view type, std::string_view autocomplete);
inline bool secret_kind(FieldKind k) { return k == FieldKind::Password || k == FieldKind::Sensitive; }

std::optional<flow::Target> parse_event_target(const nlohmann::ordered_json& message);
std::optional<FlowEvent> parse_event(const nlohmann::ordered_json& message);

// What a recording keeps of an event on a site sealed while it ran (the user
// typed a password there): its shape without what the user typed or the
// page said. A field keeps no value (a toggle its state), a notice nothing;
// clicks, Enter, addresses and the user's own notes stay as they are.
std::optional<FlowEvent> sealed_shape(FlowEvent event);

}  // namespace flows

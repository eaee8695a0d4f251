/*
 * Turns account and credit values into text for display, and builds the JSON auth message that
 * carries an AI credential. The label functions and the credit formatter go through the i18n
 * layer, so their output follows the current language. The codec lines at the end cover the
 * account, auth, cloud and usage types.
 */
#include "core/proto/cloud.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/json.h"
#include "core/proto/codec.h"

namespace cloud {

std::string feature_label(catalog::Feature feature) {
  switch (feature) {
    case catalog::Feature::Dictation: return i18n::translate("Dictation");
    case catalog::Feature::Format: return i18n::translate("Dictation formatting");
    case catalog::Feature::Name: return i18n::translate("Automatic names");
    case catalog::Feature::Summary: return i18n::translate("Automatic summaries");
    case catalog::Feature::Ask: return i18n::translate("Ask the fleet");
    case catalog::Feature::Chat: return i18n::translate("Chat");
    case catalog::Feature::Live: return i18n::translate("Live voice");
    case catalog::Feature::Preflight: return i18n::translate("Questions before the queue");
    case catalog::Feature::Memory: return i18n::translate("Fleet memory");
    case catalog::Feature::Image: return i18n::translate("Images");
    case catalog::Feature::Artifact: return i18n::translate("Artifacts");
  }
  // Reached only by a value outside the cases above, which yields an empty label. With no default
  // case, compilers can warn when a new enumerator lacks one.
  return {};
}

std::string device_kind_label(auth::SessionKind kind) {
  switch (kind) {
    case auth::SessionKind::Mac: return "Mac";  // a name, the same in every language
    case auth::SessionKind::Web: return i18n::translate("Browser");
    case auth::SessionKind::Phone: return i18n::translate("Phone");
  }
  return {};
}

std::string credits_text(credits::Micros amount) {
  const double credits = static_cast<double>(amount.value) / 1000000.0;
  // Nonzero amounts under a hundredth get a bound, since rounding could show them as 0: 4000
  // micros gives "< 0.01". Exact zero falls through and prints "0".
  if (amount.value != 0 && std::fabs(credits) < 0.01)
    return amount.value > 0 ? i18n::translate("< 0.01") : i18n::translate("> \u22120.01");
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.2f", credits);
  std::string text = buffer;
  // Whole amounts lose their decimals: 2000000 becomes "2", while 1500000 stays "1.50". This must
  // precede the comma swap, because the suffix is matched with a point.
  if (text.ends_with(".00")) text.resize(text.size() - 3);
  if (i18n::current() != i18n::Lang::En) std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

std::string AiCredential::line() const {
  nlohmann::ordered_json out = {{"t", "auth"}};
  // A missing base or token also selects own mode, whatever the source, which keeps the
  // dereferences below valid.
  if (source == AiSource::Own || !base || !token) {
    out["mode"] = "own";
  } else {
    out["mode"] = "cloud";
    out["base"] = *base;
    out["token"] = token->text;
    out["client"] = "mac/1.0.0";
  }
  return json::dump(out, json::Layout::Compact);
}

}  // namespace cloud

VORO_CODEC(credits::Micros);
VORO_CODEC(auth::Secret);
VORO_CODEC(auth::Device);
VORO_CODEC(auth::Identity);
VORO_CODEC(account::Plan);
VORO_CODEC(account::Me);
VORO_CODEC(account::Caps);
VORO_CODEC(account::DayMonth);
VORO_CODEC(account::Wallet);
VORO_CODEC(cloud::CloudAccount);
VORO_CODEC(cloud::AiCredential);
VORO_CODEC(account::Machine);
VORO_CODEC(stats::UsageDay);

// cli/daemon/ai/quick.h: the quick model, the one call every daemon feature
// makes for short model work (answers between agents, questions before a
// task is queued, names, summaries). It picks the source: the cloud
// account's model proxy when signed in, else OpenRouter with the user's key,
// and the Mac's on-device model only when neither can serve and the user
// turned `local_ai` on. Texts are masked before they leave the machine.
//
// Any thread may call; a call blocks while the model works and holds no lock
// of its own across it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/daemon/ai/endpoint.h"
#include "core/result.h"

namespace ai {

// The cloud account as the quick model sees it. Until an account is
// installed nobody is signed in.
class Account {
 public:
  virtual ~Account() = default;
  virtual bool signed_in() = 0;
  // The session to use, renewed first when due; the error's text follows
  // "Voro Cloud: ".
  virtual Result<Route> refresh_session() = 0;
  // Forgets the cached access token, so that the next refresh renews it.
  virtual void drop_access_token() = 0;
  // A copy of the cached access token, never renewed; none without one.
  virtual std::optional<std::string> cached_access_token() { return std::nullopt; }
  // The cloud's base address; none when unknown.
  virtual std::optional<std::string> address() { return std::nullopt; }
};

// Replaces the process-wide account; none signs out. The listeners run
// afterwards, on the caller's thread, with no lock held.
void install_account(std::shared_ptr<Account> account);
// The installed account; none while nobody is signed in.
std::shared_ptr<Account> current_account();
// Whether an account is installed and signed in.
bool cloud_signed_in();
// Adds a function run after every install_account.
void on_account_change(std::function<void()> listener);

// Whether any source can answer at all.
bool quick_model_available();

// Whether a model away from the machine can answer: the cloud account is
// signed in or an "openrouter" key is at hand.
bool remote_model_available();

// The model's answer, trimmed, or one sentence saying why there is none.
Result<std::string> quick_complete(Feature feature, std::string_view system, std::string_view user,
                                   std::uint32_t max_tokens, std::chrono::milliseconds limit);

// One short question with the source chosen in this order: the Mac's own
// model when `local_ai` is on and it is available, as long as `accept` takes
// its answer (a refused answer is logged and the cloud is asked instead);
// then the cloud account's model or OpenRouter, whose answer is returned as it
// comes; else the error "no model in the cloud".
Result<std::string> ask_quick_model(Feature feature, std::string_view system, std::string_view user,
                                    std::uint32_t max_tokens, const std::function<bool(std::string_view)>& accept);
// The same, with the cloud's answer waited for at most `limit`.
Result<std::string> ask_quick_model(Feature feature, std::string_view system, std::string_view user,
                                    std::uint32_t max_tokens, const std::function<bool(std::string_view)>& accept,
                                    std::chrono::milliseconds limit);

// `text` with every stored secret value and then every span that looks like
// a secret masked, as it may leave the machine.
std::string mask_for_network(std::string_view text);

// The size of an on-device call in tokens: characters of both texts divided
// by 3 and rounded up, plus the token limit.
std::uint64_t local_estimate(std::string_view system, std::string_view user, std::uint32_t max_tokens);

inline constexpr std::uint64_t kLocalBudget = 4096;
inline constexpr std::chrono::milliseconds kLocalLimit{20'000};
inline constexpr std::chrono::milliseconds kCloudLimit{60'000};

}  // namespace ai

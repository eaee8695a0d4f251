// cli/daemon/image/image.h: the daemon side of the image tool. An agent's
// voro_image call generates variations through the cloud account or the
// user's OpenRouter key, shows them on a gallery card, asks the user to pick
// one and writes the pick into the project through the desktop helper. Every
// step is kept in a job file named after the generation id, so a repeated
// call (also after a restart) goes on where the last one stopped and a round
// once paid for is read back from its round file instead of asked again.
//
// The handler blocks the tool call's thread; no lock of its own is held while
// the generator, the helper or the user is waited for.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/runtime/state.h"
#include "core/image/job.h"
#include "core/image/plan.h"
#include "core/proto/show.h"
#include "core/result.h"

namespace image {

// ---- provider and cloud offers ----

enum class Provider : std::uint8_t { Cloud = 0, OpenRouter = 1 };

// Which service generates, or the sentence saying why none can.
Result<Provider> provider();
// VORO_IMAGE_QUALITY when exactly "low", "medium" or "high"; else "medium".
std::string quality();
// Recomputes the availability byte and bumps the tool generation when it
// changed from a known value.
void note_availability();
// The listing's own check: the availability byte stored without a bump;
// whether the image tool is listed.
bool listing_available();
// One reading of the cloud's model catalogue (the body of the background
// thread provider() starts).
void refresh_cloud_offers();
// The distinct feature names of a catalogue answer, sorted; the error
// follows "Unexpected answer from Voro Cloud: ".
Result<std::vector<std::string>> read_model_features(std::string_view body);
// Start-up: an account installed or removed recomputes the availability.
void start();
// Forgets the offers and the availability byte. For tests.
void reset_provider_state();

// ---- the gallery card ----

// The estimated price in US dollars of `count` pictures of `request` at
// quality `quality`.
double estimate_usd(const Request& request, std::string_view quality);
// US dollars as cloud credits: × 756 rounded up, saturated; NaN gives 0.
std::int64_t credits_of(double usd);
std::vector<show::GalleryItem> placeholder_items(std::uint32_t count);
std::vector<show::GalleryItem> gallery_items(const proto::SessionId& session, const std::vector<JobFile>& files);
// The card of `job` as it is to be stored.
show::Show gallery_show(const Job& job, bool signed_in, std::optional<std::uint64_t> picked,
                        const std::vector<std::string>& written);
// Stores the card; a failure is only logged.
void gallery_card(const Job& job, bool signed_in, std::optional<std::uint64_t> picked,
                  const std::vector<std::string>& written);
// Stores the card of a failed round, the error in place of the prompt.
void save_failed_card(const Job& job, const std::string& error);

// ---- export through the desktop helper ----

// The helper's request for `plan`.
Result<nlohmann::ordered_json> export_request(const IconPlan& plan, const std::filesystem::path& source,
                                              const std::optional<std::filesystem::path>& svg, bool cutout);
// The helper's output read: none on success, else the text for the agent.
std::optional<std::string> read_export_answer(std::string_view output);
// Writes the plan into `project`: every path is checked again, the helper
// makes the pictures, then the edits are written.
Status export_plan(const std::filesystem::path& project, const IconPlan& plan, const std::filesystem::path& source,
                   const std::optional<std::filesystem::path>& svg, bool cutout);
// "Could not write %{path}: %{error}", translated.
std::string write_failed(const std::filesystem::path& path, std::string_view error);

// ---- rounds ----

// What the generator's answer left in a round file.
struct RoundFile {
  nlohmann::ordered_json content;  // {"files":[...],"model":...,"usd"?,"credits"?}
};
// The round file's content built from an accepted answer `body`, the images
// written as `prefix`-<i>.<ext> in `out_dir`; or the write failure's text.
Result<nlohmann::ordered_json> store_round(const nlohmann::json& body, const std::filesystem::path& out_dir,
                                           std::string_view prefix, std::string_view model);
// The generator's HTTP body for a generator job.
nlohmann::ordered_json generator_body(const nlohmann::ordered_json& job);
// The refusal text of an HTTP answer.
std::string refusal_text(std::uint16_t status, std::string_view body);

// ---- jobs and the handler ----

std::filesystem::path images_dir();
std::filesystem::path job_path(std::string_view id);
void save_job(std::string_view id, const Job& job);
std::string finish_job(std::string_view id, Job& job, const std::string& text);
// The stored job of `id`; none when missing or unreadable.
std::optional<Job> load_job(std::string_view id);

// The card id of a generation id: the whole id.
std::string card_id(std::string_view id);

// The tool's result: an error, a text, or nothing (an empty error result).
struct ToolAnswer {
  std::optional<std::string> text;
  bool is_error = false;
};

// Answers one voro_image call of the agent session `caller`.
ToolAnswer handle_image_tool(vorod::DaemonState& state, vorod::ConnectionId connection, const proto::SessionId& caller,
                             const std::string& id, const nlohmann::ordered_json& arguments);

// The gateway's routing: the id check, the withdrawal and the caller check,
// then the handler; the tool result.
nlohmann::ordered_json route_image_call(vorod::DaemonState& state, vorod::ConnectionId connection,
                                        bool agent, const std::optional<proto::SessionId>& session,
                                        const nlohmann::ordered_json& arguments);

}  // namespace image

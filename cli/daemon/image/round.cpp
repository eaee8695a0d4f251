// One generation round: the generator asked once (twice after an
// unauthorized answer), its pictures and a round file kept in the session's
// shows folder, so that a finished round is read back instead of paid again.

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "cli/daemon/ai/endpoint.h"
#include "cli/daemon/ai/quick.h"
#include "cli/daemon/image/image.h"
#include "cli/daemon/image/round.h"
#include "cli/daemon/show/show.h"
#include "core/base64.h"
#include "core/i18n.h"
#include "core/image/paths.h"
#include "core/json.h"
#include "core/procs.h"
#include "core/show/store.h"
#include "core/versioned.h"

namespace image {
namespace {

using Json = nlohmann::ordered_json;

// Bounds each SVG drawing a round makes, the reference's as well as each variation's.
constexpr std::chrono::seconds kDrawLimit{40};
// How far into the decoded bytes the search for "<svg" reaches; a tag that starts later counts
// only if the media type names it.
constexpr std::size_t kSniffBytes = 256;
// A cut in bytes can split a character, so the cut text goes through lossy_utf8 before it is
// shown.
constexpr std::size_t kRefusalBytes = 300;

std::optional<std::string> read_round_text(const std::filesystem::path& path) {
  return versioned::read_bytes_or_none(path);
}

std::string render_error_text(const std::variant<show::Drawn, show::RenderError>& drawn) {
  if (const auto* e = std::get_if<show::RenderError>(&drawn)) return e->message;
  return {};
}

// The job's entries for a round's file names: an SVG gets its PNG drawing
// beside it (drawn once), which the card shows.
std::vector<JobFile> round_entries(const std::filesystem::path& folder, const std::vector<std::string>& names) {
  // Keeps the order of `names`, because job.picked is an index into this list. In an entry, first
  // is the picture to show and second the SVG it was drawn from, if there is one; write_pick
  // relies on both.
  std::vector<JobFile> out;
  for (const std::string& name : names) {
    // The length test leaves a bare ".svg" alone, which would otherwise become ".png" with no
    // stem.
    if (name.size() > 4 && name.ends_with(".svg")) {
      const std::string png = name.substr(0, name.size() - 4) + ".png";
      std::error_code ec;
      // A drawing left by an earlier run is reused when the round file is read back.
      if (!std::filesystem::is_regular_file(folder / png, ec)) {
        std::optional<std::string> text = read_round_text(folder / name);
        // The result is dropped on purpose of the entry list: an SVG that cannot be drawn does not
        // fail the round.
        if (text) (void)show::render_diagram("svg", text::lossy_utf8(*text), false, folder / png, kDrawLimit);
      }
      out.emplace_back(png, name);
    } else {
      out.emplace_back(name, std::nullopt);
    }
  }
  return out;
}

struct Refused {
  std::string text;
  bool unauthorized = false;
};

}  // namespace

// Prefers the error.message of a JSON body and falls back to the first 300 bytes of the body as
// they came.
std::string refusal_text(std::uint16_t status, std::string_view body) {
  // Parsing without exceptions: a body that is not JSON gives a discarded value, which fails
  // is_object() below and so takes the fallback.
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  std::string message;
  if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object() &&
      parsed["error"].contains("message") && parsed["error"]["message"].is_string()) {
    message = parsed["error"]["message"].get<std::string>();
  } else {
    message = text::lossy_utf8(body.substr(0, kRefusalBytes));
  }
  return i18n::translate("The image generator refused the request (%{status}): %{message}",
                         {{"status", std::to_string(status)}, {"message", message}});
}

// Copies only known keys from the job, so whatever else the job carries stays out of the request.
// Optional texts that are absent or not strings are left out, not sent as null.
Json generator_body(const Json& job) {
  Json body = Json::object();
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = job.find(key);
    if (it == job.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  body["model"] = text_of("model").value_or("");
  // The job is const here, and operator[] on a const object needs the key to exist, hence the
  // contains test.
  body["prompt"] = job.contains("prompt") ? job["prompt"] : Json(nullptr);
  auto n = job.find("n");
  // A count stored as a signed integer fails this test even when positive and is sent as 1, so the
  // job has to hold it as unsigned.
  body["n"] = n != job.end() && n->is_number_unsigned() ? *n : Json(1);
  for (const char* key : {"aspect_ratio", "quality", "background", "output_format"}) {
    if (std::optional<std::string> v = text_of(key)) body[key] = *v;
  }
  auto refs = job.find("references");
  if (refs != job.end() && refs->is_array() && !refs->empty()) body["input_references"] = *refs;
  return body;
}

// Needs body["data"] to exist, which run_round has checked. Each usable picture is written first
// and the round file last; the content returned is what that file holds.
Result<Json> store_round(const nlohmann::json& body, const std::filesystem::path& out_dir, std::string_view prefix,
                         std::string_view model) {
  Json files = Json::array();
  const nlohmann::json& data = body["data"];
  std::size_t i = 0;
  for (const nlohmann::json& item : data) {
    // Counts skipped items too, so names follow the generator's positions: if the second of three
    // cannot be decoded, the files end in -1 and -3.
    ++i;
    if (!item.is_object()) continue;
    auto b64 = item.find("b64_json");
    if (b64 == item.end() || !b64->is_string()) continue;
    Result<std::string> bytes = base64::decode(b64->get_ref<const std::string&>());
    if (!bytes) continue;
    bool svg = false;
    auto media = item.find("media_type");
    if (media != item.end() && media->is_string() && media->get_ref<const std::string&>().find("svg") != std::string::npos) {
      svg = true;
    }
    // Looks at the content when the media type is missing or does not mention svg.
    if (!svg && text::lossy_utf8(std::string_view(*bytes).substr(0, kSniffBytes)).find("<svg") != std::string::npos) {
      svg = true;
    }
    const std::string name = std::string(prefix) + "-" + std::to_string(i) + (svg ? ".svg" : ".png");
    const std::filesystem::path target = out_dir / name;
    if (Status written = versioned::write_atomic_synced(target, *bytes); !written) {
      return Error(write_failed(target, written.error().root_cause()));
    }
    // An SVG is recorded as 1024 by 1024 without being measured; a picture whose size cannot be
    // read gets 0 by 0.
    std::uint32_t width = 1024, height = 1024;
    if (!svg) {
      std::optional<show::ImageSize> size = show::image_size(*bytes);
      width = size ? size->width : 0;
      height = size ? size->height : 0;
    }
    files.push_back(Json{{"file", name}, {"width", width}, {"height", height}});
  }
  Json content{{"files", std::move(files)}, {"model", std::string(model)}};
  if (body.contains("usage") && body["usage"].is_object() && body["usage"].contains("cost") &&
      body["usage"]["cost"].is_number()) {
    const double cost = body["usage"]["cost"].get<double>();
    // JSON has no infinity or NaN, so such a cost is stored as null, which run_round then counts
    // as zero.
    content["usd"] = std::isfinite(cost) ? Json(cost) : Json(nullptr);
  }
  if (body.contains("charged") && body["charged"].is_number()) {
    const double charged = body["charged"].get<double>();
    // Rounds up to whole credits: a charge of 1200000 gives 2, a charge of 1 gives 1, and 0 stays
    // 0.
    const double credits = std::ceil(charged / 1000000.0);
    std::int64_t value = 0;
    if (std::isnan(credits)) {
      value = 0;
    } else if (credits >= 9223372036854775807.0) {
      value = std::numeric_limits<std::int64_t>::max();
    } else if (credits <= -9223372036854775808.0) {
      value = std::numeric_limits<std::int64_t>::min();
    } else {
      value = static_cast<std::int64_t>(credits);
    }
    content["credits"] = value;
  }
  // Written after every picture: its presence tells run_round that the round is complete. A stop
  // or failed write before this point leaves no round file, and the next run asks the generator
  // again.
  const std::filesystem::path round_file = out_dir / (std::string(prefix) + ".json");
  if (Status written = versioned::write_atomic_synced(round_file, json::dump(content, json::Layout::Compact)); !written) {
    return Error(write_failed(round_file, written.error().root_cause()));
  }
  return content;
}

// The job changes only after the last error return, so a failed round leaves its files and costs
// as they were.
Status run_round(const RoundContext& ctx, Job& job) {
  const std::filesystem::path folder = show::shows_dir(job.session.text());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    return Error(i18n::translate("Could not create the images folder: %{error}", {{"error", ec.message()}}));
  }
  // For show "ab12" in round 2 the prefix is "ab12-r2", giving "ab12-r2-1.png" and so on, with the
  // round file "ab12-r2.json". Each round number thus has files of its own.
  const std::string prefix = job.show + "-r" + std::to_string(job.round);
  const std::filesystem::path round_file = folder / (prefix + ".json");

  nlohmann::json content;
  bool have = false;
  if (std::optional<std::string> text = read_round_text(round_file)) {
    content = nlohmann::json::parse(*text, nullptr, false);
    // A round file that is not JSON counts as absent and the round is generated again; one that
    // parses is taken whatever it lists.
    have = !content.is_discarded();
  }
  if (!have) {
    const std::string q = quality();
    std::vector<std::filesystem::path> references;
    if (job.request.from) {
      Result<SourceImage> source = source_image(ctx.project, ctx.cwd, *job.request.from);
      if (!source) return std::move(source).error();
      if (source->kind == SourceKind::Svg) {
        std::optional<std::string> text = read_round_text(source->path);
        if (!text) {
          return Error(i18n::translate("Could not read %{path}: %{error}",
                                       {{"path", source->path.string()}, {"error", std::strerror(errno)}}));
        }
        // An SVG source goes to the generator as a PNG drawing. The round file does not list it,
        // so it never appears among the variations.
        const std::filesystem::path drawing = folder / (prefix + "-ref.png");
        auto drawn = show::render_diagram("svg", text::lossy_utf8(*text), false, drawing, kDrawLimit);
        if (std::holds_alternative<show::RenderError>(drawn)) return Error(render_error_text(drawn));
        references.push_back(drawing);
      } else {
        references.push_back(source->path);
      }
    }
    Json gen = generation_job(job.request, job.feedback, references, q, folder, prefix);
    // Has to come before generator_body, which copies aspect_ratio from the job. A vector request
    // for 3:2 is sent as 16:9 and one for 2:3 as 9:16; other ratios pass unchanged.
    if (job.request.vector) {
      std::string aspect = job.request.aspect;
      if (aspect == "3:2") aspect = "16:9";
      if (aspect == "2:3") aspect = "9:16";
      gen["aspect_ratio"] = aspect;
    }
    const Json body = generator_body(gen);
    nlohmann::json accepted;
    // Leaves by break on an accepted answer or by return on an error. Only a 401 on the first
    // attempt goes round again, so a second 401 is reported. Account, route and endpoint are
    // worked out anew each time, while the body stays the same.
    for (int attempt = 0;; ++attempt) {
      ai::Route route;
      std::shared_ptr<ai::Account> account = ai::current_account();
      if (account && account->signed_in()) {
        Result<ai::Route> session = account->refresh_session();
        if (!session) return Error("Voro Cloud: " + session.error().text());
        route = std::move(*session);
        route.cloud = true;
      }
      ai::Outcome<ai::Endpoint> endpoint = ai::openrouter_endpoint(route);
      if (!endpoint) return Error(endpoint.error.message);
      ai::Outcome<ai::Response> answer =
          ai::post_json(*endpoint.value, "images", body, ai::Feature::Image, ctx.generate_limit);
      if (!answer) return Error(answer.error.message);
      nlohmann::json parsed = nlohmann::json::parse(answer.value->body, nullptr, false);
      // Null fails the is_object() test below, so an unreadable body is treated as a refusal even
      // with a 2xx status.
      if (parsed.is_discarded()) parsed = nullptr;
      const std::uint16_t status = answer.value->status;
      if (status >= 200 && status <= 299 && parsed.is_object() && parsed.contains("data") &&
          parsed["data"].is_array() && !parsed["data"].empty()) {
        accepted = std::move(parsed);
        break;
      }
      const std::string refused = refusal_text(status, answer.value->body);
      if (status == 401 && attempt == 0) {
        // Must happen before the next attempt calls refresh_session, so that the refused token is
        // not the one at hand.
        if (account) account->drop_access_token();
        continue;
      }
      return Error(refused);
    }
    // The model has to be a string in the job by now: get throws on any other type.
    Result<Json> stored = store_round(accepted, folder, prefix, gen["model"].get<std::string>());
    if (!stored) return std::move(stored).error();
    // Going through text turns the ordered JSON into the plain type of `content` and gives the
    // same value as reading the round file back would.
    content = nlohmann::json::parse(json::dump(*stored, json::Layout::Compact));
  }

  std::vector<std::string> names;
  if (content.is_object() && content.contains("files") && content["files"].is_array()) {
    for (const nlohmann::json& f : content["files"]) {
      if (f.is_object() && f.contains("file") && f["file"].is_string()) names.push_back(f["file"].get<std::string>());
    }
  }
  // A round file without files is still found on the next run, so the same id would end here again
  // without asking the generator; hence the advice to use a new one.
  if (names.empty()) {
    return Error(i18n::translate("The generator returned no image.") + " Call again with a new _id.");
  }
  job.files = round_entries(folder, names);
  double usd = 0;
  if (content.contains("usd") && content["usd"].is_number()) usd = content["usd"].get<double>();
  // Costs add up over the job's rounds: 0.04 and then 0.05 make 0.09. A round without a cost adds
  // zero.
  job.usd = job.usd.value_or(0) + usd;
  // Parsing yields unsigned numbers for values from zero up; one above the int64 maximum is
  // skipped, as it would not fit the signed sum.
  if (content.contains("credits") && content["credits"].is_number_integer() &&
      (!content["credits"].is_number_unsigned() ||
       content["credits"].get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))) {
    job.credits = job.credits.value_or(0) + content["credits"].get<std::int64_t>();
  }
  return {};
}

}  // namespace image

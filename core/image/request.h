// core/image/request.h: what an agent asks of the image tool, read from the
// call's arguments, and the fixed texts around it: the tool's definition, the
// purpose labels, the prompt sent to the generator and the generation job the
// daemon hands the generator. Plain functions, no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/record.h"
#include "core/proto/show.h"
#include "core/result.h"

namespace image {

// icon, favicon, og, image; written in JSON as those texts.
using Purpose = show::ImagePurpose;

// The agent's request; every field is set by parse_request.
struct Request {
  Purpose purpose = Purpose::Icon;
  std::optional<std::string> prompt;  // absent when an existing picture is only prepared
  std::optional<std::string> path;    // purpose image: where to write
  std::optional<std::string> from;    // a reference, or the source without a prompt
  std::uint32_t count = 1;
  bool transparent = false;
  bool vector = false;
  std::string aspect = "1:1";

  VORO_RECORD(Request) {
    v("purpose", purpose);
    v("prompt", prompt);
    v("path", path);
    v("from", from);
    v("count", count);
    v("transparent", transparent);
    v("vector", vector);
    v("aspect", aspect);
  }
};
using ImageRequest = Request;

inline constexpr std::string_view kVectorModel = "recraft/recraft-v4.1-vector";
inline constexpr std::string_view kRasterModel = "openai/gpt-image-1-mini";

// The voro_image definition agents see.
nlohmann::ordered_json tool_definition();

// The call's arguments read into a request, or the sentence that refuses them.
Result<Request> parse_request(const nlohmann::ordered_json& arguments);

// "App icon", "Favicon", "Sharing image", "Image", translated.
std::string purpose_label(Purpose purpose);

// The generator's prompt: the purpose's style line, the agent's prompt and
// the changes the user asked for after earlier variations.
std::string style_prompt(const Request& request, const std::optional<std::string>& changes);

// The job for the generator, keys in the order it receives them; each usable
// reference file goes under "references" as an inline image part.
nlohmann::ordered_json generation_job(const Request& request, const std::optional<std::string>& changes,
                                      const std::vector<std::filesystem::path>& references,
                                      std::string_view quality, const std::filesystem::path& out_dir,
                                      std::string_view prefix);

// The model a request is generated with.
std::string_view model_for(const Request& request);

}  // namespace image

namespace graphics {

// "Which icon to use?" and so on for each purpose, translated.
std::string image_choice_question(image::Purpose purpose);

}  // namespace graphics

VORO_EXTERN_CODEC(image::Request);

// The voro_image handler: the job file of a generation id, the checks of a
// first call, the prepare-only call, and the stage loop (a round, the
// gallery question, the writing of the pick).

#include <cctype>
#include <fstream>

#include <nlohmann/json.hpp>

#include "cli/daemon/ai/quick.h"
#include "cli/daemon/asks/asks.h"
#include "cli/daemon/image/image.h"
#include "cli/daemon/image/round.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/show/show.h"
#include "core/i18n.h"
#include "core/image/paths.h"
#include "core/mcp/result.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/proto/text.h"
#include "core/show/store.h"
#include "core/versioned.h"

namespace image {
namespace {

using Json = nlohmann::ordered_json;

// While job.round is below this, ask_choice offers another round; in the last one the user can
// only pick or decline.
constexpr std::uint32_t kLastRound = 3;
constexpr std::chrono::seconds kSvgDrawLimit{40};

ToolAnswer error_answer(std::string text) { return ToolAnswer{std::move(text), true}; }
ToolAnswer text_answer(std::string text) { return ToolAnswer{std::move(text), false}; }

std::optional<std::string> read_job_text(const std::filesystem::path& path) {
  return versioned::read_bytes_or_none(path);
}

// No default case, so a compiler can warn when a Purpose is added. Icon leaves the switch and
// shares the return below it.
asks::ImageKind kind_of(Purpose purpose) {
  switch (purpose) {
    case Purpose::Favicon: return asks::ImageKind::Favicon;
    case Purpose::Og: return asks::ImageKind::Sharing;
    case Purpose::Image: return asks::ImageKind::Image;
    case Purpose::Icon: break;
  }
  return asks::ImageKind::Icon;
}

// The id becomes a file name in job_path and the start of the round's file names, so only letters
// and digits are let in, 1 to 40 of them: no separator, no dot.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  for (char c : id) {
    // isalnum is undefined for negative values other than EOF, which a plain char above 127 can
    // be.
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Where the call stands: the session's folders.
struct Place {
  std::filesystem::path project;
  std::filesystem::path cwd;
};

// The stage Writing: the pick written into every target.
ToolAnswer write_pick(const std::string& id, const Place& place, Job& job) {
  // The plan is worked out again here, so it fits the project as it is now and not as it was at
  // the first call. An error return leaves the saved job in Writing, and a call with the same id
  // retries only the writing.
  Result<IconPlan> plan =
      install_project_icons(place.project, job.request.purpose, job.request.vector, job.request.path);
  if (!plan) return error_answer(plan.error().text());
  const std::uint64_t i = job.picked.value_or(0);
  // Covers an empty list as well, where the default pick of 0 is already out of range.
  if (i >= job.files.size()) return error_answer(i18n::translate("The chosen variation no longer exists."));
  const std::filesystem::path folder = show::shows_dir(job.session.text());
  const JobFile& variation = job.files[i];
  std::optional<std::filesystem::path> svg;
  // The SVG goes along with its PNG drawing, so export_plan gets both forms of the pick.
  if (variation.second) svg = folder / *variation.second;
  if (Status written = export_plan(place.project, *plan, folder / variation.first, svg, false); !written) {
    return error_answer(written.error().text());
  }
  const std::vector<std::string> written = written_files(*plan, place.project);
  gallery_card(job, ai::cloud_signed_in(), i, written);
  const std::string text = choice_message(i, job.files.size(), written, *plan) + " (card " + job.show + ")";
  // Storing the text as the job's answer makes a repeated call return it instead of writing the
  // files again.
  return text_answer(finish_job(id, job, text));
}

// The stage Asking: the question, and the reply turned into the next stage.
// Returns an answer when the call ends here.
std::optional<ToolAnswer> ask_choice(vorod::DaemonState& state, vorod::ConnectionId connection,
                                     const std::string& id, Job& job) {
  // The label order gives the reply's index its meaning. With n = 4, choices 0 to 3 are
  // variations; before the last round 4 is "Generate others" and 5 is "None", and in the last
  // round 4 is "None".
  const std::size_t n = job.files.size();
  std::vector<std::string> labels;
  for (std::size_t i = 1; i <= n; ++i) labels.push_back(variation_label(i));
  if (job.round < kLastRound) labels.push_back(i18n::translate("Generate others"));
  labels.push_back(i18n::translate("None"));
  const asks::WaitResult waited =
      asks::ask_card_choice(state, connection, job.session, id, kind_of(job.request.purpose), labels,
                            job.request.prompt, job.show);
  const std::string none_text = i18n::translate("The user wanted none of the variations; nothing was written.");
  switch (waited.kind) {
    // This and the next two cases leave the job in Asking, so a later call with the same id can
    // put the question again.
    case asks::WaitResult::Kind::NotWaiting: return ToolAnswer{std::nullopt, true};
    case asks::WaitResult::Kind::OtherAsker: return error_answer("That generation belongs to another agent.");
    case asks::WaitResult::Kind::Invalid: return error_answer(waited.error);
    // Unlike the cases above, this closes the job: later calls with the id get this same answer.
    case asks::WaitResult::Kind::Gone:
      return text_answer(finish_job(id, job, i18n::translate("Nobody chose a variation; nothing was written.")));
    case asks::WaitResult::Kind::Ended: break;
  }
  const auto* answered = waited.outcome ? waited.outcome->get_if<ask::Outcome::Answered>() : nullptr;
  // The wait can end without an outcome, or with one that is not an answer; both are treated as
  // nobody choosing.
  if (answered == nullptr) {
    return text_answer(finish_job(id, job, i18n::translate("Nobody chose a variation; nothing was written.")));
  }
  const ask::Reply& reply = answered->reply;
  if (reply.choice && *reply.choice < n) {
    job.picked = *reply.choice;
    job.stage = JobStage::Writing;
    // Saved before anything is written, so a call that resumes after a stop goes straight to the
    // writing without asking the user again.
    save_job(id, job);
    return std::nullopt;
  }
  // Index n means another round only while rounds remain, since in the last round it is "None". A
  // reply of text alone also asks for another round; when a choice is present, the choice decides.
  const bool another = (reply.choice ? *reply.choice == n : reply.text.has_value()) && job.round < kLastRound;
  if (!another) {
    gallery_card(job, ai::cloud_signed_in(), std::nullopt, {});
    return text_answer(finish_job(id, job, none_text));
  }
  // The new number gives run_round a new prefix. With the old one it would find the finished
  // round's file and show the same pictures again.
  job.round += 1;
  // Feedback holds for one round only: the previous text is cleared first, and a reply of nothing
  // but blanks leaves it empty.
  job.feedback.reset();
  if (reply.text && !proto::trim(*reply.text).empty()) job.feedback = *reply.text;
  job.stage = JobStage::Generating;
  save_job(id, job);
  gallery_card(job, ai::cloud_signed_in(), std::nullopt, {});
  return std::nullopt;
}

// Starts from whatever stage the job holds, so a new job and one loaded from disk take the same
// path. A job may go Generating, Asking, Generating, Asking, Writing before it returns; ask_choice
// signals a changed stage by returning nothing.
ToolAnswer stage_loop(vorod::DaemonState& state, vorod::ConnectionId connection, const std::string& id,
                      const Place& place, Job& job) {
  for (;;) {
    switch (job.stage) {
      case JobStage::Generating: {
        Status round = run_round(RoundContext{place.project, place.cwd}, job);
        if (!round) {
          // The job file is not saved here and keeps the stage it had before the round, so the
          // same id can try the round again.
          save_failed_card(job, round.error().text());
          return error_answer(round.error().text());
        }
        job.stage = JobStage::Asking;
        // Records the round's files and costs before the wait for the user, which may be long; a
        // resumed call asks about these pictures without generating anew.
        save_job(id, job);
        gallery_card(job, ai::cloud_signed_in(), std::nullopt, {});
        break;
      }
      case JobStage::Asking:
        if (std::optional<ToolAnswer> ended = ask_choice(state, connection, id, job)) return *ended;
        break;
      case JobStage::Writing: return write_pick(id, place, job);
      case JobStage::Done:
        if (job.answer) return text_answer(*job.answer);
        return ToolAnswer{std::nullopt, true};
    }
  }
}

// The call with `from` and no prompt: the source written at once.
ToolAnswer prepare_only(const Place& place, const Request& request) {
  // Needs request.from to be set. No job is saved on this path, so a repeated call does the work
  // again.
  Result<SourceImage> source = source_image(place.project, place.cwd, *request.from);
  if (!source) return error_answer(source.error().text());
  Result<IconPlan> plan = install_project_icons(place.project, request.purpose, request.vector, request.path);
  if (!plan) return error_answer(plan.error().text());
  std::filesystem::path picture = source->path;
  std::optional<std::filesystem::path> svg;
  std::optional<std::filesystem::path> drawing;
  if (source->kind == SourceKind::Svg) {
    std::optional<std::string> text = read_job_text(source->path);
    if (!text) return error_answer("I could not read " + source->path.string() + ".");
    // A random name keeps calls running at the same time from sharing a drawing in the common
    // temporary folder.
    std::string name = proto::Uuid::random().hex();
    drawing = std::filesystem::temp_directory_path() / ("voro-image-" + name + ".png");
    auto drawn = show::render_diagram("svg", text::lossy_utf8(*text), false, *drawing, kSvgDrawLimit);
    if (const auto* e = std::get_if<show::RenderError>(&drawn)) {
      std::error_code ec;
      // A failed drawing may have left part of a file behind.
      std::filesystem::remove(*drawing, ec);
      return error_answer(e->message);
    }
    // Targets are made from the drawing, with the original SVG passed beside it.
    picture = *drawing;
    svg = source->path;
  }
  Status written = export_plan(place.project, *plan, picture, svg, request.transparent);
  // Comes before the check of `written`, so the temporary drawing goes away whether the export
  // worked or not.
  if (drawing) {
    std::error_code ec;
    std::filesystem::remove(*drawing, ec);
  }
  if (!written) return error_answer(written.error().text());
  const std::vector<std::string> files = written_files(*plan, place.project);
  std::string list;
  for (std::size_t i = 0; i < files.size(); ++i) list += (i > 0 ? ", " : "") + files[i];
  std::string text = "Prepared " + text::lossy_utf8(source->path.filename().string()) + " at no cost. Wrote " +
                     file_count(files.size()) + ": " + list + ".";
  if (plan->wire) text += " " + *plan->wire;
  for (const std::string& note : plan->notes) text += " " + note;
  return text_answer(text);
}

}  // namespace

std::filesystem::path images_dir() { return paths::voro_home() / "images"; }

// Builds the name from the id as given: callers must pass one that valid_id accepts or one
// generated here.
std::filesystem::path job_path(std::string_view id) { return images_dir() / (std::string(id) + ".json"); }

// Writes a temporary file in the same folder and renames it over the old one, so a reader finds
// either the old job or the whole new one. A failure is only logged: the call goes on with the job
// in memory, but a later call may then resume from an older stage.
void save_job(std::string_view id, const Job& job) {
  std::error_code ec;
  std::filesystem::create_directories(images_dir(), ec);
  const std::filesystem::path temp = images_dir() / ("." + std::string(id) + ".json");
  const std::string text = job_text(job);
  bool ok = false;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Brings a write error, such as a full disk, into the stream's state before it is tested; the
    // block then closes the file ahead of the rename.
    out.flush();
    ok = static_cast<bool>(out);
  }
  if (ok) {
    std::filesystem::rename(temp, job_path(id), ec);
    ok = !ec;
  }
  if (!ok) vorod::log("images: could not save " + std::string(id));
}

// Returns the text it stored, so callers can answer with exactly what a repeated call will get.
std::string finish_job(std::string_view id, Job& job, const std::string& text) {
  job.stage = JobStage::Done;
  job.answer = text;
  save_job(id, job);
  return text;
}

// No result means there is nothing to resume, and handle_image_tool treats the id as a new
// generation.
std::optional<Job> load_job(std::string_view id) {
  std::optional<std::string> text = read_job_text(job_path(id));
  if (!text) return std::nullopt;
  return read_job(*text);
}

// Because the card shares the generation's id, the names of the round files begin with that id
// too.
std::string card_id(std::string_view id) { return std::string(id); }

ToolAnswer handle_image_tool(vorod::DaemonState& state, vorod::ConnectionId connection, const proto::SessionId& caller,
                             const std::string& id, const Json& arguments) {
  vorod::SessionHandle session = vorod::session(state, caller);
  if (!session) return error_answer(i18n::translate("This session no longer exists in Voro."));
  std::optional<Job> stored = load_job(id);
  // Checked before any stored answer is given out, so one session cannot read or continue
  // another's generation.
  if (stored && stored->session != caller) return error_answer("That generation belongs to another agent.");
  // A finished generation answers as it did, without looking at the project.
  if (stored && stored->stage == JobStage::Done) {
    if (stored->answer) return text_answer(*stored->answer);
    return ToolAnswer{std::nullopt, true};
  }
  const proto::SessionInfo info = session->info();
  const Place place{paths::project_root(info.cwd), info.cwd};
  // A resumed job runs on its stored request; the arguments of this call are not looked at.
  if (stored) return stage_loop(state, connection, id, place, *stored);

  Result<Request> request = parse_request(arguments);
  if (!request) return error_answer(request.error().text());
  // The plan and the source are looked up only for their errors, so a request that could not be
  // written is refused before a job is saved or a picture is paid for. Later steps look them up
  // again.
  Result<IconPlan> plan = install_project_icons(place.project, request->purpose, request->vector, request->path);
  if (!plan) return error_answer(plan.error().text());
  if (request->from) {
    Result<SourceImage> source = source_image(place.project, place.cwd, *request->from);
    if (!source) return error_answer(source.error().text());
  }
  // Comes before the provider check, as preparing a given picture needs no generator.
  if (!request->prompt) return prepare_only(place, *request);
  if (Result<Provider> p = provider(); !p) return error_answer(p.error().text());
  // One gallery at a time for a session. The refusal comes before save_job, so the id stays unused
  // and can be called again; resumed jobs returned earlier and do not meet this check.
  for (const ask::Question& q : asks::open_questions()) {
    if (q.session == caller && q.show) return error_answer("This agent already has a gallery waiting for a choice.");
  }

  Job job;
  job.session = caller;
  job.request = std::move(*request);
  job.show = card_id(id);
  // Saved before the first round, so the id already has a job to resume if the round is
  // interrupted.
  save_job(id, job);
  gallery_card(job, ai::cloud_signed_in(), std::nullopt, {});
  // Looked up afresh; if the session is gone by now, only the activity entry is left out.
  if (vorod::SessionHandle s = vorod::session(state, caller)) {
    {
      // The guard lives in its own block so that the session's lock is released before save_soon.
      vorod::Session::Guard core = s->lock();
      vorod::push_activity(*core, state, proto::ActivityKind::Show{job.show, purpose_label(job.request.purpose)});
    }
    vorod::save_soon(state);
  }
  return stage_loop(state, connection, id, place, job);
}

Json route_image_call(vorod::DaemonState& state, vorod::ConnectionId connection, bool agent,
                      const std::optional<proto::SessionId>& session, const Json& arguments) {
  std::string id;
  if (arguments.is_object() && arguments.contains("_id") && !arguments["_id"].is_null()) {
    // A malformed _id is refused, not replaced by a random one, which would begin a separate
    // generation. Only a missing or null _id gets a new id.
    if (!arguments["_id"].is_string()) return mcp::text_result("Invalid voro_image call.", true);
    id = arguments["_id"].get<std::string>();
    if (!valid_id(id)) return mcp::text_result("Invalid voro_image call.", true);
  } else {
    id = proto::Uuid::random().hex();
  }
  if (!agent || !session) return mcp::text_result("voro_image only works inside a Voro agent.", true);
  ToolAnswer answer = handle_image_tool(state, connection, *session, id, arguments);
  // Answers without text, as when the question is no longer being waited on, go out as an empty
  // text with the error flag set.
  return mcp::text_result(answer.text.value_or(""), answer.is_error);
}

}  // namespace image

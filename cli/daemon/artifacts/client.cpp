/*
 * Turns artifact operations into HTTP requests to the cloud and reads the answers back as typed
 * records. artifacts_client is the entry for a client's call: it checks the sign-in, resolves the
 * reference to an id, picks method, path and body, and wraps the outcome as an ArtifactReply.
 * Every request goes through cloud::call, and answers with a record go on through parse_answer, so
 * a failed request and an unreadable answer both arrive as a CloudError. The functions outside the
 * anonymous namespace keep that error typed, while artifacts_client flattens it to display text.
 */
#include "cli/daemon/artifacts/client.h"

#include <nlohmann/json.hpp>

#include "cli/daemon/artifacts/publish.h"
#include "cli/daemon/cloud/account/session.h"
#include "core/artifact/artifact.h"
#include "core/central/json_strict.h"
#include "core/i18n.h"
#include "core/json_kept.h"
#include "core/proto/codec.h"
#include "core/proto/text.h"

namespace artifacts {
namespace {

using Json = nlohmann::ordered_json;
using artifact::ArtifactCall;
using artifact::ArtifactReply;

// Uses the enumerator's value as an index into its table of names, so the enumerators must count
// up from 0 in the order of that table.
template <class E>
std::string spelling(E value) {
  return std::string(voro_json_names(value)[static_cast<std::size_t>(value)]);
}

Json text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Version 3 pinned becomes {"pinned": 3}; otherwise the plain string "latest" is sent.
Json shared_version_json(const SharedVersion& v) {
  if (v.is<SharedVersion::Pinned>()) return Json{{"pinned", v.get_if<SharedVersion::Pinned>()->version}};
  return Json("latest");
}

// Fails in two places with different texts: on input that is not strict JSON, and on JSON that
// read_whole cannot take as a T.
template <class T>
Result<T> read_record(std::string_view text) {
  json_strict::Parsed parsed = json_strict::read(text);
  if (parsed.error) return Error(parsed.error->text());
  json::Reader reader = json_kept::reader(parsed.value, text);
  return proto::detail::read_whole<T>(reader);
}

Result<ArtifactReply> failed(const CloudError& e) { return Error(e.fmt()); }

// The id of a reference, checked; the failure is its display text.
Result<std::string> resolved(std::string_view reference) {
  // The two checks fail with different texts: a reference that does not parse is named back to the
  // caller, and a parsed id of the wrong form reads as not found. Callers put the id into request
  // paths without encoding it, so the second check must stay.
  Result<std::string> id = resolve_ref(reference);
  if (!id) return id;
  if (!is_artifact_id(*id)) return Error(cloud::error_of(cloud::ErrorCode::NotFound).fmt());
  return id;
}

// A call whose answer is read as T and made the reply by `make`.
template <class T, class Make>
Result<ArtifactReply> answered(std::string_view method, const std::string& path, const Json* body, Make make) {
  // `body` is only borrowed and must live until the call returns; requests without a body pass
  // null. The record is moved into `make`, which picks the kind of reply.
  CloudResult<std::string> text = cloud::call(method, path, body);
  if (auto* e = std::get_if<CloudError>(&text)) return failed(*e);
  CloudResult<T> read = parse_answer<T>(std::get<std::string>(text));
  if (auto* e = std::get_if<CloudError>(&read)) return failed(*e);
  return ArtifactReply{make(std::move(std::get<T>(read)))};
}

// For requests where success is all that counts: the text of the answer is dropped unread, so its
// form cannot make the call fail.
Result<ArtifactReply> done(std::string_view method, const std::string& path, const Json* body) {
  CloudResult<std::string> text = cloud::call(method, path, body);
  if (auto* e = std::get_if<CloudError>(&text)) return failed(*e);
  return ArtifactReply{ArtifactReply::Done{}};
}

// The handoff code of a link: what follows "/v1/auth/handoff/" up to "?",
// "#" or the end, of unreserved characters only.
std::optional<std::string> handoff_code(std::string_view link) {
  constexpr std::string_view kMark = "/v1/auth/handoff/";
  const std::size_t at = link.find(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view code = link.substr(at + kMark.size());
  // Without "?" or "#" the search gives npos and substr keeps the whole rest.
  // "/v1/auth/handoff/ab-1?next=/" yields "ab-1", while a "/" or "%" inside the code makes the
  // loop refuse all of it.
  code = code.substr(0, code.find_first_of("?#"));
  if (code.empty()) return std::nullopt;
  for (char c : code) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
    if (!ok) return std::nullopt;
  }
  return std::string(code);
}

// Hands the client a code and the cloud's base address instead of a finished link. The code is cut
// out of an ordinary handoff link, and a link without a usable code counts as an unexpected
// answer.
Result<ArtifactReply> sign_in() {
  CloudResult<std::string> link = handoff_link("/");
  if (auto* e = std::get_if<CloudError>(&link)) return failed(*e);
  std::optional<std::string> code = handoff_code(std::get<std::string>(link));
  if (!code) return Error(cloud::unexpected_answer("handoff"));
  CloudResult<cloud::CloudSession> session = cloud::refresh_session();
  if (auto* e = std::get_if<CloudError>(&session)) return failed(*e);
  const std::string& base = std::get<cloud::CloudSession>(session).base;
  // The base goes out in its normalized form; if resolve_base refuses it, the session's own
  // spelling is used, so this step cannot fail the sign-in.
  Result<std::string> normal = cloud::resolve_base(base, std::nullopt, std::nullopt);
  return ArtifactReply{ArtifactReply::SignIn{std::move(*code), normal ? *normal : base}};
}

}  // namespace

Result<std::string> resolve_ref(std::string_view text) {
  if (std::optional<std::string> id = parse_ref(text)) return std::move(*id);
  return Error(i18n::tr("Not an artifact id or link: %{text}", {{"text", std::string(text)}}));
}

// Works byte by byte, so a character of several bytes becomes several escapes: "a.b é" in UTF-8
// gives "a%2Eb%20%C3%A9".
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and index outside kHex; as
    // unsigned it gives the digits 12 and 3.
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '~';
    if (kept) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// A record that cannot be read is reported as a transport error, so callers handle it exactly like
// a failed request.
template <class T>
CloudResult<T> parse_answer(std::string_view text) {
  Result<T> read = read_record<T>(text);
  if (!read) return CloudError::transport(cloud::unexpected_answer(read.error().text()));
  return std::move(*read);
}

// The template's body is visible in this source file only, so other files can link just the types
// instantiated here. A new answer type used elsewhere needs its own line.
template CloudResult<ArtifactList> parse_answer<ArtifactList>(std::string_view);
template CloudResult<ArtifactDetail> parse_answer<ArtifactDetail>(std::string_view);
template CloudResult<Published> parse_answer<Published>(std::string_view);
template CloudResult<GrantResult> parse_answer<GrantResult>(std::string_view);
template CloudResult<ArtifactContent> parse_answer<ArtifactContent>(std::string_view);
template CloudResult<HandoffLink> parse_answer<HandoffLink>(std::string_view);

std::string list_path(artifact::ArtifactScope scope, const std::optional<std::string>& query,
                      const std::optional<std::string>& before) {
  // Indexed by the scope's numeric value, so a new scope needs its word at the matching position
  // or the index runs past the end.
  static constexpr std::string_view kScopes[] = {"mine", "shared", "trash"};
  std::string path = "/v1/artifacts?scope=" + std::string(kScopes[static_cast<std::size_t>(scope)]);
  // Index 0 with the query " a b " and no cursor gives "/v1/artifacts?scope=mine&q=a%20b".
  // Encoding keeps "&" or "=" in the text from starting another parameter.
  if (query) {
    if (std::string_view q = proto::trim(*query); !q.empty()) path += "&q=" + percent_encode(q);
  }
  if (before) {
    if (std::string_view b = proto::trim(*before); !b.empty()) path += "&before=" + percent_encode(b);
  }
  return path;
}

CloudResult<ArtifactList> list(artifact::ArtifactScope scope, const std::optional<std::string>& query,
                               const std::optional<std::string>& before) {
  CloudResult<std::string> text = cloud::call("GET", list_path(scope, query, before));
  if (auto* e = std::get_if<CloudError>(&text)) return *e;
  return parse_answer<ArtifactList>(std::get<std::string>(text));
}

CloudResult<ArtifactDetail> detail(std::string_view id) {
  if (!is_artifact_id(id)) return cloud::error_of(cloud::ErrorCode::NotFound);
  CloudResult<std::string> text = cloud::call("GET", "/v1/artifacts/" + std::string(id));
  if (auto* e = std::get_if<CloudError>(&text)) return *e;
  return parse_answer<ArtifactDetail>(std::get<std::string>(text));
}

// Sends every key, with null for an absent description or icon. The texts go out as given;
// trimming and length limits are up to the caller, as publish does.
CloudResult<Published> create(const NewArtifact& artifact) {
  Json body = Json::object();
  body["title"] = artifact.title;
  body["kind"] = spelling(artifact.kind);
  body["content"] = artifact.content;
  body["description"] = text_or_null(artifact.description);
  body["icon"] = text_or_null(artifact.icon);
  body["origin"] = origin_json(artifact.origin);
  CloudResult<std::string> text = cloud::call("POST", "/v1/artifacts", &body);
  if (auto* e = std::get_if<CloudError>(&text)) return *e;
  return parse_answer<Published>(std::get<std::string>(text));
}

// The id is checked first because it becomes part of the path. `base` is the version number the
// caller built on and is sent unchanged; a missing title goes out as null.
CloudResult<Published> new_version(std::string_view id, const NewVersion& version) {
  if (!is_artifact_id(id)) return cloud::error_of(cloud::ErrorCode::NotFound);
  Json body = Json::object();
  body["content"] = version.content;
  body["base"] = version.base;
  body["title"] = text_or_null(version.title);
  body["origin"] = origin_json(version.origin);
  CloudResult<std::string> text = cloud::call("POST", "/v1/artifacts/" + std::string(id) + "/versions", &body);
  if (auto* e = std::get_if<CloudError>(&text)) return *e;
  return parse_answer<Published>(std::get<std::string>(text));
}

// The URL in the answer signs in whoever opens it, so pass it only to the one who asked.
CloudResult<std::string> handoff_link(std::string_view next) {
  Json body = Json::object();
  body["next"] = std::string(next);
  CloudResult<std::string> text = cloud::call("POST", "/v1/auth/handoff", &body);
  if (auto* e = std::get_if<CloudError>(&text)) return *e;
  CloudResult<HandoffLink> link = parse_answer<HandoffLink>(std::get<std::string>(text));
  if (auto* e = std::get_if<CloudError>(&link)) return *e;
  return std::move(std::get<HandoffLink>(link).url);
}

Json patch_body(const artifact::ArtifactPatch& patch) {
  Json body = Json::object();
  body["title"] = text_or_null(patch.title);
  body["description"] = text_or_null(patch.description);
  body["icon"] = text_or_null(patch.icon);
  body["audience"] = patch.audience ? Json(spelling(*patch.audience)) : Json(nullptr);
  body["shared_version"] = patch.shared_version ? shared_version_json(*patch.shared_version) : Json(nullptr);
  return body;
}

std::string signed_out_text() {
  return i18n::tr("This Mac is not signed in to Voro Cloud. Sign in with `voro login` or in Settings.");
}

// The order of the branches matters. Publish comes before the sign-in check because publish makes
// that check itself, with a sentence written for agents. List and SignIn carry no reference and
// must return before one is resolved. What no branch takes is treated as Open at the end, so a new
// kind of call needs a branch above that point.
Result<ArtifactReply> artifacts_client(const vorod::StateHandle& state, const caller::Caller& who,
                                       const ArtifactCall& call) {
  if (auto* p = call.get_if<ArtifactCall::Publish>()) {
    // The session is passed on for agents only; any other caller publishes without one, and its
    // remembered versions are filed under no session.
    PublishCaller by{p->request.cwd, who.counts_as_user(),
                     who.kind == caller::Kind::Agent ? who.session : std::nullopt};
    CloudResult<Published> published = publish(state, by, p->request);
    if (auto* e = std::get_if<CloudError>(&published)) return failed(*e);
    return ArtifactReply{ArtifactReply::Published{std::move(std::get<Published>(published))}};
  }
  if (!cloud::is_signed_in()) return Error(signed_out_text());
  if (auto* l = call.get_if<ArtifactCall::List>()) {
    CloudResult<ArtifactList> page = list(l->scope, l->query, l->before);
    if (auto* e = std::get_if<CloudError>(&page)) return failed(*e);
    return ArtifactReply{ArtifactReply::List{std::move(std::get<ArtifactList>(page))}};
  }
  if (call.is<ArtifactCall::SignIn>()) return sign_in();
  std::string reference;
  // Copies the reference from whichever kind of call is held. The requires test lets the one
  // lambda compile for the kinds that have no such field.
  call.visit([&](const auto& c) {
    if constexpr (requires { c.reference; }) reference = c.reference;
  });
  Result<std::string> id = resolved(reference);
  if (!id) return std::move(id).error();
  const std::string at = "/v1/artifacts/" + *id;
  if (call.is<ArtifactCall::Get>()) {
    return answered<ArtifactDetail>("GET", at, nullptr, [](ArtifactDetail d) { return ArtifactReply::Detail{std::move(d)}; });
  }
  if (auto* u = call.get_if<ArtifactCall::Update>()) {
    // A named local, because the request takes a pointer to it.
    const Json body = patch_body(u->changes);
    return answered<ArtifactDetail>("PATCH", at, &body, [](ArtifactDetail d) { return ArtifactReply::Detail{std::move(d)}; });
  }
  if (auto* s = call.get_if<ArtifactCall::Share>()) {
    Json body = Json::object();
    // Trimmed here and in Unshare alike, so that stray blanks do not make the two name different
    // people.
    body["email"] = std::string(proto::trim(s->email));
    body["role"] = spelling(s->role);
    return answered<GrantResult>("PUT", at + "/grants", &body,
                                 [](GrantResult g) { return ArtifactReply::Granted{std::move(g)}; });
  }
  if (auto* u = call.get_if<ArtifactCall::Unshare>()) {
    return done("DELETE", at + "/grants/" + percent_encode(proto::trim(u->email)), nullptr);
  }
  if (call.is<ArtifactCall::Trash>()) return done("DELETE", at, nullptr);
  // Restoring has nothing to say in its body, yet both POST requests send an empty JSON object
  // instead of none.
  const Json empty = Json::object();
  if (call.is<ArtifactCall::Restore>()) return done("POST", at + "/undelete", &empty);
  if (auto* r = call.get_if<ArtifactCall::RestoreVersion>()) {
    return answered<Published>("POST", at + "/restore/" + std::to_string(r->version), &empty,
                               [](Published p) { return ArtifactReply::Published{std::move(p)}; });
  }
  // Open: a link to the artifact's page, handed to the caller only.
  CloudResult<std::string> link = handoff_link("/a/" + *id);
  if (auto* e = std::get_if<CloudError>(&link)) return failed(*e);
  return ArtifactReply{ArtifactReply::Url{std::move(std::get<std::string>(link))}};
}

}  // namespace artifacts

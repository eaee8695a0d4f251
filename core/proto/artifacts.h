// core/proto/artifacts.h: published artifacts (pages and Markdown documents
// in the cloud account). The artifacts records are those of the cloud's
// answers (JSON, keys the field names, unknown keys skipped, the array form
// accepted), handed on unchanged to clients in the daemon's replies; the
// artifact records are a client's call (`ArtifactCall`) and the daemon's
// answer (`ArtifactResult`). Time stamps are signed milliseconds since the
// Unix epoch. Plain values; the record guide is core/proto/record.h.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/record.h"

namespace artifacts {

VORO_ENUM(ArtifactKind, Html, Md);
constexpr auto voro_json_names(ArtifactKind) { return std::array<std::string_view, 2>{"html", "md"}; }
// Who may open an artifact by its address: owner and grants, or anyone.
VORO_ENUM(Audience, Private, Link);
constexpr auto voro_json_names(Audience) { return std::array<std::string_view, 2>{"private", "link"}; }
// The signed-in user's relation to an artifact.
VORO_ENUM(AccessRole, Owner, Editor, Viewer, Visitor);
constexpr auto voro_json_names(AccessRole) {
  return std::array<std::string_view, 4>{"owner", "editor", "viewer", "visitor"};
}
// The role that sharing gives.
VORO_ENUM(GrantRole, Viewer, Editor);
constexpr auto voro_json_names(GrantRole) { return std::array<std::string_view, 2>{"viewer", "editor"}; }

struct Person {
  std::string id;
  std::string name;
  std::optional<std::string> email;

  VORO_RECORD(Person) {
    v("id", id);
    v("name", name);
    v("email", email);
  }
};

// Where a version was published from.
struct ArtifactOrigin {
  std::optional<std::string> machine;
  std::optional<std::string> cli;
  std::optional<std::string> model;
  std::optional<std::string> session;
  std::optional<std::string> project;

  VORO_RECORD(ArtifactOrigin) {
    v("machine", machine);
    v("cli", cli);
    v("model", model);
    v("session", session);
    v("project", project);
  }
};

struct ArtifactSummary {
  std::string id;
  std::string url;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> icon;
  ArtifactKind kind = ArtifactKind::Html;
  Person owner;
  std::uint32_t latest = 0;  // the newest version
  Audience audience = Audience::Private;
  AccessRole role = AccessRole::Owner;
  ArtifactOrigin origin;  // of the newest version
  std::uint64_t bytes = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> deleted_at;  // set while in the trash

  VORO_RECORD(ArtifactSummary) {
    v("id", id);
    v("url", url);
    v("title", title);
    v("description", description);
    v("icon", icon);
    v("kind", kind);
    v("owner", owner);
    v("latest", latest);
    v("audience", audience);
    v("role", role);
    v("origin", origin);
    v("bytes", bytes);
    v("created_at", created_at);
    v("updated_at", updated_at);
    v("deleted_at", deleted_at);
  }
};

// One page of a listing.
struct ArtifactList {
  std::vector<ArtifactSummary> artifacts;
  std::optional<std::string> next;  // the cursor of the next page; none on the last

  VORO_RECORD(ArtifactList) {
    v("artifacts", artifacts);
    v("next", next);
  }
};

// Which version the people who only view an artifact see.
struct SharedVersion {
  struct Latest {
    static constexpr std::string_view voro_json_name = "latest";
    VORO_RECORD(Latest) {}
  };
  struct Pinned {
    static constexpr std::string_view voro_json_name = "pinned";
    std::uint32_t version = 0;
    VORO_RECORD(Pinned) { v(version); }
  };
  VORO_VARIANTS(SharedVersion, Latest, Pinned);
};

struct VersionInfo {
  std::uint32_t n = 0;
  std::uint64_t bytes = 0;
  std::int64_t at = 0;
  Person by;
  ArtifactOrigin origin;

  VORO_RECORD(VersionInfo) {
    v("n", n);
    v("bytes", bytes);
    v("at", at);
    v("by", by);
    v("origin", origin);
  }
};

struct Grant {
  Person person;
  GrantRole role = GrantRole::Viewer;
  std::int64_t at = 0;

  VORO_RECORD(Grant) {
    v("person", person);
    v("role", role);
    v("at", at);
  }
};

struct Invite {
  std::string email;
  GrantRole role = GrantRole::Viewer;
  std::int64_t exp = 0;

  VORO_RECORD(Invite) {
    v("email", email);
    v("role", role);
    v("exp", exp);
  }
};

// The answer to sharing with an address: a grant when it has an account,
// else an invitation.
struct GrantResult {
  std::optional<Grant> grant;
  std::optional<Invite> invite;

  VORO_RECORD(GrantResult) {
    v("grant", grant);
    v("invite", invite);
  }
};

struct ArtifactDetail {
  ArtifactSummary summary;
  SharedVersion shared_version;
  std::vector<VersionInfo> versions;
  std::vector<Grant> grants;
  std::vector<Invite> invites;  // still open

  VORO_RECORD(ArtifactDetail) {
    v("summary", summary);
    v("shared_version", shared_version);
    v("versions", versions);
    v("grants", grants);
    v("invites", invites);
  }
};

// The cloud's answer to a publish: the artifact and the version just stored.
struct Published {
  std::string id;
  std::string url;
  std::uint32_t version = 0;

  VORO_RECORD(Published) {
    v("id", id);
    v("url", url);
    v("version", version);
  }
};

// One version of an artifact with its text, as the agents' read tool gets it.
struct ArtifactContent {
  std::string id;
  std::string title;
  ArtifactKind kind = ArtifactKind::Html;
  std::uint32_t version = 0;  // the version whose text follows
  std::uint32_t latest = 0;   // the newest at the time of reading
  AccessRole role = AccessRole::Owner;
  std::string content;

  VORO_RECORD(ArtifactContent) {
    v("id", id);
    v("title", title);
    v("kind", kind);
    v("version", version);
    v("latest", latest);
    v("role", role);
    v("content", content);
  }
};

// The answer of a handoff request: an address that opens signed in.
struct HandoffLink {
  std::string url;
  VORO_RECORD(HandoffLink) { v("url", url); }
};

}  // namespace artifacts

namespace artifact {

VORO_ENUM(ArtifactScope, Mine, Shared, Trash);

// The changes of an Update; an absent field leaves that property alone.
struct ArtifactPatch {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> icon;
  std::optional<artifacts::Audience> audience;  // Link turns the public link on
  std::optional<artifacts::SharedVersion> shared_version;

  VORO_RECORD(ArtifactPatch) {
    v("title", title);
    v("description", description);
    v("icon", icon);
    v("audience", audience);
    v("shared_version", shared_version);
  }
};

// A file or a text to publish as a new artifact or a new version of one.
struct PublishRequest {
  std::optional<std::filesystem::path> path;  // the .html or .md file
  std::optional<std::string> content;         // the page, when not in a file
  std::optional<std::string> title;           // needed to create; renames a version
  std::optional<std::string> id;              // an artifact's id or link: a new version of it
  std::optional<std::uint32_t> base;          // the version the edit started from
  std::optional<artifacts::ArtifactKind> kind;
  std::optional<std::string> description;
  std::optional<std::string> icon;
  std::filesystem::path cwd;  // `path` is taken against it
  bool allow_secrets = false;

  VORO_RECORD(PublishRequest) {
    v("path", path);
    v("content", content);
    v("title", title);
    v("id", id);
    v("base", base);
    v("kind", kind);
    v("description", description);
    v("icon", icon);
    v("cwd", cwd);
    v("allow_secrets", allow_secrets);
  }
};

// An action on published artifacts. A reference is what the user typed: an
// artifact id or a link to one.
struct ArtifactCall {
  struct List {
    ArtifactScope scope = ArtifactScope::Mine;
    std::optional<std::string> query;
    std::optional<std::string> before;  // the cursor of the page before
    VORO_RECORD(List) {
      v("scope", scope);
      v("query", query);
      v("before", before);
    }
  };
  struct Get {
    std::string reference;
    VORO_RECORD(Get) { v("reference", reference); }
  };
  struct Publish {
    PublishRequest request;
    VORO_RECORD(Publish) { v(request); }
  };
  struct Update {
    std::string reference;
    ArtifactPatch changes;
    VORO_RECORD(Update) {
      v("reference", reference);
      v("changes", changes);
    }
  };
  struct Share {
    std::string reference;
    std::string email;
    artifacts::GrantRole role = artifacts::GrantRole::Viewer;
    VORO_RECORD(Share) {
      v("reference", reference);
      v("email", email);
      v("role", role);
    }
  };
  struct Unshare {
    std::string reference;
    std::string email;
    VORO_RECORD(Unshare) {
      v("reference", reference);
      v("email", email);
    }
  };
  struct Trash {
    std::string reference;
    VORO_RECORD(Trash) { v("reference", reference); }
  };
  struct Restore {
    std::string reference;
    VORO_RECORD(Restore) { v("reference", reference); }
  };
  struct RestoreVersion {
    std::string reference;
    std::uint32_t version = 0;
    VORO_RECORD(RestoreVersion) {
      v("reference", reference);
      v("version", version);
    }
  };
  struct Open {
    std::string reference;
    VORO_RECORD(Open) { v("reference", reference); }
  };
  VORO_UNIT(SignIn);
  VORO_VARIANTS(ArtifactCall, List, Get, Publish, Update, Share, Unshare, Trash, Restore, RestoreVersion, Open,
                SignIn);
};

// The answer to one ArtifactCall.
struct ArtifactReply {
  struct List {
    artifacts::ArtifactList list;
    VORO_RECORD(List) { v(list); }
  };
  struct Detail {
    artifacts::ArtifactDetail detail;
    VORO_RECORD(Detail) { v(detail); }
  };
  struct Published {
    artifacts::Published published;
    VORO_RECORD(Published) { v(published); }
  };
  struct Granted {
    artifacts::GrantResult result;
    VORO_RECORD(Granted) { v(result); }
  };
  // A link that signs its opener in: its debug text hides it.
  struct Url {
    std::string url;  // opens a page of the cloud web app, signed in
    VORO_RECORD(Url) { v(url); }
    void voro_debug(proto::DebugWriter& d) const;
  };
  // A code that signs another program in: its debug text hides it.
  struct SignIn {
    std::string code;  // the handoff code
    std::string api;   // the cloud address that goes with it
    VORO_RECORD(SignIn) {
      v("code", code);
      v("api", api);
    }
    void voro_debug(proto::DebugWriter& d) const;
  };
  VORO_UNIT(Done);
  VORO_VARIANTS(ArtifactReply, List, Detail, Published, Granted, Url, SignIn, Done);
};

}  // namespace artifact

VORO_EXTERN_CODEC(artifacts::Person);
VORO_EXTERN_CODEC(artifacts::ArtifactOrigin);
VORO_EXTERN_CODEC(artifacts::ArtifactSummary);
VORO_EXTERN_CODEC(artifacts::ArtifactList);
VORO_EXTERN_CODEC(artifacts::SharedVersion);
VORO_EXTERN_CODEC(artifacts::VersionInfo);
VORO_EXTERN_CODEC(artifacts::Grant);
VORO_EXTERN_CODEC(artifacts::Invite);
VORO_EXTERN_CODEC(artifacts::GrantResult);
VORO_EXTERN_CODEC(artifacts::ArtifactDetail);
VORO_EXTERN_CODEC(artifacts::Published);
VORO_EXTERN_CODEC(artifacts::ArtifactContent);
VORO_EXTERN_CODEC(artifacts::HandoffLink);
VORO_EXTERN_CODEC(artifact::ArtifactPatch);
VORO_EXTERN_CODEC(artifact::PublishRequest);
VORO_EXTERN_CODEC(artifact::ArtifactCall);
VORO_EXTERN_CODEC(artifact::ArtifactReply);

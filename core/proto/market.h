// core/proto/market.h: the Store as clients see it: one page of the
// catalogue (`Market`), the listings and installed items on it, the consent
// lines and inputs of an item (also carried by extension reviews) and the
// progress of an install or sign-in (`MarketProgress`). Binary form only.
// Plain values; the record guide is core/proto/record.h.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/proto/record.h"

namespace market {

// The kind of a Store item; its JSON name starts the item's identifier ("mcp/...").
VORO_ENUM(Kind, Mcp, Skill, Recipe, Plugin);
constexpr auto voro_json_names(Kind) { return std::array<std::string_view, 4>{"mcp", "skill", "recipe", "plugin"}; }

// Who publishes an item.
struct Publisher {
  VORO_UNIT(Voro);  // the system's own maker
  struct GitHub {
    std::string account;
    VORO_RECORD(GitHub) { v(account); }
  };
  struct Domain {
    std::string domain;
    VORO_RECORD(Domain) { v(domain); }
  };
  VORO_VARIANTS(Publisher, Voro, GitHub, Domain);
};

// One line of what an item will be able to do, shown for consent.
struct Permission {
  struct RunsLocal {
    std::string runtime;  // npx, uvx, docker, ...
    std::string package;
    VORO_RECORD(RunsLocal) {
      v("runtime", runtime);
      v("package", package);
    }
  };
  struct RunsRemote {
    std::string host;
    VORO_RECORD(RunsRemote) { v("host", host); }
  };
  VORO_UNIT(Sandboxed);
  VORO_UNIT(TextOnly);
  struct Login {
    std::string service;
    VORO_RECORD(Login) { v("service", service); }
  };
  struct Secret {
    std::string label;
    bool required = false;
    std::vector<std::string> hosts;
    VORO_RECORD(Secret) {
      v("label", label);
      v("required", required);
      v("hosts", hosts);
    }
  };
  struct Network {
    std::vector<std::string> hosts;
    VORO_RECORD(Network) { v("hosts", hosts); }
  };
  VORO_UNIT(Fleet);
  VORO_UNIT(Notify);
  struct Tools {
    std::uint32_t count = 0;
    std::uint32_t tokens = 0;  // about this many tokens of tool definitions
    VORO_RECORD(Tools) {
      v("count", count);
      v("tokens", tokens);
    }
  };
  struct Events {
    std::vector<std::string> topics;
    VORO_RECORD(Events) { v("topics", topics); }
  };
  VORO_VARIANTS(Permission, RunsLocal, RunsRemote, Sandboxed, TextOnly, Login, Secret, Network, Fleet, Notify, Tools,
                Events);

  // This line as one sentence in the user's language (core/market/consent.cpp).
  std::string describe() const;
};

// The state of a running install or sign-in.
struct Progress {
  struct Working {
    std::string step;  // translated
    VORO_RECORD(Working) { v(step); }
  };
  struct Browser {
    std::string url;  // the sign-in page the user completes
    VORO_RECORD(Browser) { v(url); }
  };
  VORO_UNIT(Done);
  struct Failed {
    std::string reason;  // translated
    VORO_RECORD(Failed) { v(reason); }
  };
  VORO_VARIANTS(Progress, Working, Browser, Done, Failed);
};

struct Hints {
  bool read_only = false;
  bool destructive = false;
  bool open_world = false;

  VORO_RECORD(Hints) {
    v("read_only", read_only);
    v("destructive", destructive);
    v("open_world", open_world);
  }
};

// One tool of a Store item.
struct ToolInfo {
  std::string name;
  std::optional<Hints> hints;

  VORO_RECORD(ToolInfo) {
    v("name", name);
    v("hints", hints);
  }
};

// One setting the user fills in before installing.
struct Input {
  std::string key;  // the environment variable or HTTP header that receives it
  std::string label;
  bool required = false;
  std::optional<std::string> hint;

  VORO_RECORD(Input) {
    v("key", key);
    v("label", label);
    v("required", required);
    v("hint", hint);
  }
};

// One item as the Store shows it.
struct Listing {
  std::string id;
  Kind kind = Kind::Mcp;
  std::string name;
  std::string blurb;
  std::optional<std::string> category;
  Publisher publisher;
  bool curated = false;  // from the built-in catalogue
  std::string version;   // empty when unknown
  std::optional<std::uint64_t> updated_at;
  std::optional<std::filesystem::path> icon;  // in the Store's icon cache
  std::vector<Permission> permissions;
  std::vector<Input> inputs;
  std::optional<std::vector<ToolInfo>> tools;  // absent: unknown; empty: none
  std::optional<std::uint32_t> tokens;         // estimated cost of the tool definitions
  std::vector<std::pair<std::string, std::string>> links;  // label, address
  std::string command;  // how the item runs; empty when none

  VORO_RECORD(Listing) {
    v("id", id);
    v("kind", kind);
    v("name", name);
    v("blurb", blurb);
    v("category", category);
    v("publisher", publisher);
    v("curated", curated);
    v("version", version);
    v("updated_at", updated_at);
    v("icon", icon);
    v("permissions", permissions);
    v("inputs", inputs);
    v("tools", tools);
    v("tokens", tokens);
    v("links", links);
    v("command", command);
  }
};

// One installed item.
struct Installed {
  std::string id;
  Kind kind = Kind::Mcp;
  std::string target;  // what it was installed as
  std::optional<std::string> version;
  std::optional<std::string> latest;
  std::vector<std::filesystem::path> projects;
  bool review = false;  // a tool server's definition came from the registry
  bool needs_login = false;

  VORO_RECORD(Installed) {
    v("id", id);
    v("kind", kind);
    v("target", target);
    v("version", version);
    v("latest", latest);
    v("projects", projects);
    v("review", review);
    v("needs_login", needs_login);
  }
};

// One page of the Store.
struct Page {
  std::optional<std::string> query;
  std::vector<Listing> curated;
  std::vector<Listing> results;
  std::vector<Installed> installed;
  std::vector<std::string> suggested;  // item identifiers
  std::optional<std::uint64_t> fetched_at;
  std::optional<std::string> error;  // a translated notice

  VORO_RECORD(Page) {
    v("query", query);
    v("curated", curated);
    v("results", results);
    v("installed", installed);
    v("suggested", suggested);
    v("fetched_at", fetched_at);
    v("error", error);
  }
};

}  // namespace market

VORO_EXTERN_CODEC(market::Publisher);
VORO_EXTERN_CODEC(market::Permission);
VORO_EXTERN_CODEC(market::Progress);
VORO_EXTERN_CODEC(market::Hints);
VORO_EXTERN_CODEC(market::ToolInfo);
VORO_EXTERN_CODEC(market::Input);
VORO_EXTERN_CODEC(market::Listing);
VORO_EXTERN_CODEC(market::Installed);
VORO_EXTERN_CODEC(market::Page);

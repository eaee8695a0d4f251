// core/proto/plugin.h: extensions as clients see them: the installed list
// (`Plugins`), the review of a folder before an install (`PluginReview`), the
// panels an extension draws (View, in `PluginPanel`) and what its commands
// ask the client to do (Outcome, in `PluginOutcome`). Views and outcomes
// also come from the plug-in host as JSON, read with the rules of
// core/proto/record.h, as does its compile answer (`Compiled`). Plain values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/proto/mcp.h"
#include "core/proto/show.h"
#include "core/proto/market.h"
#include "core/proto/record.h"

namespace plugin {

// Where a panel is shown: an agent's inspector or the fleet view.
VORO_ENUM(Place, Inspector, Fleet);

struct Command {
  std::string id;
  std::string title;
  std::vector<std::string> keywords;
  std::optional<std::string> icon;

  VORO_RECORD(Command) {
    v("id", id);
    v("title", title);
    v("keywords", keywords);
    v("icon", icon);
  }
};

struct Panel {
  std::string id;  // handed back to render it
  std::string title;
  Place place = Place::Inspector;
  std::optional<std::string> icon;

  VORO_RECORD(Panel) {
    v("id", id);
    v("title", title);
    v("place", place);
    v("icon", icon);
  }
};

// One installed extension.
struct PluginView {
  std::string id;
  std::string name;
  std::string version;
  std::string publisher;
  std::string description;  // empty when the manifest has none
  bool enabled = false;
  std::vector<std::filesystem::path> projects;  // where it is turned on
  bool dev = false;  // installed from a development folder
  proto::McpState state;  // its tool server in the gateway
  std::vector<market::Permission> permissions;
  std::vector<Command> commands;
  std::vector<Panel> panels;
  std::optional<std::string> pending;  // a newer version that asks for more than was granted
  std::optional<std::filesystem::path> source;

  VORO_RECORD(PluginView) {
    v("id", id);
    v("name", name);
    v("version", version);
    v("publisher", publisher);
    v("description", description);
    v("enabled", enabled);
    v("projects", projects);
    v("dev", dev);
    v("state", state);
    v("permissions", permissions);
    v("commands", commands);
    v("panels", panels);
    v("pending", pending);
    v("source", source);
  }
};

// The review of an extension folder before it is installed or updated.
struct Review {
  std::string id;
  std::string name;
  std::string version;
  std::string publisher;
  std::string digest;  // the install request hands it back unchanged
  std::vector<market::Permission> permissions;  // for an update: only what is new
  std::vector<market::Input> inputs;
  std::optional<std::string> from;  // the version installed now, for an update

  VORO_RECORD(Review) {
    v("id", id);
    v("name", name);
    v("version", version);
    v("publisher", publisher);
    v("digest", digest);
    v("permissions", permissions);
    v("inputs", inputs);
    v("from", from);
  }
};

VORO_ENUM(Tone, Neutral, Good, Warn, Bad);

// One row of a List view.
struct Item {
  std::string title;
  std::optional<std::string> detail;
  std::optional<std::string> badge;
  Tone tone = Tone::Neutral;
  std::optional<std::string> url;

  VORO_RECORD(Item) {
    v("title", title);
    v("detail", detail);
    v("badge", badge);
    v("tone", tone);
    v("url", url);
  }
};

struct Card {
  std::string title;
  std::optional<std::string> subtitle;
  std::vector<std::pair<std::string, std::string>> fields_;  // label, value (fields() is the declaration)
  Tone tone = Tone::Neutral;
  std::optional<std::string> url;

  VORO_RECORD(Card) {
    v("title", title);
    v("subtitle", subtitle);
    v("fields", fields_);
    v("tone", tone);
    v("url", url);
  }
};

// What a panel shows.
struct View {
  struct List {
    std::vector<Item> items;
    VORO_RECORD(List) { v(items); }
  };
  struct Card {
    plugin::Card card;
    VORO_RECORD(Card) { v(card); }
  };
  struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    VORO_RECORD(Table) {
      v("columns", columns);
      v("rows", rows);
    }
  };
  struct Chart {
    show::ChartKind chart = show::ChartKind::Bar;
    std::vector<std::string> labels;  // the x axis
    std::vector<show::Series> series;
    std::optional<std::string> unit;
    VORO_RECORD(Chart) {
      v("chart", chart);
      v("labels", labels);
      v("series", series);
      v("unit", unit);
    }
  };
  VORO_UNIT(Empty);
  VORO_VARIANTS(View, List, Card, Table, Chart, Empty);

  // `view` within the limits a client is shown (core/plugin/events.cpp):
  // lists, tables and charts cut to their first rows, texts to their
  // characters, addresses other than https dropped. Clamping a clamped view
  // changes nothing, so the host and the daemon both apply it.
  static View clamp(View view);
};

// What the client does after a command ran.
struct Outcome {
  VORO_UNIT(Done);
  struct Toast {
    std::string text;
    VORO_RECORD(Toast) { v(text); }
  };
  struct Show {
    View view;
    VORO_RECORD(Show) { v(view); }
  };
  struct OpenUrl {
    std::string url;
    VORO_RECORD(OpenUrl) { v(url); }
  };
  struct Copy {
    std::string text;
    VORO_RECORD(Copy) { v(text); }
  };
  struct DraftAgent {
    std::string prompt;  // of a new agent session
    VORO_RECORD(DraftAgent) { v(prompt); }
  };
  VORO_VARIANTS(Outcome, Done, Toast, Show, OpenUrl, Copy, DraftAgent);

  // `outcome` within its limits (core/plugin/events.cpp): texts cut, a shown
  // view clamped, an address that is not https turned into a toast saying
  // so. Idempotent, like View::clamp.
  static Outcome clamp(Outcome outcome);
};

// The answer of the plug-in host's compile command; JSON only.
struct Compiled {
  std::string cwasm_sha256;  // of the plugin.cwasm it wrote, lower-case hex
  std::string engine;        // the compiling engine's identity, kept as an opaque text

  VORO_RECORD(Compiled) {
    v("cwasm_sha256", cwasm_sha256);
    v("engine", engine);
  }
};

}  // namespace plugin

VORO_EXTERN_CODEC(plugin::Command);
VORO_EXTERN_CODEC(plugin::Panel);
VORO_EXTERN_CODEC(plugin::PluginView);
VORO_EXTERN_CODEC(plugin::Review);
VORO_EXTERN_CODEC(plugin::Item);
VORO_EXTERN_CODEC(plugin::Card);
VORO_EXTERN_CODEC(plugin::View);
VORO_EXTERN_CODEC(plugin::Outcome);
VORO_EXTERN_CODEC(plugin::Compiled);

// core/proto/show.h: the cards that agents put in front of the user (a
// picture, a table, a chart, a diagram, a comparison, a gallery of generated
// pictures, a visual audit). Cards are kept as JSON files and sent to the
// phone as JSON; `Series` and `ChartKind` also cross the daemon socket inside
// extension panels' charts. Plain values; declared with core/proto/record.h.
//
// JSON differs from the other records in one place: a `Body` is one object
// whose "kind" member ("image", "table", ...) names the variant, the
// variant's fields beside it ({"kind":"image","file":"a.png",...}). Written,
// "kind" comes first; read, it may stand anywhere. An array whose first
// element is the kind and whose other elements are the fields in order is
// read too.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/record.h"

namespace show {

VORO_ENUM(ChartKind, Bar, Line, Area);
constexpr auto voro_json_names(ChartKind) { return std::array<std::string_view, 3>{"bar", "line", "area"}; }

// What the pictures of a gallery are for.
VORO_ENUM(ImagePurpose, Icon, Favicon, Og, Image);
constexpr auto voro_json_names(ImagePurpose) {
  return std::array<std::string_view, 4>{"icon", "favicon", "og", "image"};
}

// One data series of a chart: one value per label; a value may be missing.
struct Series {
  std::string name;
  std::vector<std::optional<double>> values;

  VORO_RECORD(Series) {
    v("name", name);
    v("values", values);
  }
};

// One option of a comparison (not a question's answer button).
struct Choice {
  std::string name;
  std::optional<std::string> summary;
  std::vector<std::string> pros;
  std::vector<std::string> cons;
  bool recommended = false;

  VORO_RECORD(Choice) {
    v("name", name);
    v("summary", summary);
    v("pros", pros, proto::or_default);
    v("cons", cons, proto::or_default);
    v("recommended", recommended, proto::or_default);
  }
};

struct GalleryItem {
  std::string file;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  VORO_RECORD(GalleryItem) {
    v("file", file);
    v("width", width);
    v("height", height);
  }
};

// One page captured at one width, before and after a change.
struct AuditShot {
  std::string page;
  std::uint16_t width = 0;  // CSS pixels of the viewport
  std::string before;
  std::string after;
  std::uint32_t w = 0;  // pixels of the screenshots
  std::uint32_t h = 0;
  bool changed = false;
  std::uint32_t problems = 0;

  VORO_RECORD(AuditShot) {
    v("page", page);
    v("width", width);
    v("before", before);
    v("after", after);
    v("w", w);
    v("h", h);
    v("changed", changed);
    v("problems", problems);
  }
};

struct Body {
  struct Image {
    std::string file;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    VORO_RECORD(Image) {
      v("file", file);
      v("width", width);
      v("height", height);
    }
  };
  struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::vector<bool> numeric;  // one flag per column
    std::uint64_t total = 0;    // rows of the source; `rows` may hold fewer
    VORO_RECORD(Table) {
      v("columns", columns);
      v("rows", rows);
      v("numeric", numeric);
      v("total", total);
    }
  };
  struct Chart {
    ChartKind chart = ChartKind::Bar;
    std::vector<std::string> labels;
    std::vector<Series> series;
    std::optional<std::string> unit;
    VORO_RECORD(Chart) {
      v("chart", chart);
      v("labels", labels);
      v("series", series);
      v("unit", unit);
    }
  };
  struct Diagram {
    std::string language;
    std::string source;
    std::optional<std::string> image;
    std::optional<std::string> image_dark;
    std::uint32_t width = 0;  // 0 until drawn
    std::uint32_t height = 0;
    std::optional<std::string> error;
    bool dark = false;
    VORO_RECORD(Diagram) {
      v("language", language);
      v("source", source);
      v("image", image);
      v("image_dark", image_dark);
      v("width", width);
      v("height", height);
      v("error", error);
      v("dark", dark, proto::or_default);
    }
  };
  struct Compare {
    std::vector<Choice> options;
    VORO_RECORD(Compare) { v("options", options); }
  };
  struct Gallery {
    ImagePurpose purpose = ImagePurpose::Image;
    std::vector<GalleryItem> items;
    std::optional<std::uint64_t> picked;  // position in `items`
    std::string model;
    std::optional<double> usd;
    std::optional<std::int64_t> credits;
    std::uint32_t rounds = 0;
    std::vector<std::string> written;
    VORO_RECORD(Gallery) {
      v("purpose", purpose);
      v("items", items);
      v("picked", picked);
      v("model", model);
      v("usd", usd);
      v("credits", credits);
      v("rounds", rounds, proto::or_default);
      v("written", written, proto::or_default);
    }
  };
  struct Audit {
    std::vector<AuditShot> shots;
    std::vector<std::string> problems;
    VORO_RECORD(Audit) {
      v("shots", shots);
      v("problems", problems);
    }
  };
  VORO_VARIANTS(Body, Image, Table, Chart, Diagram, Compare, Gallery, Audit);
};

// The "kind" of each Body variant, in variant order.
inline constexpr std::array<std::string_view, 7> kBodyKinds{"image",   "table",   "chart", "diagram",
                                                            "compare", "gallery", "audit"};

// One card.
struct Show {
  std::string id;
  std::uint64_t at = 0;  // ms since the Unix epoch
  std::string title;
  std::optional<std::string> caption;
  Body body;

  VORO_RECORD(Show) {
    v("id", id);
    v("at", at);
    v("title", title);
    v("caption", caption);
    v("body", body);
  }
};

}  // namespace show

// Body's JSON is internally tagged (above): its two JSON functions are its own.
template <>
void proto::Codec<show::Body>::write_json(json::Writer& w, const show::Body& value);
template <>
void proto::Codec<show::Body>::read_json(json::Reader& r, show::Body& value);

VORO_EXTERN_CODEC(show::Series);
VORO_EXTERN_CODEC(show::Choice);
VORO_EXTERN_CODEC(show::GalleryItem);
VORO_EXTERN_CODEC(show::AuditShot);
VORO_EXTERN_CODEC(show::Body);
VORO_EXTERN_CODEC(show::Show);

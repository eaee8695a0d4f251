/*
 * Turns a layer tree into a flat map from path to JSON state and compares two such maps.
 * `layer_states` walks the tree from the root through sublayers and masks, and `state` reduces
 * each layer to its model values, with long paths shrunk to a digest. A caller takes one snapshot
 * before its changes and one after, then passes both to `changed_layers`. The snapshots are plain
 * copies, so later changes to the tree do not affect them.
 */
#include "menubar/island/controller/record.h"

#include <cstdint>
#include <algorithm>
#include <functional>

namespace island {

namespace {

using json = nlohmann::ordered_json;

json colour(const draw::Colour& c) { return json::array({c.r, c.g, c.b, c.a}); }

// A path as its step count and a sum that changes with any coordinate.
json path_digest(const draw::Path& path) {
  // The weight rises by 0.618 before each coordinate, so order matters: in a first step with op 0,
  // (10, 20) adds 16.18 + 44.72 = 60.9, but (20, 10) adds 54.72.
  double sum = 0;
  double weight = 1;
  for (const draw::Path::Step& step : path.steps()) {
    sum += static_cast<double>(step.op) * weight;
    for (double v : step.p) {
      weight += 0.618;
      sum += v * weight;
    }
  }
  return json::array({path.steps().size(), sum});
}

json state(const draw::Layer& layer) {
  const draw::Numbers& n = layer.model;
  json out;
  out["frame"] = json::array({layer.frame().x, layer.frame().y, layer.frame().width, layer.frame().height});
  out["anchor"] = json::array({n.anchor.x, n.anchor.y});
  out["opacity"] = n.opacity;
  out["transform"] = json::array({n.scale_x, n.scale_y, n.rotation, n.translate_x, n.translate_y});
  out["shadow"] = json::array({n.shadow_opacity, n.shadow_radius, n.blur_radius});
  out["hidden"] = layer.hidden;
  out["background"] = colour(layer.background);
  if (layer.shape) {
    out["path"] = path_digest(layer.shape->path);
    out["fill"] = colour(layer.shape->fill);
    out["stroke"] = colour(layer.shape->stroke);
  }
  if (layer.shadow && layer.shadow->path) out["shadow_path"] = path_digest(*layer.shadow->path);
  if (layer.text) out["text"] = layer.text->string;
  // Only the presence of contents is noted, so replacing one image with another does not show
  // here.
  out["contents"] = layer.contents != nullptr;
  json keys = json::array();
  // The begin time goes in with the key, so an animation added again under the same key counts as
  // a change when it starts at another moment.
  for (const auto& [key, animation] : layer.animations()) keys.push_back(json::array({key, animation.begin_time}));
  out["animations"] = keys;
  out["sublayers"] = layer.sublayers().size();
  return out;
}

}  // namespace

std::map<std::string, json> layer_states(const draw::Layer& root) {
  std::map<std::string, json> out;
  std::function<void(const draw::Layer&, const std::string&)> walk = [&](const draw::Layer& layer,
                                                                         const std::string& path) {
    out.emplace(path, state(layer));
    // A name that comes again among siblings (an old content layer still
    // leaving beside the new one) is told apart by its index.
    const auto& subs = layer.sublayers();
    std::map<std::string, int> seen;
    // Runs backwards so that the last sibling, the newest content, keeps the plain name. With two
    // "content" layers, index 1 stays "content" and index 0 becomes "content#0".
    for (std::size_t i = subs.size(); i-- > 0;) {
      std::string name = subs[i]->name.empty() ? std::to_string(i) : subs[i]->name;
      if (seen[name]++ > 0) name += "#" + std::to_string(i);
      walk(*subs[i], path + "/" + name);
    }
    // A mask hangs off its layer rather than among the sublayers, so it needs its own step.
    if (layer.mask) walk(*layer.mask, path + "/" + (layer.mask->name.empty() ? "mask" : layer.mask->name));
  };
  walk(root, root.name.empty() ? "root" : root.name);
  return out;
}

std::vector<std::string> changed_layers(const std::map<std::string, json>& before,
                                        const std::map<std::string, json>& after) {
  std::vector<std::string> out;
  for (const auto& [path, s] : after) {
    auto it = before.find(path);
    if (it == before.end() || it->second != s) out.push_back(path);
  }
  for (const auto& [path, s] : before)
    if (!after.contains(path)) out.push_back(path);
  // Removed paths were appended after the others, so the list has to be sorted again.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace island

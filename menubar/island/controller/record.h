// menubar/island/controller/record.h: the island's layer tree as data, so a
// test or the headless dump can see which layers a present changed.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "menubar/island/draw/layer.h"

namespace island {

// Each layer below and including `root`, by its path of names ("root/body/
// fill"; an unnamed layer is its index among its siblings), with what it
// shows: model numbers, colours, shape, text, animation keys, sublayers.
std::map<std::string, nlohmann::ordered_json> layer_states(const draw::Layer& root);

// The paths whose state differs between two snapshots, or that are in only
// one of them, in path order. A name repeated among siblings is told apart
// by "#<index>" on all but the last of them.
std::vector<std::string> changed_layers(const std::map<std::string, nlohmann::ordered_json>& before,
                                        const std::map<std::string, nlohmann::ordered_json>& after);

}  // namespace island

// desktop-helper/capture.h: `voro-ai capture`: the area picker, the shot of
// what was picked, the editor on the screen under the pointer, and one result
// line once the user sends, copies or cancels; `capture --preview in out`
// draws the editor with sample marks into image files instead.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "desktop-helper/annotate.h"
#include "desktop-helper/commands.h"

namespace capture {

inline constexpr const char* kHint =
    "Arraste para capturar uma área ou clique numa janela  ·  ↵ tela inteira  ·  Esc cancela";
// The widest a saved capture is.
inline constexpr int kSavedWidth = 1600;

// The four sample marks of the preview, at fixed fractions of a w × h image.
std::vector<annotate::Mark> sample_marks(double w, double h);
// What the spoken comment gets of the context: the texts "project" and
// "agent" and a list of texts "vocabulary".
nlohmann::json voice_context(const nlohmann::json& context);
// The preview's second file: `out` with every ".png" as "-composta.png".
std::string composed_path(const std::string& out);

[[noreturn]] void run(const voro_ai::Args& args);

}  // namespace capture

// desktop-helper/editor.h: the capture editor: the screenshot on the
// annotation canvas with the tool pills above and, below, the microphone,
// the comment field, the destination, Copy and Send. It ends with exactly
// one outcome (send, copy or cancel) handed to `done`. The window itself is
// the caller's (an X11 window, or a bitmap for the preview): the editor lays
// out, draws and takes the keys and the mouse in window points, origin at
// the top-left.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop-helper/canvas.h"
#include "desktop-helper/captures.h"
#include "desktop-helper/geometry.h"
#include "desktop-helper/images.h"
#include "desktop-helper/pill.h"

typedef struct _cairo cairo_t;

namespace editor {

// The spoken comment: started by holding the microphone; every text it
// reports (partials, then the final and formatted ones) goes to `on_text`.
class Voice {
 public:
  virtual ~Voice() = default;
  // False when it could not start.
  virtual bool start(std::function<void(const std::string&)> on_text) = 0;
  // Finishes the dictation; its last texts still come.
  virtual void stop() = 0;
  // Ends it at once.
  virtual void cancel() = 0;
};

struct Outcome {
  enum class Kind { Send, Copy, Cancel };
  Kind kind = Kind::Cancel;
  images::Picture image;
  std::string comment;
  std::optional<std::string> target;
};

// A key as the window got it: its name (X11's keysym name, "Return",
// "Escape", "z"), the text it types, and the modifiers held.
struct Key {
  std::string name;
  std::string text;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool super = false;
};

struct Tool {
  annotate::Kind kind;
  const char* symbol;
  const char* label;
  const char* key;
};
inline constexpr Tool kTools[] = {
    {annotate::Kind::Arrow, "arrow.up.right", "Seta", "S"},
    {annotate::Kind::Box, "rectangle", "Caixa", "C"},
    {annotate::Kind::Text, "textformat", "Texto", "T"},
    {annotate::Kind::Blur, "eye.slash", "Desfoque", "D"},
};

inline constexpr const char* kPlaceholder = "O que fazer com isso? Escreva ou segure o microfone";
inline constexpr pill::Rgba kBackground{0.086, 0.086, 0.094, 1};
inline constexpr double kMinWidth = 600;
inline constexpr double kMinHeight = 400;

// The window's frame for an image on a screen whose visible frame is
// `visible` (none: 1440 × 900 at the origin).
geometry::Rect window_frame(const images::Picture& image, const std::optional<geometry::Rect>& visible);

class Editor {
 public:
  Editor(images::Picture image, std::vector<captures::Target> targets, std::shared_ptr<Voice> voice);

  // The window's size; lays everything out again.
  void resize(double w, double h);
  double width() const { return w_; }
  double height() const { return h_; }
  void draw(cairo_t* cr);

  // True when the key was taken.
  bool key(const Key& k);
  void mouse_down(double x, double y);
  void mouse_moved(double x, double y, bool held);
  void mouse_up(double x, double y);
  // The window's close button.
  void closed();

  void choose(annotate::Kind kind);
  void undo_mark();
  void copy_image();
  void send_image();
  void picked_destination(std::size_t index);
  // Adds marks (the worth-keeping rule applies) and sets the comment.
  void fill(const std::vector<annotate::Mark>& marks, const std::string& comment);

  std::function<void(Outcome)> done = [](Outcome) {};
  bool finished() const { return finished_; }
  canvas::Canvas& canvas() { return canvas_; }
  const std::string& comment() const { return comment_; }
  bool editing_comment() const { return editing_; }
  std::size_t target() const { return target_; }
  bool menu_open() const { return menu_open_; }

  // The parts' frames, for the window's owner and its tests.
  const pill::Pill& tool_pill(std::size_t i) const { return *tools_[i]; }
  const pill::Pill& undo_pill() const { return *undo_; }
  const pill::Pill& mic_pill() const { return *mic_; }
  const pill::Pill& destination_pill() const { return *destination_; }
  const pill::Pill& copy_pill() const { return *copy_; }
  const pill::Pill& send_pill() const { return *send_; }
  geometry::Rect canvas_frame() const { return canvas_frame_; }
  geometry::Rect comment_frame() const { return plate_; }
  // The row of menu item `i` while the destinations menu is open.
  geometry::Rect menu_row(std::size_t i) const;

 private:
  void finish(Outcome outcome);
  void layout();
  void set_destination_title();
  std::vector<pill::Pill*> pills();
  geometry::Point canvas_point(double x, double y) const;

  canvas::Canvas canvas_;
  std::vector<captures::Target> targets_;
  std::shared_ptr<Voice> voice_;
  std::vector<std::unique_ptr<pill::Pill>> tools_;
  std::unique_ptr<pill::Pill> undo_, mic_, destination_, copy_, send_;
  std::string comment_;
  bool editing_ = false;
  std::size_t target_ = 0;
  bool finished_ = false;
  bool menu_open_ = false;
  pill::Pill* pressed_ = nullptr;
  bool canvas_held_ = false;
  std::string voice_base_;
  double w_ = 1000, h_ = 700;
  geometry::Rect canvas_frame_, plate_;
};

}  // namespace editor

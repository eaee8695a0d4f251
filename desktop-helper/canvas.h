// desktop-helper/canvas.h: the annotation canvas in the middle of the
// capture editor: the screenshot scaled to fit, arrows, boxes and blurred
// areas dragged, texts placed by a click and typed, the last mark undone,
// and the final picture composed. Marks are kept in image pixels (bottom-left
// origin), so the result does not depend on the window's size or scale. The
// canvas's own points have their origin at its bottom-left corner too.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop-helper/annotate.h"
#include "desktop-helper/geometry.h"
#include "desktop-helper/images.h"

typedef struct _cairo cairo_t;

namespace canvas {

inline constexpr double kMargin = 12;

class Canvas {
 public:
  explicit Canvas(images::Picture image);

  // The canvas's size in points and its screen's backing scale (0: none).
  void set_bounds(double w, double h, double backing_scale);
  double width() const { return w_; }
  double height() const { return h_; }

  // Where the image is drawn, in the canvas's points.
  geometry::Rect image_rect() const;
  // A canvas point as an image point, clamped to the picture.
  geometry::Point to_image(geometry::Point p) const;

  // Commits a mark (one not worth keeping is dropped).
  void add(annotate::Mark mark);
  void undo();
  // Turns the open text into a text mark; a blank one leaves none.
  void commit_typing();
  // The screenshot with all marks drawn in, at full size.
  std::optional<images::Picture> composed();

  annotate::Kind tool = annotate::Kind::Arrow;
  std::function<void()> changed = [] {};
  const std::vector<annotate::Mark>& marks() const { return marks_; }
  const annotate::Blurred& blurred() const { return blurred_; }
  const images::Picture& image() const { return image_; }

  // The mouse, in the canvas's points.
  void mouse_down(geometry::Point v);
  void mouse_dragged(geometry::Point v);
  void mouse_up();

  // The text being typed: open while a text was placed and not committed.
  bool typing() const { return typing_.has_value(); }
  // Typed characters (UTF-8) and Backspace for the open text.
  void type(const std::string& text);
  void backspace();
  // The open text's point size on the canvas.
  double typing_size() const;

  // Draws the canvas with its picture and marks into `cr`, whose user space
  // is the canvas's points with the origin at its top-left (Cairo's).
  void draw(cairo_t* cr) const;

 private:
  struct Typing {
    std::string text;
    geometry::Point at;    // the image point its text goes to
    geometry::Point view;  // where it was clicked, in canvas points
  };

  images::Picture image_;
  std::vector<annotate::Mark> marks_;
  annotate::Blurred blurred_;
  std::optional<annotate::Mark> draft_;
  std::optional<Typing> typing_;
  double w_ = 0, h_ = 0, scale_ = 0;
};

}  // namespace canvas

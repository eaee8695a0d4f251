/*
 * Keeps the layer tree and works out what a layer shows at a given time. Key paths are the common
 * language: the same lookup serves setting model values, reading them back and applying
 * animations, so a path unknown to it is ignored everywhere. Animations never write to the model;
 * `presented_at` starts from a copy of it and lays each animation over that copy in the order
 * added. Attaching and detaching keep a parent's list and the child's back pointer in step. Open
 * transactions share one start time, held per thread.
 */
#include "menubar/island/draw/layer.h"

#include <algorithm>

#include "menubar/island/draw/animator.h"

namespace island::draw {
namespace {

// The single-number key paths and where each lives.
struct Field {
  std::string_view path;
  double Numbers::*member;
};
// A number becomes settable and animatable by path through an entry here; points and their
// components are matched in the two functions below. Both rotation paths reach the same number.
constexpr Field kFields[] = {
    {"opacity", &Numbers::opacity},
    {"zPosition", &Numbers::z_position},
    {"transform.scale.x", &Numbers::scale_x},
    {"transform.scale.y", &Numbers::scale_y},
    {"transform.rotation.z", &Numbers::rotation},
    {"transform.rotation", &Numbers::rotation},
    {"transform.translation.x", &Numbers::translate_x},
    {"transform.translation.y", &Numbers::translate_y},
    {"cornerRadius", &Numbers::corner_radius},
    {"borderWidth", &Numbers::border_width},
    {"lineWidth", &Numbers::line_width},
    {"strokeStart", &Numbers::stroke_start},
    {"strokeEnd", &Numbers::stroke_end},
    {"lineDashPhase", &Numbers::line_dash_phase},
    {"shadowOpacity", &Numbers::shadow_opacity},
    {"shadowRadius", &Numbers::shadow_radius},
    {"filters.blur.inputRadius", &Numbers::blur_radius},
    {"birthRate", &Numbers::birth_rate},
};

// Both take a const or a mutable Numbers and answer in kind.
template <class N>
auto point_of(N& n, std::string_view path) -> decltype(&n.position) {
  if (path == "position") return &n.position;
  if (path == "anchorPoint") return &n.anchor;
  if (path == "shadowOffset") return &n.shadow_offset;
  return nullptr;
}

template <class N>
auto scalar_of(N& n, std::string_view path) -> decltype(&n.opacity) {
  for (const Field& f : kFields)
    if (f.path == path) return &(n.*f.member);
  if (path == "position.x") return &n.position.x;
  if (path == "position.y") return &n.position.y;
  if (path == "bounds.size.width") return &n.bounds.width;
  if (path == "bounds.size.height") return &n.bounds.height;
  if (path == "bounds.origin.x") return &n.bounds.x;
  if (path == "bounds.origin.y") return &n.bounds.y;
  return nullptr;
}

// The depth of nested transactions, and the time taken by the outermost; the time means something
// only while the depth is above 0.
thread_local int open_transactions = 0;
thread_local double transaction_time = 0;

}  // namespace

std::optional<Value> read_key(const Numbers& n, std::string_view key_path) {
  // Only x is read, so when the two scales differ this path does not tell the y scale.
  if (key_path == "transform.scale") return Value(n.scale_x);
  if (const double* d = scalar_of(n, key_path)) return Value(*d);
  if (const Point* p = point_of(n, key_path)) return Value(p->x, p->y);
  return std::nullopt;
}

bool write_key(Numbers& n, std::string_view key_path, const Value& value) {
  if (key_path == "transform.scale") {
    n.scale_x = n.scale_y = value[0];
    return true;
  }
  if (double* d = scalar_of(n, key_path)) {
    *d = value[0];
    return true;
  }
  if (Point* p = point_of(n, key_path)) {
    p->x = value[0];
    // A one-component value fills both coordinates: 5 written to "position" gives (5, 5).
    p->y = value.n > 1 ? value[1] : value[0];
    return true;
  }
  return false;
}

// The constructor is private, which rules out `make_shared`. Every layer starts out in a shared
// pointer, which `remove_from_parent` relies on when it calls `shared_from_this`.
LayerRef Layer::make(std::string name) { return LayerRef(new Layer(std::move(name))); }

Box Layer::frame() const {
  const Numbers& n = model;
  // The anchor is a fraction of the size: position (50, 20) with a 40 × 10 box and anchor (0.5,
  // 0.5) gives the corner (30, 15).
  return {n.position.x - n.anchor.x * n.bounds.width, n.position.y - n.anchor.y * n.bounds.height, n.bounds.width,
          n.bounds.height};
}

// Uses the anchor as it stands, so set the anchor first; changing it afterwards moves the frame.
// The origin of the bounds is left alone.
void Layer::set_frame(const Box& frame) {
  model.bounds.width = frame.width;
  model.bounds.height = frame.height;
  model.position = {frame.x + model.anchor.x * frame.width, frame.y + model.anchor.y * frame.height};
}

void Layer::add_sublayer(LayerRef layer) { insert_sublayer(std::move(layer), sublayers_.size()); }

void Layer::insert_sublayer(LayerRef layer, std::size_t index) {
  if (!layer || layer.get() == this) return;
  // Leaving the old parent comes before the index is clamped, since that parent may be this very
  // layer and its list then shrinks. Moving the first of three to index 3 leaves two, so the index
  // becomes 2 and the layer goes last.
  layer->remove_from_parent();
  layer->parent_ = this;
  index = std::min(index, sublayers_.size());
  sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), std::move(layer));
}

void Layer::remove_from_parent() {
  Layer* parent = parent_;
  if (!parent) return;
  // Held while it leaves, since the parent's entry may be the last owner.
  LayerRef self = shared_from_this();
  auto& list = parent->sublayers_;
  list.erase(std::remove(list.begin(), list.end(), self), list.end());
  parent_ = nullptr;
}

void Layer::remove_all_sublayers() {
  // Others may still hold these layers, and their raw parent pointers must not outlive the
  // attachment.
  for (const LayerRef& l : sublayers_) l->parent_ = nullptr;
  sublayers_.clear();
}

bool Layer::set_key(std::string_view key_path, const Value& value) { return write_key(model, key_path, value); }

std::optional<Value> Layer::key(std::string_view key_path) const { return read_key(model, key_path); }

namespace {

// What reduced motion keeps: a short fade that runs once.
bool kept_when_reduced(const Animation& a) {
  // The limit is inclusive: an active duration of 0.5 is kept, 0.6 is not.
  return a.kind == Animation::Kind::Basic && a.key_path == "opacity" && !a.endless() && a.active_duration() <= 0.5;
}

}  // namespace

void Layer::add(std::string key, Animation animation) {
  // Runs before the reduced-motion test, so even an animation that is then dropped ends the one
  // that held its key.
  remove_animation(key);
  if (Animator::reduced() && !kept_when_reduced(animation)) return;
  if (animation.begin_time == 0) animation.begin_time = Transaction::time();
  animations_.emplace_back(std::move(key), std::move(animation));
}

// The pointer refers into the layer's own list; adding or removing an animation can invalidate it.
const Animation* Layer::animation(std::string_view key) const {
  for (const auto& [k, a] : animations_)
    if (k == key) return &a;
  return nullptr;
}

std::vector<std::string> Layer::animation_keys() const {
  std::vector<std::string> keys;
  for (const auto& entry : animations_) keys.push_back(entry.first);
  return keys;
}

void Layer::remove_animation(std::string_view key) {
  std::erase_if(animations_, [&](const auto& entry) { return entry.first == key; });
}

void Layer::remove_all_animations() { animations_.clear(); }

Numbers Layer::presented_at(double now) const {
  Numbers shown = model;
  for (const auto& [key, a] : animations_) {
    // Each animation runs over the model value; a later one on the same
    // path covers an earlier one, unless it adds to it.
    const std::optional<Value> model_value = read_key(model, a.key_path);
    // An animation on a path the numbers lack, such as "path" or "shadowPath", is passed over
    // here; `presented_path` handles those two.
    if (!model_value) continue;
    std::optional<Value> v = a.at(now, *model_value);
    if (!v) continue;
    if (a.additive) {
      // The read cannot fail, as the same path was just found in the model. It takes the value
      // built up so far: if an earlier animation shows x at 30 and this one gives 5, the result is
      // 35, whatever the model holds.
      const Value beneath = *read_key(shown, a.key_path);
      for (int i = 0; i < v->n; ++i) v->v[static_cast<std::size_t>(i)] += beneath[i];
    }
    write_key(shown, a.key_path, *v);
  }
  return shown;
}

std::optional<Path> Layer::presented_path(std::string_view key_path, double now) const {
  const Path* model_path = nullptr;
  if (key_path == "path" && shape) model_path = &shape->path;
  if (key_path == "shadowPath" && shadow && shadow->path) model_path = &*shadow->path;
  if (!model_path) return std::nullopt;
  Path shown = *model_path;
  // Paths are not added together: the last animation that yields a path replaces the earlier ones,
  // and with none the model's path stays.
  for (const auto& [key, a] : animations_) {
    if (a.key_path != key_path) continue;
    if (std::optional<Path> p = a.path_at(now, *model_path)) shown = std::move(*p);
  }
  return shown;
}

Transaction::Transaction() {
  // Only the outermost transaction reads the clock; an inner one finds the depth above 0 and keeps
  // the time already taken.
  if (open_transactions++ == 0) transaction_time = Animator::media_time();
}

Transaction::~Transaction() { --open_transactions; }

double Transaction::time() { return open_transactions > 0 ? transaction_time : Animator::media_time(); }

// The transaction closes by its destructor, so the depth is restored even if `steps` throws.
void quietly(const std::function<void()>& steps) {
  Transaction t;
  steps();
}

LayerRef sublayer(const Layer& root, std::string_view name) {
  // A child is tested before its descendants, and those before the next sibling, so with duplicate
  // names the first in that order wins. Masks are not sublayers and are not searched.
  for (const LayerRef& child : root.sublayers()) {
    if (child->name == name) return child;
    if (LayerRef found = sublayer(*child, name)) return found;
  }
  return nullptr;
}

}  // namespace island::draw

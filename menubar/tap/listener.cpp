/*
 * Listens to raw key events on an X connection and turns them into edges of the voice key. The
 * constructor opens the connection and checks XInput; start() selects the raw events and sets a
 * fresh watch; pump() drains the connection, keeps the set of held modifiers current and passes
 * each relevant event to edge(). The selection stays on exactly while State::key is set, which is
 * why start() and stop() test that field before touching it.
 */
#include "menubar/tap/listener.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <set>

#include "menubar/hotkeys/x_errors.h"
#include "menubar/hotkeys/x_watch.h"

namespace tap {
namespace {

// XF86XK_Fn, the evdev KEY_FN keysym (its header's macro is undefined again
// at the header's end).
constexpr unsigned long kFnKeysym = 0x10081000 + 0x1D0;

// The modifier keys as the Mac names them: key code, and the flags the key
// sets while held (the device bits tell left from right).
struct ModifierRow {
  unsigned long keysym;
  Modifier modifier;
};
// modifier_of() takes the first row that matches. Both right Alt keysyms map to code 61, so the
// edge rule sees one key whatever the layout calls it.
constexpr ModifierRow kModifiers[] = {
    {XK_Shift_L, {56, kShiftFlag | 0x2}},
    {XK_Shift_R, {60, kShiftFlag | 0x4}},
    {XK_Control_L, {59, kControlFlag | 0x1}},
    {XK_Control_R, {62, kControlFlag | 0x2000}},
    {XK_Alt_L, {58, kOptionFlag | 0x20}},
    {XK_Alt_R, {61, kOptionFlag | kRightOptionFlag}},
    // Where the right Alt is AltGr it still is the right ⌥ key.
    {XK_ISO_Level3_Shift, {61, kOptionFlag | kRightOptionFlag}},
    {XK_Super_L, {55, kCommandFlag | 0x8}},
    {XK_Super_R, {54, kCommandFlag | 0x10}},
    {XK_Caps_Lock, {57, 0x10000}},
    {kFnKeysym, {kFnCode, kFnFlag}},
};

}  // namespace

std::optional<Modifier> modifier_of(unsigned long keysym) {
  for (const ModifierRow& row : kModifiers)
    if (row.keysym == keysym) return row.modifier;
  return std::nullopt;
}

struct Listener::State {
  Display* dpy = nullptr;
  int opcode = -1;  // XInput's major opcode; -1 when it does not answer 2.0
  std::optional<hotkey::VoiceKey> key;
  std::optional<Watch> watch;
  // Keycodes rather than flags are kept, so with both Shift keys down, releasing one leaves the
  // shift flag set through the other.
  std::set<unsigned> held;  // keycodes of the modifiers held now
  std::optional<hotkeys::XWatch> wakes;

  // Group 0 and level 0 are asked for, so the answer does not depend on the layout group or on
  // modifiers held at the moment.
  std::optional<Modifier> modifier(unsigned keycode) const {
    return modifier_of(XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(keycode), 0, 0));
  }

  std::uint64_t flags() const {
    std::uint64_t out = 0;
    for (unsigned keycode : held)
      if (std::optional<Modifier> m = modifier(keycode)) out |= m->flags;
    return out;
  }

  // With raw false the mask stays empty, and selecting an empty mask is how XInput ends a
  // selection.
  void select(bool raw) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (raw) {
      XISetMask(bits, XI_RawKeyPress);
      XISetMask(bits, XI_RawKeyRelease);
    }
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    hotkeys::ErrorTrap trap(dpy);
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
    trap.finish();
  }

  // The modifiers already held when the watch starts.
  void read_held() {
    held.clear();
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    for (unsigned code = 8; code < 256; ++code)
      if ((keys[code / 8] >> (code % 8)) & 1 && modifier(code)) held.insert(code);
  }

  // The held set changes before flags() is read, because edge() expects the modifiers as they are
  // after the event. The release of an ordinary key gives no edge.
  void raw_key(const XIRawEvent& raw, bool down, std::vector<Edge>& out) {
    const auto keycode = static_cast<unsigned>(raw.detail);
    std::optional<Modifier> m = modifier(keycode);
    std::optional<Edge> got;
    if (m) {
      if (down) held.insert(keycode);
      else held.erase(keycode);
      got = edge(watch, kFlagsChanged, m->code, flags());
    } else if (down) {
      got = edge(watch, kKeyDown, 0, flags());
    }
    if (got) out.push_back(*got);
  }
};

Listener::Listener(std::function<void()> wake) : state_(std::make_unique<State>()) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return;
  State& s = *state_;
  s.dpy = XOpenDisplay(nullptr);
  if (!s.dpy) return;
  // The version numbers go in as what this client knows and come back as what the server supports,
  // so major is tested only after the call.
  int event = 0, error = 0, major = 2, minor = 2;
  if (XQueryExtension(s.dpy, "XInputExtension", &s.opcode, &event, &error) &&
      XIQueryVersion(s.dpy, &major, &minor) == Success && major >= 2) {
    s.wakes.emplace(s.dpy, std::move(wake));
  } else {
    // XQueryExtension may already have stored an opcode; may_listen() relies on -1 to say that the
    // version check failed.
    s.opcode = -1;
  }
}

Listener::~Listener() {
  State& s = *state_;
  // The watcher was built on this connection, so it goes before the connection is closed.
  s.wakes.reset();
  if (s.dpy) XCloseDisplay(s.dpy);
}

bool Listener::may_listen() const { return state_->opcode >= 0; }

bool Listener::has_fn_key() const { return state_->dpy && XKeysymToKeycode(state_->dpy, kFnKeysym) != 0; }

void Listener::start(hotkey::VoiceKey key) {
  if (key != hotkey::VoiceKey::Fn && key != hotkey::VoiceKey::RightOption) return stop();
  State& s = *state_;
  if (!may_listen()) return;
  // Changing from one voice key to the other keeps the selection that is already in place.
  if (!s.key) s.select(true);
  s.key = key;
  // A voice key that is already down at this point counts as not held, so its release gives no Up.
  s.watch = Watch{false, key};
  s.read_held();
}

void Listener::stop() {
  State& s = *state_;
  // The watch is dropped first, then a second call returns early because key is already empty.
  s.watch.reset();
  if (!s.key) return;
  s.key.reset();
  s.select(false);
}

bool Listener::watching(hotkey::VoiceKey key) const { return state_->key == key; }

void Listener::pump(std::vector<Edge>& out) {
  State& s = *state_;
  if (!s.wakes) return;
  while (XPending(s.dpy) > 0) {
    XEvent event;
    XNextEvent(s.dpy, &event);
    // Xlib caches the keyboard map; without this refresh, modifier() would go on using the old
    // layout after a change.
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      continue;
    }
    XGenericEventCookie& cookie = event.xcookie;
    // XGetEventData comes last in the test, so event data is claimed only for XInput events, and
    // each successful claim reaches XFreeEventData below.
    if (event.type != GenericEvent || cookie.extension != s.opcode || !XGetEventData(s.dpy, &cookie)) continue;
    if (s.key && (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawKeyRelease))
      s.raw_key(*static_cast<const XIRawEvent*>(cookie.data), cookie.evtype == XI_RawKeyPress, out);
    XFreeEventData(s.dpy, &cookie);
  }
  s.wakes->read_all();
}

}  // namespace tap

// desktop-helper/platform/linux/loaded.h: the desktop's libraries (X11 and its
// extensions, Cairo, AT-SPI with GLib, PulseAudio, libsndfile, libsamplerate),
// opened the first time a call needs one. The helper does not link them:
// every call is a fresh start of the helper, and loading them with what they
// pull in (about sixty libraries) cost every start, also the model calls and
// key reads that never draw, look at a window or listen.
//
// Each library has a table of the functions the helper calls, declared in
// its `*_lib.h` header with VORO_LOADED_TABLE; that header also turns each
// of those functions' names into a call through its table, so the code
// reads as the library's own calls. Code includes that header in place of
// the library's: after it, the library's headers must not be included again
// for the first time (their declarations would meet the names turned into
// calls), which is why each `*_lib.h` includes every header of its library
// the helper uses.
//
// A library that cannot be opened, or lacks one of its table's functions,
// ends the helper at that first call with an error line naming the file and
// the reason (exit code 1), where the loader refused to start it before.
#pragma once

namespace loaded {

// One opened library file; the handle stays open for the process's life.
struct Library {
  void* handle = nullptr;
  const char* file = nullptr;
};

// Opens `file` (a soname) or ends the helper with an error naming it.
Library open(const char* file);
// The function `name` of `library`, or the end of the helper with an error
// naming the file and the function.
void* function(const Library& library, const char* name);

template <class Fn>
void bind(const Library& library, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(function(library, name));
}

}  // namespace loaded

#define VORO_LOADED_MEMBER(name) decltype(&::name) name;
// The table `Type` of the functions LIST names (LIST(F) applies F to each)
// and `accessor`, which opens the library on its first call (from any
// thread) and returns the filled table.
#define VORO_LOADED_TABLE(Type, accessor, LIST) \
  namespace loaded {                            \
  struct Type {                                 \
    LIST(VORO_LOADED_MEMBER)                    \
  };                                            \
  const Type& accessor();                       \
  }

#define VORO_LOADED_BIND(name) ::loaded::bind(library, #name, table.name);
// The accessor of VORO_LOADED_TABLE: opens `file` and binds the table once,
// on the first call, whichever thread makes it. In a source where the
// functions' names are not yet turned into calls through the table.
#define VORO_LOADED_DEFINE(Type, accessor, file, LIST) \
  const loaded::Type& loaded::accessor() {             \
    static const Type filled = [] {                    \
      Type table;                                      \
      const Library library = open(file);              \
      LIST(VORO_LOADED_BIND)                           \
      return table;                                    \
    }();                                               \
    return filled;                                     \
  }

// The tables' names are the functions' own here: the headers' calls through
// the tables are left out.
#define VORO_LOADED_BINDING 1

#include "desktop-helper/platform/linux/loaded.h"

#include <dlfcn.h>

#include <string>

#include "desktop-helper/out.h"
#include "desktop-helper/platform/linux/atspi_lib.h"
#include "desktop-helper/platform/linux/cairo_lib.h"
#include "desktop-helper/platform/linux/pulse_lib.h"
#include "desktop-helper/platform/linux/sound_files_lib.h"
#include "desktop-helper/platform/linux/x11_lib.h"

namespace loaded {
namespace {

// Opens shared libraries and looks up their functions, ending the process with a printed reason
// when either step fails. Because failure does not return, callers use the handle or pointer
// without checking it. The definitions at the end join the two steps: each accessor opens its
// file, resolves its whole list and keeps the filled table in a function-local static, which C++
// initialises once even when threads race.
[[noreturn]] void fail(const char* file, const std::string& why) {
  helper::out::error("Não foi possível carregar a biblioteca " + std::string(file) + ": " + why);
  helper::finish(1);
}

}  // namespace

Library open(const char* file) {
  // Lazy binding, as the loader bound the linked libraries at start: a
  // call pays only for the functions it reaches.
  void* handle = ::dlopen(file, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror may return null, which cannot be made into a std::string, hence the fallback text.
    const char* why = ::dlerror();
    fail(file, why ? why : "não encontrada");
  }
  return Library{handle, file};
}

void* function(const Library& library, const char* name) {
  void* found = ::dlsym(library.handle, name);
  if (found == nullptr) fail(library.file, "falta a função " + std::string(name));
  return found;
}

}  // namespace loaded

// Type and accessor must match the VORO_LOADED_TABLE line of the header. Two tables may share a
// file, as the Cairo ones do: dlopen then returns the same handle again.
VORO_LOADED_DEFINE(X11, x11, "libX11.so.6", VORO_X11_FUNCTIONS)
VORO_LOADED_DEFINE(XComposite, xcomposite, "libXcomposite.so.1", VORO_XCOMPOSITE_FUNCTIONS)
VORO_LOADED_DEFINE(XDamage, xdamage, "libXdamage.so.1", VORO_XDAMAGE_FUNCTIONS)
VORO_LOADED_DEFINE(XTest, xtest, "libXtst.so.6", VORO_XTEST_FUNCTIONS)
VORO_LOADED_DEFINE(XRandr, xrandr, "libXrandr.so.2", VORO_XRANDR_FUNCTIONS)
VORO_LOADED_DEFINE(CairoXlib, cairo_xlib, "libcairo.so.2", VORO_CAIRO_XLIB_FUNCTIONS)
VORO_LOADED_DEFINE(Cairo, cairo, "libcairo.so.2", VORO_CAIRO_FUNCTIONS)
VORO_LOADED_DEFINE(Atspi, atspi, "libatspi.so.0", VORO_ATSPI_FUNCTIONS)
VORO_LOADED_DEFINE(Glib, glib, "libglib-2.0.so.0", VORO_GLIB_FUNCTIONS)
VORO_LOADED_DEFINE(Gobject, gobject, "libgobject-2.0.so.0", VORO_GOBJECT_FUNCTIONS)
VORO_LOADED_DEFINE(Pulse, pulse, "libpulse.so.0", VORO_PULSE_FUNCTIONS)
VORO_LOADED_DEFINE(Sndfile, sndfile, "libsndfile.so.1", VORO_SNDFILE_FUNCTIONS)
VORO_LOADED_DEFINE(Samplerate, samplerate, "libsamplerate.so.0", VORO_SAMPLERATE_FUNCTIONS)

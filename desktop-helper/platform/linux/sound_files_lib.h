// desktop-helper/platform/linux/sound_files_lib.h: libsndfile and
// libsamplerate, each opened on its first call (loaded.h). Include it in
// place of <sndfile.h> and <samplerate.h>.
#pragma once

#include <samplerate.h>
#include <sndfile.h>

#include "desktop-helper/platform/linux/loaded.h"

// Routes the listed sf_ calls through ::loaded::sndfile() and the src_ calls through
// ::loaded::samplerate(), with macros that keep the libraries' usual names at the call site.
#define VORO_SNDFILE_FUNCTIONS(F) \
  F(sf_close) F(sf_open) F(sf_readf_float)
// Each library has its own list and table, so using one does not call on the other. Both tables
// come before the macros, while the names are still plain.
VORO_LOADED_TABLE(Sndfile, sndfile, VORO_SNDFILE_FUNCTIONS)

#define VORO_SAMPLERATE_FUNCTIONS(F) \
  F(src_delete) F(src_is_valid_ratio) F(src_new) F(src_process) F(src_strerror)
VORO_LOADED_TABLE(Samplerate, samplerate, VORO_SAMPLERATE_FUNCTIONS)

#ifndef VORO_LOADED_BINDING
#define sf_close (::loaded::sndfile().sf_close)
#define sf_open (::loaded::sndfile().sf_open)
#define sf_readf_float (::loaded::sndfile().sf_readf_float)
#define src_delete (::loaded::samplerate().src_delete)
#define src_is_valid_ratio (::loaded::samplerate().src_is_valid_ratio)
#define src_new (::loaded::samplerate().src_new)
#define src_process (::loaded::samplerate().src_process)
#define src_strerror (::loaded::samplerate().src_strerror)
#endif

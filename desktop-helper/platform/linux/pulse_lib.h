// desktop-helper/platform/linux/pulse_lib.h: libpulse, opened on its first
// call (loaded.h). Include it in place of <pulse/pulseaudio.h>.
#pragma once

#include <pulse/pulseaudio.h>

#include "desktop-helper/platform/linux/loaded.h"

// Sends the listed libpulse calls through the table that ::loaded::pulse() returns, so code
// written against the usual names needs no change. The list hands each name to F,
// VORO_LOADED_TABLE builds the table from it, and the macros below turn a plain call into one
// through that table. A macro does not expand its own name again, so the name after the dot stays
// the table's member. The real header has to come first, because it must declare the functions
// before the macros take over their names.
#define VORO_PULSE_FUNCTIONS(F) \
  F(pa_context_connect) F(pa_context_disconnect) F(pa_context_errno) F(pa_context_get_source_info_by_name) \
  F(pa_context_get_source_info_list) F(pa_context_get_state) F(pa_context_new) \
  F(pa_context_set_state_callback) F(pa_context_unref) F(pa_operation_get_state) F(pa_operation_unref) \
  F(pa_stream_connect_playback) F(pa_stream_connect_record) F(pa_stream_disconnect) F(pa_stream_drain) F(pa_stream_drop) \
  F(pa_stream_get_state) F(pa_stream_new) F(pa_stream_peek) F(pa_stream_readable_size) \
  F(pa_stream_set_read_callback) F(pa_stream_set_state_callback) F(pa_stream_set_write_callback) \
  F(pa_stream_unref) F(pa_stream_write) F(pa_strerror) F(pa_threaded_mainloop_free) \
  F(pa_threaded_mainloop_get_api) F(pa_threaded_mainloop_lock) F(pa_threaded_mainloop_new) \
  F(pa_threaded_mainloop_signal) F(pa_threaded_mainloop_start) F(pa_threaded_mainloop_stop) \
  F(pa_threaded_mainloop_unlock) F(pa_threaded_mainloop_wait) F(pa_usec_to_bytes)
// The table is expanded before the macros below exist, while the names in the list are still
// plain; later, each could be replaced on its way through F. A file that defines
// VORO_LOADED_BINDING before the include gets the table without the macros, and its pa_ names keep
// the meaning libpulse's header gives them. A new function needs both an entry in the list and a
// macro below: without the macro a call goes straight to the library's own symbol, and without the
// entry the macro names a member the table lacks.
VORO_LOADED_TABLE(Pulse, pulse, VORO_PULSE_FUNCTIONS)

#ifndef VORO_LOADED_BINDING
#define pa_context_connect (::loaded::pulse().pa_context_connect)
#define pa_context_disconnect (::loaded::pulse().pa_context_disconnect)
#define pa_context_errno (::loaded::pulse().pa_context_errno)
#define pa_context_get_source_info_by_name (::loaded::pulse().pa_context_get_source_info_by_name)
#define pa_context_get_source_info_list (::loaded::pulse().pa_context_get_source_info_list)
#define pa_context_get_state (::loaded::pulse().pa_context_get_state)
#define pa_context_new (::loaded::pulse().pa_context_new)
#define pa_context_set_state_callback (::loaded::pulse().pa_context_set_state_callback)
#define pa_context_unref (::loaded::pulse().pa_context_unref)
#define pa_operation_get_state (::loaded::pulse().pa_operation_get_state)
#define pa_operation_unref (::loaded::pulse().pa_operation_unref)
#define pa_stream_connect_playback (::loaded::pulse().pa_stream_connect_playback)
#define pa_stream_connect_record (::loaded::pulse().pa_stream_connect_record)
#define pa_stream_disconnect (::loaded::pulse().pa_stream_disconnect)
#define pa_stream_drain (::loaded::pulse().pa_stream_drain)
#define pa_stream_drop (::loaded::pulse().pa_stream_drop)
#define pa_stream_get_state (::loaded::pulse().pa_stream_get_state)
#define pa_stream_new (::loaded::pulse().pa_stream_new)
#define pa_stream_peek (::loaded::pulse().pa_stream_peek)
#define pa_stream_readable_size (::loaded::pulse().pa_stream_readable_size)
#define pa_stream_set_read_callback (::loaded::pulse().pa_stream_set_read_callback)
#define pa_stream_set_state_callback (::loaded::pulse().pa_stream_set_state_callback)
#define pa_stream_set_write_callback (::loaded::pulse().pa_stream_set_write_callback)
#define pa_stream_unref (::loaded::pulse().pa_stream_unref)
#define pa_stream_write (::loaded::pulse().pa_stream_write)
#define pa_strerror (::loaded::pulse().pa_strerror)
#define pa_threaded_mainloop_free (::loaded::pulse().pa_threaded_mainloop_free)
#define pa_threaded_mainloop_get_api (::loaded::pulse().pa_threaded_mainloop_get_api)
#define pa_threaded_mainloop_lock (::loaded::pulse().pa_threaded_mainloop_lock)
#define pa_threaded_mainloop_new (::loaded::pulse().pa_threaded_mainloop_new)
#define pa_threaded_mainloop_signal (::loaded::pulse().pa_threaded_mainloop_signal)
#define pa_threaded_mainloop_start (::loaded::pulse().pa_threaded_mainloop_start)
#define pa_threaded_mainloop_stop (::loaded::pulse().pa_threaded_mainloop_stop)
#define pa_threaded_mainloop_unlock (::loaded::pulse().pa_threaded_mainloop_unlock)
#define pa_threaded_mainloop_wait (::loaded::pulse().pa_threaded_mainloop_wait)
#define pa_usec_to_bytes (::loaded::pulse().pa_usec_to_bytes)
#endif

// desktop-helper/platform/linux/cairo_lib.h: Cairo, opened on its first call
// (loaded.h). Include it in place of <cairo.h>; its surfaces on X windows
// are in x11_lib.h.
#pragma once

#include <cairo.h>

#include "desktop-helper/platform/linux/loaded.h"

// Sends Cairo calls through a table of function pointers, so that code written as plain Cairo
// calls builds without linking the library. The list below yields both the table's members and, in
// loaded.cpp, the lookup of each name, while the defines at the end turn the same names into calls
// through the table. A function needs both an entry and a define: with only the entry its calls
// refer to the unlinked symbol, with only the define they name a missing member. An entry absent
// from the installed Cairo ends the helper at the first Cairo call, whichever it is.
#define VORO_CAIRO_FUNCTIONS(F) \
  F(cairo_arc) F(cairo_clip) F(cairo_clip_preserve) F(cairo_close_path) F(cairo_create) F(cairo_destroy) \
  F(cairo_fill) F(cairo_fill_preserve) F(cairo_font_extents) F(cairo_format_stride_for_width) \
  F(cairo_get_source) F(cairo_image_surface_create) F(cairo_image_surface_create_for_data) \
  F(cairo_image_surface_get_data) F(cairo_image_surface_get_stride) F(cairo_line_to) F(cairo_move_to) \
  F(cairo_new_sub_path) F(cairo_paint) F(cairo_pattern_set_extend) F(cairo_pattern_set_filter) \
  F(cairo_rectangle) F(cairo_restore) F(cairo_save) F(cairo_scale) F(cairo_select_font_face) \
  F(cairo_set_fill_rule) F(cairo_set_font_size) F(cairo_set_line_cap) F(cairo_set_line_join) \
  F(cairo_set_line_width) F(cairo_set_operator) F(cairo_set_source_rgb) F(cairo_set_source_rgba) \
  F(cairo_set_source_surface) F(cairo_show_text) F(cairo_status) F(cairo_stroke) F(cairo_stroke_preserve) \
  F(cairo_surface_create_for_rectangle) F(cairo_surface_create_similar) F(cairo_surface_destroy) \
  F(cairo_surface_flush) F(cairo_surface_mark_dirty) F(cairo_text_extents) F(cairo_text_path) \
  F(cairo_translate)
// This must follow <cairo.h>, because each member takes its type from the declaration there: the
// entry cairo_fill becomes a member cairo_fill that points to a function taking a cairo_t* and
// returning nothing. Later, cairo_fill(cr) expands to (::loaded::cairo().cairo_fill)(cr). The
// preprocessor does not expand a macro again inside its own expansion, so the member keeps its
// name. Each such call passes through the accessor, which fills the table once and then returns
// the same one. The defines stay out under VORO_LOADED_BINDING, since the binding code in
// loaded.cpp needs table.cairo_fill to remain a plain member.
VORO_LOADED_TABLE(Cairo, cairo, VORO_CAIRO_FUNCTIONS)

#ifndef VORO_LOADED_BINDING
#define cairo_arc (::loaded::cairo().cairo_arc)
#define cairo_clip (::loaded::cairo().cairo_clip)
#define cairo_clip_preserve (::loaded::cairo().cairo_clip_preserve)
#define cairo_close_path (::loaded::cairo().cairo_close_path)
#define cairo_create (::loaded::cairo().cairo_create)
#define cairo_destroy (::loaded::cairo().cairo_destroy)
#define cairo_fill (::loaded::cairo().cairo_fill)
#define cairo_fill_preserve (::loaded::cairo().cairo_fill_preserve)
#define cairo_font_extents (::loaded::cairo().cairo_font_extents)
#define cairo_format_stride_for_width (::loaded::cairo().cairo_format_stride_for_width)
#define cairo_get_source (::loaded::cairo().cairo_get_source)
#define cairo_image_surface_create (::loaded::cairo().cairo_image_surface_create)
#define cairo_image_surface_create_for_data (::loaded::cairo().cairo_image_surface_create_for_data)
#define cairo_image_surface_get_data (::loaded::cairo().cairo_image_surface_get_data)
#define cairo_image_surface_get_stride (::loaded::cairo().cairo_image_surface_get_stride)
#define cairo_line_to (::loaded::cairo().cairo_line_to)
#define cairo_move_to (::loaded::cairo().cairo_move_to)
#define cairo_new_sub_path (::loaded::cairo().cairo_new_sub_path)
#define cairo_paint (::loaded::cairo().cairo_paint)
#define cairo_pattern_set_extend (::loaded::cairo().cairo_pattern_set_extend)
#define cairo_pattern_set_filter (::loaded::cairo().cairo_pattern_set_filter)
#define cairo_rectangle (::loaded::cairo().cairo_rectangle)
#define cairo_restore (::loaded::cairo().cairo_restore)
#define cairo_save (::loaded::cairo().cairo_save)
#define cairo_scale (::loaded::cairo().cairo_scale)
#define cairo_select_font_face (::loaded::cairo().cairo_select_font_face)
#define cairo_set_fill_rule (::loaded::cairo().cairo_set_fill_rule)
#define cairo_set_font_size (::loaded::cairo().cairo_set_font_size)
#define cairo_set_line_cap (::loaded::cairo().cairo_set_line_cap)
#define cairo_set_line_join (::loaded::cairo().cairo_set_line_join)
#define cairo_set_line_width (::loaded::cairo().cairo_set_line_width)
#define cairo_set_operator (::loaded::cairo().cairo_set_operator)
#define cairo_set_source_rgb (::loaded::cairo().cairo_set_source_rgb)
#define cairo_set_source_rgba (::loaded::cairo().cairo_set_source_rgba)
#define cairo_set_source_surface (::loaded::cairo().cairo_set_source_surface)
#define cairo_show_text (::loaded::cairo().cairo_show_text)
#define cairo_status (::loaded::cairo().cairo_status)
#define cairo_stroke (::loaded::cairo().cairo_stroke)
#define cairo_stroke_preserve (::loaded::cairo().cairo_stroke_preserve)
#define cairo_surface_create_for_rectangle (::loaded::cairo().cairo_surface_create_for_rectangle)
#define cairo_surface_create_similar (::loaded::cairo().cairo_surface_create_similar)
#define cairo_surface_destroy (::loaded::cairo().cairo_surface_destroy)
#define cairo_surface_flush (::loaded::cairo().cairo_surface_flush)
#define cairo_surface_mark_dirty (::loaded::cairo().cairo_surface_mark_dirty)
#define cairo_text_extents (::loaded::cairo().cairo_text_extents)
#define cairo_text_path (::loaded::cairo().cairo_text_path)
#define cairo_translate (::loaded::cairo().cairo_translate)
#endif

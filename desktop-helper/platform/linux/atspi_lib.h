// desktop-helper/platform/linux/atspi_lib.h: libatspi and the few GLib and
// GObject calls that its values need, each opened on its first call
// (loaded.h). Include it in place of <atspi/atspi.h>.
#pragma once

#include <atspi/atspi.h>

#include "desktop-helper/platform/linux/loaded.h"

// Routes plain libatspi, GLib and GObject calls through loader tables, so code written against the
// normal headers needs no change. The X-macro lists name the functions, VORO_LOADED_TABLE turns
// each list into a table reached by an accessor, and the object-like macros at the end swap each
// name for the table member. So atspi_init() becomes (::loaded::atspi().atspi_init)(); the inner
// name is not expanded again, because a macro is not replaced within its own expansion. Defining
// VORO_LOADED_BINDING leaves the plain names alone. A new function needs both a list entry and a
// matching #define.
#define VORO_ATSPI_FUNCTIONS(F) \
  F(atspi_accessible_get_accessible_id) F(atspi_accessible_get_action_iface) \
  F(atspi_accessible_get_attributes) F(atspi_accessible_get_child_at_index) \
  F(atspi_accessible_get_child_count) F(atspi_accessible_get_component_iface) \
  F(atspi_accessible_get_description) F(atspi_accessible_get_document_iface) \
  F(atspi_accessible_get_editable_text_iface) F(atspi_accessible_get_name) F(atspi_accessible_get_parent) \
  F(atspi_accessible_get_process_id) F(atspi_accessible_get_role) F(atspi_accessible_get_state_set) \
  F(atspi_accessible_get_text_iface) F(atspi_accessible_get_toolkit_name) F(atspi_accessible_get_value_iface) \
  F(atspi_action_do_action) F(atspi_action_get_action_name) F(atspi_action_get_n_actions) \
  F(atspi_component_get_accessible_at_point) F(atspi_component_get_extents) F(atspi_component_grab_focus) \
  F(atspi_document_get_document_attribute_value) F(atspi_editable_text_insert_text) \
  F(atspi_editable_text_set_text_contents) F(atspi_get_desktop) F(atspi_init) F(atspi_set_timeout) \
  F(atspi_state_set_contains) F(atspi_text_get_caret_offset) F(atspi_text_get_character_count) \
  F(atspi_text_get_n_selections) F(atspi_text_get_selection) F(atspi_text_get_text) \
  F(atspi_text_set_caret_offset) F(atspi_value_get_current_value)
// The tables have to come before the #defines below: after them, the names in the lists would
// themselves be open to expansion into accessor calls. The real headers are included first for the
// same reason, so that their declarations are parsed with the plain names. The lists are split by
// accessor, and each #define must use the accessor of the list that holds its name: g_free goes
// through glib(), g_object_unref through gobject(). The #defines take no arguments, so they also
// apply where a name is passed as a function pointer, or appears when another macro is expanded
// further down.
VORO_LOADED_TABLE(Atspi, atspi, VORO_ATSPI_FUNCTIONS)

#define VORO_GLIB_FUNCTIONS(F) \
  F(g_error_free) F(g_free) F(g_hash_table_lookup) F(g_hash_table_unref)
VORO_LOADED_TABLE(Glib, glib, VORO_GLIB_FUNCTIONS)

#define VORO_GOBJECT_FUNCTIONS(F) \
  F(g_object_unref)
VORO_LOADED_TABLE(Gobject, gobject, VORO_GOBJECT_FUNCTIONS)

#ifndef VORO_LOADED_BINDING
#define atspi_accessible_get_accessible_id (::loaded::atspi().atspi_accessible_get_accessible_id)
#define atspi_accessible_get_action_iface (::loaded::atspi().atspi_accessible_get_action_iface)
#define atspi_accessible_get_attributes (::loaded::atspi().atspi_accessible_get_attributes)
#define atspi_accessible_get_child_at_index (::loaded::atspi().atspi_accessible_get_child_at_index)
#define atspi_accessible_get_child_count (::loaded::atspi().atspi_accessible_get_child_count)
#define atspi_accessible_get_component_iface (::loaded::atspi().atspi_accessible_get_component_iface)
#define atspi_accessible_get_description (::loaded::atspi().atspi_accessible_get_description)
#define atspi_accessible_get_document_iface (::loaded::atspi().atspi_accessible_get_document_iface)
#define atspi_accessible_get_editable_text_iface (::loaded::atspi().atspi_accessible_get_editable_text_iface)
#define atspi_accessible_get_name (::loaded::atspi().atspi_accessible_get_name)
#define atspi_accessible_get_parent (::loaded::atspi().atspi_accessible_get_parent)
#define atspi_accessible_get_process_id (::loaded::atspi().atspi_accessible_get_process_id)
#define atspi_accessible_get_role (::loaded::atspi().atspi_accessible_get_role)
#define atspi_accessible_get_state_set (::loaded::atspi().atspi_accessible_get_state_set)
#define atspi_accessible_get_text_iface (::loaded::atspi().atspi_accessible_get_text_iface)
#define atspi_accessible_get_toolkit_name (::loaded::atspi().atspi_accessible_get_toolkit_name)
#define atspi_accessible_get_value_iface (::loaded::atspi().atspi_accessible_get_value_iface)
#define atspi_action_do_action (::loaded::atspi().atspi_action_do_action)
#define atspi_action_get_action_name (::loaded::atspi().atspi_action_get_action_name)
#define atspi_action_get_n_actions (::loaded::atspi().atspi_action_get_n_actions)
#define atspi_component_get_accessible_at_point (::loaded::atspi().atspi_component_get_accessible_at_point)
#define atspi_component_get_extents (::loaded::atspi().atspi_component_get_extents)
#define atspi_component_grab_focus (::loaded::atspi().atspi_component_grab_focus)
#define atspi_document_get_document_attribute_value (::loaded::atspi().atspi_document_get_document_attribute_value)
#define atspi_editable_text_insert_text (::loaded::atspi().atspi_editable_text_insert_text)
#define atspi_editable_text_set_text_contents (::loaded::atspi().atspi_editable_text_set_text_contents)
#define atspi_get_desktop (::loaded::atspi().atspi_get_desktop)
#define atspi_init (::loaded::atspi().atspi_init)
#define atspi_set_timeout (::loaded::atspi().atspi_set_timeout)
#define atspi_state_set_contains (::loaded::atspi().atspi_state_set_contains)
#define atspi_text_get_caret_offset (::loaded::atspi().atspi_text_get_caret_offset)
#define atspi_text_get_character_count (::loaded::atspi().atspi_text_get_character_count)
#define atspi_text_get_n_selections (::loaded::atspi().atspi_text_get_n_selections)
#define atspi_text_get_selection (::loaded::atspi().atspi_text_get_selection)
#define atspi_text_get_text (::loaded::atspi().atspi_text_get_text)
#define atspi_text_set_caret_offset (::loaded::atspi().atspi_text_set_caret_offset)
#define atspi_value_get_current_value (::loaded::atspi().atspi_value_get_current_value)
#define g_error_free (::loaded::glib().g_error_free)
#define g_free (::loaded::glib().g_free)
#define g_hash_table_lookup (::loaded::glib().g_hash_table_lookup)
#define g_hash_table_unref (::loaded::glib().g_hash_table_unref)
#define g_object_unref (::loaded::gobject().g_object_unref)
#endif

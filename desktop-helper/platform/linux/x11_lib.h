// desktop-helper/platform/linux/x11_lib.h: libX11, the extensions the screen
// layer uses (Composite, Damage, XTest, RandR) and Cairo's surfaces on X
// windows, each opened on its first call (loaded.h). Include it in place of
// the X11 headers and <cairo-xlib.h>.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>

#include "desktop-helper/platform/linux/loaded.h"

// Calls to Xlib, its extensions and Cairo's X surfaces are turned into calls through tables of
// function pointers, one table for each library. Each list names the functions of one table,
// VORO_LOADED_TABLE turns it into a type and an accessor, and the defines at the end replace the
// ordinary name with the table's member, so calling code reads like plain Xlib. A new function
// needs both its list entry and its define: without the entry the member does not exist, and
// without the define the call refers to the library's symbol directly. The defines must follow the
// X11 headers, whose own declarations they would otherwise rewrite.
#define VORO_X11_FUNCTIONS(F) \
  F(XAllocSizeHints) F(XChangeKeyboardMapping) F(XChangeProperty) F(XCloseDisplay) F(XConfigureWindow) \
  F(XCreateFontCursor) F(XCreateSimpleWindow) F(XCreateWindow) F(XDestroyWindow) F(XDisplayKeycodes) \
  F(XExtendedMaxRequestSize) F(XFetchName) F(XFlush) F(XFree) F(XFreeCursor) F(XFreePixmap) F(XGetClassHint) \
  F(XGetImage) F(XGetInputFocus) F(XGetKeyboardMapping) F(XGetSelectionOwner) F(XGetWindowAttributes) \
  F(XGetWindowProperty) F(XGrabKeyboard) F(XGrabPointer) F(XInternAtom) F(XKeysymToKeycode) \
  F(XKeysymToString) F(XLookupKeysym) F(XLookupString) F(XMapRaised) F(XMaxRequestSize) F(XNextEvent) \
  F(XOpenDisplay) F(XPending) F(XQueryPointer) F(XQueryTree) F(XRaiseWindow) F(XSelectInput) F(XSendEvent) \
  F(XSetClassHint) F(XSetErrorHandler) F(XSetIOErrorHandler) F(XSetInputFocus) F(XSetSelectionOwner) \
  F(XSetWMNormalHints) F(XSetWMProtocols) F(XStoreName) F(XSync) F(XTranslateCoordinates) F(XUngrabKeyboard) \
  F(XUngrabPointer) F(XkbKeycodeToKeysym)
// X11 names the table's type and x11 the accessor in namespace loaded that the defines below go
// through. XFlush(dpy), for example, becomes (::loaded::x11().XFlush)(dpy); the inner XFlush stays
// as it is because a macro is not expanded again inside itself. Since the defines take no
// parameters, a function's bare name, passed as a callback or deleter, also yields the table's
// pointer. With VORO_LOADED_BINDING defined before the include, the tables are declared but the
// names keep their ordinary Xlib meaning. No library file is named here; x11_image.cpp shows how
// VORO_LOADED_DEFINE, given the same type, accessor and list, supplies it.
VORO_LOADED_TABLE(X11, x11, VORO_X11_FUNCTIONS)

#define VORO_XCOMPOSITE_FUNCTIONS(F) \
  F(XCompositeNameWindowPixmap) F(XCompositeQueryExtension) F(XCompositeQueryVersion) \
  F(XCompositeRedirectWindow) F(XCompositeUnredirectWindow)
VORO_LOADED_TABLE(XComposite, xcomposite, VORO_XCOMPOSITE_FUNCTIONS)

#define VORO_XDAMAGE_FUNCTIONS(F) \
  F(XDamageCreate) F(XDamageDestroy) F(XDamageQueryExtension) F(XDamageSubtract)
VORO_LOADED_TABLE(XDamage, xdamage, VORO_XDAMAGE_FUNCTIONS)

#define VORO_XTEST_FUNCTIONS(F) \
  F(XTestFakeButtonEvent) F(XTestFakeKeyEvent) F(XTestFakeMotionEvent)
VORO_LOADED_TABLE(XTest, xtest, VORO_XTEST_FUNCTIONS)

#define VORO_XRANDR_FUNCTIONS(F) \
  F(XRRFreeMonitors) F(XRRGetMonitors)
VORO_LOADED_TABLE(XRandr, xrandr, VORO_XRANDR_FUNCTIONS)

// From libcairo, as cairo_lib.h: apart, so that drawing code does not take in Xlib.
#define VORO_CAIRO_XLIB_FUNCTIONS(F) \
  F(cairo_xlib_surface_create) F(cairo_xlib_surface_set_size)
VORO_LOADED_TABLE(CairoXlib, cairo_xlib, VORO_CAIRO_XLIB_FUNCTIONS)

#ifndef VORO_LOADED_BINDING
#define XAllocSizeHints (::loaded::x11().XAllocSizeHints)
#define XChangeKeyboardMapping (::loaded::x11().XChangeKeyboardMapping)
#define XChangeProperty (::loaded::x11().XChangeProperty)
#define XCloseDisplay (::loaded::x11().XCloseDisplay)
#define XConfigureWindow (::loaded::x11().XConfigureWindow)
#define XCreateFontCursor (::loaded::x11().XCreateFontCursor)
#define XCreateSimpleWindow (::loaded::x11().XCreateSimpleWindow)
#define XCreateWindow (::loaded::x11().XCreateWindow)
#define XDestroyWindow (::loaded::x11().XDestroyWindow)
#define XDisplayKeycodes (::loaded::x11().XDisplayKeycodes)
#define XExtendedMaxRequestSize (::loaded::x11().XExtendedMaxRequestSize)
#define XFetchName (::loaded::x11().XFetchName)
#define XFlush (::loaded::x11().XFlush)
#define XFree (::loaded::x11().XFree)
#define XFreeCursor (::loaded::x11().XFreeCursor)
#define XFreePixmap (::loaded::x11().XFreePixmap)
#define XGetClassHint (::loaded::x11().XGetClassHint)
#define XGetImage (::loaded::x11().XGetImage)
#define XGetInputFocus (::loaded::x11().XGetInputFocus)
#define XGetKeyboardMapping (::loaded::x11().XGetKeyboardMapping)
#define XGetSelectionOwner (::loaded::x11().XGetSelectionOwner)
#define XGetWindowAttributes (::loaded::x11().XGetWindowAttributes)
#define XGetWindowProperty (::loaded::x11().XGetWindowProperty)
#define XGrabKeyboard (::loaded::x11().XGrabKeyboard)
#define XGrabPointer (::loaded::x11().XGrabPointer)
#define XInternAtom (::loaded::x11().XInternAtom)
#define XKeysymToKeycode (::loaded::x11().XKeysymToKeycode)
#define XKeysymToString (::loaded::x11().XKeysymToString)
#define XLookupKeysym (::loaded::x11().XLookupKeysym)
#define XLookupString (::loaded::x11().XLookupString)
#define XMapRaised (::loaded::x11().XMapRaised)
#define XMaxRequestSize (::loaded::x11().XMaxRequestSize)
#define XNextEvent (::loaded::x11().XNextEvent)
#define XOpenDisplay (::loaded::x11().XOpenDisplay)
#define XPending (::loaded::x11().XPending)
#define XQueryPointer (::loaded::x11().XQueryPointer)
#define XQueryTree (::loaded::x11().XQueryTree)
#define XRaiseWindow (::loaded::x11().XRaiseWindow)
#define XSelectInput (::loaded::x11().XSelectInput)
#define XSendEvent (::loaded::x11().XSendEvent)
#define XSetClassHint (::loaded::x11().XSetClassHint)
#define XSetErrorHandler (::loaded::x11().XSetErrorHandler)
#define XSetIOErrorHandler (::loaded::x11().XSetIOErrorHandler)
#define XSetInputFocus (::loaded::x11().XSetInputFocus)
#define XSetSelectionOwner (::loaded::x11().XSetSelectionOwner)
#define XSetWMNormalHints (::loaded::x11().XSetWMNormalHints)
#define XSetWMProtocols (::loaded::x11().XSetWMProtocols)
#define XStoreName (::loaded::x11().XStoreName)
#define XSync (::loaded::x11().XSync)
#define XTranslateCoordinates (::loaded::x11().XTranslateCoordinates)
#define XUngrabKeyboard (::loaded::x11().XUngrabKeyboard)
#define XUngrabPointer (::loaded::x11().XUngrabPointer)
#define XkbKeycodeToKeysym (::loaded::x11().XkbKeycodeToKeysym)
#define XCompositeNameWindowPixmap (::loaded::xcomposite().XCompositeNameWindowPixmap)
#define XCompositeQueryExtension (::loaded::xcomposite().XCompositeQueryExtension)
#define XCompositeQueryVersion (::loaded::xcomposite().XCompositeQueryVersion)
#define XCompositeRedirectWindow (::loaded::xcomposite().XCompositeRedirectWindow)
#define XCompositeUnredirectWindow (::loaded::xcomposite().XCompositeUnredirectWindow)
#define XDamageCreate (::loaded::xdamage().XDamageCreate)
#define XDamageDestroy (::loaded::xdamage().XDamageDestroy)
#define XDamageQueryExtension (::loaded::xdamage().XDamageQueryExtension)
#define XDamageSubtract (::loaded::xdamage().XDamageSubtract)
#define XTestFakeButtonEvent (::loaded::xtest().XTestFakeButtonEvent)
#define XTestFakeKeyEvent (::loaded::xtest().XTestFakeKeyEvent)
#define XTestFakeMotionEvent (::loaded::xtest().XTestFakeMotionEvent)
#define XRRFreeMonitors (::loaded::xrandr().XRRFreeMonitors)
#define XRRGetMonitors (::loaded::xrandr().XRRGetMonitors)
#define cairo_xlib_surface_create (::loaded::cairo_xlib().cairo_xlib_surface_create)
#define cairo_xlib_surface_set_size (::loaded::cairo_xlib().cairo_xlib_surface_set_size)
#endif

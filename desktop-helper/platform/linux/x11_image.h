// desktop-helper/platform/linux/x11_image.h: a drawable's pixels read from
// the server's reply straight into a screen::Image. XGetImage reads them
// into a buffer of its own, which the image then copies: for a window, a
// second megabyte of fresh pages, which cost a shot as much as the rest of
// its reading and coding.
#pragma once

#include "desktop-helper/platform/screen.h"

typedef struct _XDisplay Display;

namespace x11 {

enum class Read {
  Ok,
  Refused,      // the server answered with an error (the error handler saw it)
  OtherFormat,  // the pixels are not 32 bits each, least significant byte first
};

// The w × h pixels of `drawable` from (x, y), in the form screen::Image
// holds (rows of w * 4 bytes).
Read read_pixels(Display* dpy, unsigned long drawable, int x, int y, int w, int h, screen::Image& image);

}  // namespace x11

// The GetImage request made as Xlib makes it (its interface for extension
// code, Xlibint.h), with the reply's data read into the image's own buffer.
#include <X11/Xlibint.h>
#include <X11/Xproto.h>
// Xlibint's own; they would spoil the standard headers.
#undef min
#undef max

#include "desktop-helper/platform/linux/x11_image.h"

#include <cstddef>

#include "desktop-helper/platform/linux/loaded.h"

// GetReq and the reply calls below expand to plain Xlib names, so redirecting those names sends
// the whole request through the loaded table. The table lines come before the redirections, while
// the names in this list are still plain.
#define VORO_XLIB_REQUEST_FUNCTIONS(F) F(_XGetRequest) F(_XReply) F(_XReadPad) F(_XEatDataWords)
VORO_LOADED_TABLE(XlibRequests, xlib_requests, VORO_XLIB_REQUEST_FUNCTIONS)
VORO_LOADED_DEFINE(XlibRequests, xlib_requests, "libX11.so.6", VORO_XLIB_REQUEST_FUNCTIONS)
#define _XGetRequest (::loaded::xlib_requests()._XGetRequest)
#define _XReply (::loaded::xlib_requests()._XReply)
#define _XReadPad (::loaded::xlib_requests()._XReadPad)
#define _XEatDataWords (::loaded::xlib_requests()._XEatDataWords)

namespace x11 {
namespace {

// Bits a pixel of this depth takes in the server's ZPixmap data, which may exceed the depth
// itself; 0 for a depth the server does not list, which the caller treats as another format.
int bits_per_pixel(Display* dpy, int depth) {
  for (int i = 0; i < dpy->nformats; ++i) {
    if (dpy->pixmap_format[i].depth == depth) return dpy->pixmap_format[i].bits_per_pixel;
  }
  return 0;
}

}  // namespace

Read read_pixels(Display* dpy, unsigned long drawable, int x, int y, int w, int h, screen::Image& image) {
  Read read = Read::Ok;
  xGetImageReply rep;
  xGetImageReq* req = nullptr;
  // Held until the data is read or discarded, since request and reply share one connection buffer.
  LockDisplay(dpy);
  GetReq(GetImage, req);
  req->drawable = CARD32(drawable);
  req->x = INT16(x);
  req->y = INT16(y);
  req->width = CARD16(w);
  req->height = CARD16(h);
  req->planeMask = ~CARD32(0);
  req->format = ZPixmap;
  // Zero extra words and xFalse leave the pixel data unread on the connection, so each path below
  // must consume it.
  if (_XReply(dpy, reinterpret_cast<xReply*>(&rep), 0, xFalse) == 0) {
    read = Read::Refused;
  } else {
    const std::size_t stride = std::size_t(w) * 4;
    // The reply counts 4-byte units: 100 × 50 pixels give length 5000, so 20000 bytes, equal to
    // stride 400 times 50.
    const std::size_t bytes = std::size_t(rep.length) << 2;
    if (bits_per_pixel(dpy, rep.depth) != 32 || dpy->byte_order != LSBFirst || bytes != stride * std::size_t(h)) {
      // Without this the leftover pixels would be parsed as the next reply.
      _XEatDataWords(dpy, rep.length);
      read = Read::OtherFormat;
    } else {
      image.w = w;
      image.h = h;
      image.stride = int(stride);
      image.bgrx.resize(bytes);
      _XReadPad(dpy, reinterpret_cast<char*>(image.bgrx.data()), long(bytes));
    }
  }
  UnlockDisplay(dpy);
  SyncHandle();
  return read;
}

}  // namespace x11

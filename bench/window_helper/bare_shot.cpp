// bare_shot: window_helper's floor for `voro-ai window shot`: one window
// picture the plain way (redirect, name the pixmap, read it, compress it,
// write the file) in a process that loads only libX11, XComposite and
// turbojpeg, as little as any program that takes the picture must start.
//   bare_shot <display> <window id> <out.jpg>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool write_file(const char* path, const unsigned char* data, unsigned long size) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  const bool wrote = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && wrote;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 64;
  Display* dpy = XOpenDisplay(argv[1]);
  if (!dpy) return 1;
  const Window id = std::strtoul(argv[2], nullptr, 10);
  XWindowAttributes a{};
  XGetWindowAttributes(dpy, id, &a);
  XCompositeRedirectWindow(dpy, id, CompositeRedirectAutomatic);
  Pixmap pixmap = XCompositeNameWindowPixmap(dpy, id);
  XImage* image = XGetImage(dpy, pixmap, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  bool ok = false;
  if (image) {
    tjhandle tj = tjInitCompress();
    unsigned char* data = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj, reinterpret_cast<unsigned char*>(image->data), a.width, image->bytes_per_line, a.height,
                    TJPF_BGRX, &data, &size, TJSAMP_420, 70, TJFLAG_FASTDCT) == 0) {
      ok = write_file(argv[3], data, size);
    }
    tjFree(data);
    tjDestroy(tj);
    XDestroyImage(image);
  }
  XFreePixmap(dpy, pixmap);
  XCloseDisplay(dpy);
  return ok ? 0 : 1;
}

#include "desktop-helper/pixels.h"

#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "desktop-helper/platform/linux/cairo_lib.h"

namespace pixels {

std::optional<screen::Image> scaled(const screen::Image& image, int w, int h) {
  if (w <= 0 || h <= 0 || image.w <= 0 || image.h <= 0) return std::nullopt;
  if (w == image.w && h == image.h) return image;
  cairo_surface_t* from = cairo_image_surface_create_for_data(const_cast<unsigned char*>(image.bgrx.data()),
                                                              CAIRO_FORMAT_RGB24, image.w, image.h, image.stride);
  screen::Image out;
  out.w = w;
  out.h = h;
  out.stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, w);
  out.bgrx.assign(std::size_t(out.stride) * std::size_t(h), 0);
  cairo_surface_t* to = cairo_image_surface_create_for_data(out.bgrx.data(), CAIRO_FORMAT_RGB24, w, h, out.stride);
  cairo_t* cr = cairo_create(to);
  cairo_scale(cr, double(w) / image.w, double(h) / image.h);
  cairo_set_source_surface(cr, from, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_flush(to);
  cairo_surface_destroy(to);
  cairo_surface_destroy(from);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> jpeg(const screen::Image& image, int quality) {
  if (image.w <= 0 || image.h <= 0) return std::nullopt;
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
  if (!handle) return std::nullopt;
  unsigned char* data = nullptr;
  unsigned long size = 0;
  if (tjCompress2(handle.get(), image.bgrx.data(), image.w, image.stride, image.h, TJPF_BGRX, &data, &size,
                  TJSAMP_420, quality, TJFLAG_FASTDCT) != 0) {
    tjFree(data);
    return std::nullopt;
  }
  std::string out(reinterpret_cast<const char*>(data), size);
  tjFree(data);
  return out;
}

bool write_file(const std::string& path, const std::string& data) {
  // A window's picture may show anything the user had open: the owner's alone.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += std::size_t(n);
  }
  return ::close(fd) == 0;
}

}  // namespace pixels

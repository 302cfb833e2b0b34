#include "korvane/desk/image_loader.h"

#include <cstdlib>
#include <memory>

#include <QImageReader>
#include <pixman.h>

namespace korvane {

namespace {

struct PixmanImageDeleter {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, PixmanImageDeleter>;

PixmanImage wrap(QImage& image) {
  return PixmanImage(pixman_image_create_bits(PIXMAN_a8r8g8b8, image.width(), image.height(),
                                              reinterpret_cast<uint32_t*>(image.bits()),
                                              static_cast<int>(image.bytesPerLine())));
}

}  // namespace

QImage resample_lanczos3(const QImage& source, int width, int height) {
  if (source.isNull() || width <= 0 || height <= 0) return {};
  // Premultiplied ARGB32 is pixman's a8r8g8b8 in memory on every byte order Qt supports.
  QImage in = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
  if (in.isNull() || out.isNull()) return {};
  out.fill(Qt::transparent);

  PixmanImage src = wrap(in);
  PixmanImage dst = wrap(out);
  if (!src || !dst) return {};

  const double scale_x = static_cast<double>(in.width()) / width;
  const double scale_y = static_cast<double>(in.height()) / height;
  pixman_transform_t transform;
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(scale_x),
                              pixman_double_to_fixed(scale_y));
  if (!pixman_image_set_transform(src.get(), &transform)) return {};
  pixman_image_set_repeat(src.get(), PIXMAN_REPEAT_PAD);

  // A shrinking axis low-passes with Lanczos-3 stretched by the scale factor; a growing axis
  // reconstructs with Lanczos-3 and samples at points.
  const bool shrink_x = scale_x > 1.0;
  const bool shrink_y = scale_y > 1.0;
  int n_values = 0;
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &n_values, pixman_double_to_fixed(shrink_x ? scale_x : 1.0),
      pixman_double_to_fixed(shrink_y ? scale_y : 1.0),
      shrink_x ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_LANCZOS3,
      shrink_y ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_LANCZOS3,
      shrink_x ? PIXMAN_KERNEL_LANCZOS3 : PIXMAN_KERNEL_IMPULSE,
      shrink_y ? PIXMAN_KERNEL_LANCZOS3 : PIXMAN_KERNEL_IMPULSE, 8, 8);
  if (params == nullptr) return {};
  const bool filter_set = pixman_image_set_filter(src.get(), PIXMAN_FILTER_SEPARABLE_CONVOLUTION,
                                                  params, n_values);
  std::free(params);
  if (!filter_set) return {};

  pixman_image_composite32(PIXMAN_OP_SRC, src.get(), nullptr, dst.get(), 0, 0, 0, 0, 0, 0, width,
                           height);
  return out;
}

QImage load_header_image(const QString& file, int size) {
  QImageReader reader(file);
  const QImage decoded = reader.read();
  if (decoded.isNull()) return {};
  return resample_lanczos3(decoded, size, size);
}

}  // namespace korvane

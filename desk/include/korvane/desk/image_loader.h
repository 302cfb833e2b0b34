#pragma once

#include <QImage>
#include <QString>

namespace korvane {

// Resamples to exactly width × height with a Lanczos-3 filter; the aspect ratio is not kept.
// Returns a null image when the source is null or a size is not positive.
QImage resample_lanczos3(const QImage& source, int width, int height);

// Decodes `file` (PNG, JPEG, ...) and resamples it to size × size; a null image on any failure.
QImage load_header_image(const QString& file, int size);

}  // namespace korvane

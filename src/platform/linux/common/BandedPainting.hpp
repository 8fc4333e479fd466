#pragma once

#include <QImage>
#include <QPainter>
#include <functional>

namespace plim::linux_desktop {

// Paints into `image` with `paint` band by band, each band a few rows high. Qt hands every
// anti-aliased fill of more than about a hundred spans to a pool of threads; those threads wake
// for each fill and end half a minute later, waking the program again. A band's fills stay
// below that, so they are drawn on the calling thread, and the picture is the same.
// `prepare` sets the painter up (transform, hints) for each band.
void paintInBands(QImage& image, const std::function<void(QPainter&)>& prepare,
                  const std::function<void(QPainter&)>& paint);

}  // namespace plim::linux_desktop

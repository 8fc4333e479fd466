#pragma once

#include <QImage>
#include <QPainter>
#include <functional>

namespace plim::linux_desktop {

// Paints into `image` with `paint` band by band, `rows` pixels high. Qt hands every anti-aliased
// fill of about a hundred spans or more to a pool of threads; those threads wake for each fill
// and end half a minute later, waking the program again. A band low enough for the shapes'
// spans per row keeps each fill below that, so it is drawn on the calling thread, and the
// picture is the same. `prepare` sets the painter up (transform, hints) for each band.
void paintInBands(QImage& image, int rows, const std::function<void(QPainter&)>& prepare,
                  const std::function<void(QPainter&)>& paint);

}  // namespace plim::linux_desktop

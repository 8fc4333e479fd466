#include "platform/linux/common/BandedPainting.hpp"

namespace plim::linux_desktop {

void paintInBands(QImage& image, int rows, const std::function<void(QPainter&)>& prepare,
                  const std::function<void(QPainter&)>& paint) {
    QPainter painter(&image);
    for (int top = 0; top < image.height(); top += rows) {
        painter.save();
        // The clip is given in the image's own pixels, before the caller's transform.
        painter.resetTransform();
        const double ratio = image.devicePixelRatio();
        painter.setClipRect(QRectF(0, top / ratio, image.width() / ratio, rows / ratio));
        prepare(painter);
        paint(painter);
        painter.restore();
    }
}

}  // namespace plim::linux_desktop

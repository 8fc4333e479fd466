// The panel's canvas draws shapes kept as images from earlier frames: what it draws must be what
// QPainter draws for each shape in place, at every scale a screen may have.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "hud/RecordingHUDView.hpp"
#include "platform/linux/hud/QtCanvas.hpp"
#include "support/QtTestSupport.hpp"

namespace plim::linux_desktop {
namespace {

// The largest difference of any channel of any pixel.
int largestDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            largest = std::max(
                {largest, std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                 std::abs(qBlue(p[x]) - qBlue(q[x])), std::abs(qAlpha(p[x]) - qAlpha(q[x]))});
        }
    }
    return largest;
}

int paintedPixels(const QImage& image) {
    int painted = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) painted += qAlpha(p[x]) != 0;
    }
    return painted;
}

class PanelCanvas : public ::testing::TestWithParam<double> {
protected:
    static void SetUpTestSuite() { plim::test::ensureApplication(true); }

    QImage draw(RecordingHUDView& view, QtSprites* sprites) {
        const double ratio = GetParam();
        QImage image(static_cast<int>(std::ceil(280 * ratio)),
                     static_cast<int>(std::ceil(58 * ratio)), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QtCanvas canvas(painter, 58, fonts, sprites);
        view.draw(canvas);
        return image;
    }

    QtFonts fonts;
};

TEST_P(PanelCanvas, KeptShapesDrawWhatEachShapeDrawsInPlace) {
    RecordingHUDView view({{0, 0}, {280, 58}});
    QtSprites sprites;
    // Levels that give every bar another height and, as they scroll, every place within a
    // pixel; the time passes a whole second on the way, so the text changes too.
    view.elapsed = 59.5;
    for (std::size_t i = 0; i < RecordingHUDView::historyLength; ++i)
        view.append(0.05 + 0.9 * std::abs(std::sin(double(i) * 0.7)));
    for (int frame = 0; frame < 20; ++frame) {
        view.append(0.05 + 0.9 * std::abs(std::sin(double(frame + 28) * 0.7)));
        view.elapsed += 1.0 / 15;
        const QImage inPlace = draw(view, nullptr);
        const QImage kept = draw(view, &sprites);
        ASSERT_GT(paintedPixels(inPlace), inPlace.width() * inPlace.height() / 2);
        // A kept shape is blended in two steps (onto its image, then onto the panel) where a
        // fill in place blends once: the edges of shapes over the plate may round a few 1/255
        // apart. A shape in the wrong place or a stale text differs by far more.
        EXPECT_LE(largestDifference(inPlace, kept), 4) << "frame " << frame;
    }
    // The plate, line, button, label and the bars of the last frames at each place within a
    // pixel they pass: it does not grow with the frames.
    EXPECT_LT(sprites.size(), 250u);
}

INSTANTIATE_TEST_SUITE_P(AtEveryScale, PanelCanvas, ::testing::Values(1.0, 1.5, 2.0),
                         [](const auto& param) {
                             // "scale1_5" for 1.5.
                             std::string name = "scale" + std::to_string(param.param);
                             name.erase(name.find_last_not_of("0") + 1);
                             if (name.back() == '.') name.pop_back();
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

}  // namespace
}  // namespace plim::linux_desktop

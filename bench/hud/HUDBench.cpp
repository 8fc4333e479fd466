// Cost of one HUD refresh: update() (elapsed time, one level sample, redraw request) plus a
// full repaint of the 280 x 58 view with all 28 bars, through the QPainter canvas into an
// offscreen image, as the panel draws it (shapes kept as images across frames) and, for
// comparison, with every shape filled anew. Prints CPU microseconds per frame (all threads:
// Qt fills large shapes on a pool of threads), the context switches per frame, and the share of
// one core at 15 frames a second, at device pixel ratios 1, 1.5 and 2.

#include <sys/resource.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

#include "hud/RecordingHUD.hpp"
#include "platform/linux/hud/QtCanvas.hpp"

namespace {

using namespace plim;

// Only the clock matters here: the benchmark drives update() itself.
class WallClockLoop final : public MainLoop {
public:
    void post(std::function<void()>) override {}
    std::shared_ptr<ScheduledCall> schedule(Clock::duration, std::function<void()>) override {
        struct Never final : ScheduledCall {
            void cancel() override {}
        };
        return std::make_shared<Never>();
    }
    Clock::time_point now() const override { return Clock::now(); }
};

class OffscreenPanel final : public HUDPanel {
public:
    explicit OffscreenPanel(const Rect& contentRect) : frame_(contentRect) {}
    void setContentView(PanelContentView*) override {}
    void orderFrontRegardless() override {}
    void orderOut() override {}
    Rect frame() const override { return frame_; }
    void setFrameOrigin(Point origin) override { frame_.origin = origin; }
    std::optional<Rect> mainScreenVisibleFrame() const override { return std::nullopt; }
    void setNeedsDisplay() override {}

private:
    Rect frame_;
};

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Context switches of every thread of this process so far.
long contextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

void measure(double pixelRatio, bool keepShapes) {
    WallClockLoop loop;
    std::mt19937 random(15);
    std::uniform_real_distribution<double> levels(0.05, 1.0);
    RecordingHUD hud(
        loop, [](const Rect& r) { return std::make_unique<OffscreenPanel>(r); },
        [&] { return levels(random); }, [] {});
    hud.show();
    for (std::size_t i = 0; i < RecordingHUDView::historyLength; ++i) hud.update();

    const Size size = RecordingHUD::contentRect.size;
    QImage image(static_cast<int>(size.width * pixelRatio),
                 static_cast<int>(size.height * pixelRatio), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    linux_desktop::QtFonts fonts;
    linux_desktop::QtSprites sprites;

    auto frame = [&] {
        hud.update();
        image.fill(Qt::transparent);
        QPainter painter(&image);
        linux_desktop::QtCanvas canvas(painter, size.height, fonts,
                                       keepShapes ? &sprites : nullptr);
        hud.view().draw(canvas);
    };

    for (int i = 0; i < 300; ++i) frame();
    constexpr int frames = 5000;
    const double cpuStart = cpuSeconds();
    const long switchesStart = contextSwitches();
    const auto wallStart = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) frame();
    const double cpu = cpuSeconds() - cpuStart;
    const double switches = double(contextSwitches() - switchesStart) / frames;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

    const double cpuMicros = cpu / frames * 1e6;
    const double share = cpuMicros * 15 / 1e6 * 100;
    std::printf(
        "pixel ratio %.1f, %s: %.1f us CPU per frame (%.1f us wall), %.1f context switches; at "
        "15 fps %.3f %% of one core (goal <= 1 %%: %s)\n",
        pixelRatio, keepShapes ? "as the panel draws" : "every shape anew", cpuMicros,
        wall / frames * 1e6, switches, share, share <= 1.0 ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    for (double ratio : {1.0, 1.5, 2.0}) {
        measure(ratio, true);
        measure(ratio, false);
    }
    return 0;
}

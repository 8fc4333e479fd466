#include "hud/RecordingHUD.hpp"

#include <chrono>

namespace plim {

// A repeating timer on the main loop. Its ticks keep a fixed rhythm from the start, skip the
// ones that fell due while the loop was busy, and stop for good once it is invalidated or
// released: a pending tick holds the timer only weakly.
class RecordingHUD::RefreshTimer : public std::enable_shared_from_this<RefreshTimer> {
public:
    RefreshTimer(MainLoop& loop, Clock::duration interval, std::function<void()> tick)
        : loop_(loop), interval_(interval), tick_(std::move(tick)), due_(loop.now()) {}

    void start() { arm(); }

    void invalidate() {
        tick_ = nullptr;
        if (pending_) pending_->cancel();
        pending_.reset();
    }

private:
    void arm() {
        const auto now = loop_.now();
        do due_ += interval_;
        while (due_ <= now);
        std::weak_ptr<RefreshTimer> weak = weak_from_this();
        pending_ = loop_.schedule(due_ - now, [weak] {
            if (auto self = weak.lock()) self->fire();
        });
    }

    void fire() {
        if (!tick_) return;
        arm();
        tick_();
    }

    MainLoop& loop_;
    Clock::duration interval_;
    std::function<void()> tick_;
    Clock::time_point due_;
    std::shared_ptr<ScheduledCall> pending_;
};

RecordingHUD::RecordingHUD(MainLoop& loop, const HUDPanelFactory& makePanel,
                           std::function<double()> level, std::function<void()> onStop)
    : loop_(loop),
      view_(std::make_unique<RecordingHUDView>(contentRect)),
      panel_(makePanel(contentRect)),
      level_(std::move(level)),
      self_(this, [](RecordingHUD*) {}) {
    panel_->setContentView(view_.get());
    view_->setWindow(panel_.get());
    view_->onStop = std::move(onStop);
}

// The timer is released, not invalidated: a tick still under way finds no HUD and does
// nothing.
RecordingHUD::~RecordingHUD() {
    panel_->setContentView(nullptr);
}

void RecordingHUD::show() {
    startedAt_ = loop_.now();
    view_->resetWaveform();

    if (!hasPositioned_) {
        // Without a screen the panel stays at its first origin and placement waits for the
        // next show.
        if (auto visibleFrame = panel_->mainScreenVisibleFrame()) {
            panel_->setFrameOrigin({visibleFrame->midX() - 0.5 * panel_->frame().size.width,
                                    visibleFrame->minY() + placementOffset});
            hasPositioned_ = true;
        }
    }

    panel_->orderFrontRegardless();

    if (timer_) timer_->invalidate();
    std::weak_ptr<RecordingHUD> weak = self_;
    MainLoop& loop = loop_;
    timer_ = std::make_shared<RefreshTimer>(loop_, refreshInterval, [weak, &loop] {
        // The refresh runs as its own piece of main-thread work, never inside whatever
        // delivered the tick.
        loop.post([weak] {
            if (auto hud = weak.lock()) hud->update();
        });
    });
    timer_->start();

    update();
}

void RecordingHUD::hide() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    panel_->orderOut();
}

void RecordingHUD::update() {
    if (!startedAt_) return;
    view_->elapsed = std::chrono::duration<double>(loop_.now() - *startedAt_).count();
    view_->append(level_());
    panel_->setNeedsDisplay();
}

DictationHUDFactory makeRecordingHUDFactory(MainLoop& loop, HUDPanelFactory makePanel) {
    return [&loop, makePanel = std::move(makePanel)](std::function<double()> level,
                                                     std::function<void()> onStop) {
        return std::make_unique<RecordingHUD>(loop, makePanel, std::move(level), std::move(onStop));
    };
}

}  // namespace plim

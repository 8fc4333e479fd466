#include "platform/linux/common/QtMainLoop.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

namespace plim::linux_desktop {

namespace {

class QtScheduledCall final : public ScheduledCall {
public:
    explicit QtScheduledCall(QTimer* timer) : timer_(timer) {}
    ~QtScheduledCall() override = default;
    void cancel() override {
        // Deletion is deferred, and a timer already due would still fire before it: stop it.
        if (timer_) {
            timer_->stop();
            timer_->deleteLater();
        }
        timer_.clear();
    }

private:
    QPointer<QTimer> timer_;
};

}  // namespace

void QtMainLoop::post(std::function<void()> work) {
    // A queued call on the application object runs on the GUI thread, from any thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

std::shared_ptr<ScheduledCall> QtMainLoop::schedule(Clock::duration delay,
                                                    std::function<void()> work) {
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, work = std::move(work)] {
        timer->deleteLater();
        work();
    });
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    timer->start(static_cast<int>(std::max<long long>(0, std::min<long long>(ms, INT32_MAX))));
    return std::make_shared<QtScheduledCall>(timer);
}

}  // namespace plim::linux_desktop

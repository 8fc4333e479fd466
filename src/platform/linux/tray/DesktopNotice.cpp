#include "platform/linux/tray/DesktopNotice.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMessageBox>
#include <QVariantMap>

#include "core/ApplicationIdentifier.hpp"

namespace plim::linux_desktop {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

DesktopNotice::DesktopNotice(QDBusConnection bus) : bus_(std::move(bus)) {}

DesktopNotice::~DesktopNotice() {
    if (window_) delete window_.data();
}

void DesktopNotice::show(const QString& summary, const QString& body) {
    withdrawn_ = false;
    if (!bus_.isConnected()) {
        showWindow(summary, body);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, "Notify");
    call << QStringLiteral("Plim") << quint32(0)
         << QString::fromUtf8(applicationIdentifier.data(), applicationIdentifier.size()) << summary
         << body << QStringList()
         << QVariantMap{{QStringLiteral("urgency"), QVariant::fromValue(uchar(1))}} << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), &context_);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_,
                     [this, watcher, summary, body] {
                         watcher->deleteLater();
                         QDBusPendingReply<quint32> reply = *watcher;
                         if (reply.isError()) {
                             // No notification server on this desktop: a window it is.
                             if (!withdrawn_) showWindow(summary, body);
                             return;
                         }
                         notificationId_ = reply.value();
                         if (withdrawn_) closeNotification(*notificationId_);
                     });
}

void DesktopNotice::withdraw() {
    withdrawn_ = true;
    if (notificationId_) closeNotification(*notificationId_);
    notificationId_.reset();
    if (window_) window_->close();
}

void DesktopNotice::showWindow(const QString& summary, const QString& body) {
    if (window_) return;
    auto* box =
        new QMessageBox(QMessageBox::Information, QStringLiteral("Plim"), summary, QMessageBox::Ok);
    box->setInformativeText(body);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    window_ = box;
    box->show();
}

void DesktopNotice::closeNotification(quint32 id) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, interface, "CloseNotification");
    call << id;
    bus_.asyncCall(call);
}

}  // namespace plim::linux_desktop

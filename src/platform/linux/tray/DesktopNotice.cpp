/*
 * Shows one notice at a time through the org.freedesktop.Notifications service. It falls back to
 * the instead_ callback or a non-modal message box when there is no bus or no server. notify()
 * sends Notify without waiting and passes notificationId_, so a later notice replaces the one
 * shown. While a call is pending, further shows only set showAgain_, and answered() then sends
 * once more with the latest content. withdraw() can arrive at any time: a pending call's result is
 * closed as soon as it comes back. Action signals reach this object through callbacks on context_.
 */
#include "platform/linux/tray/DesktopNotice.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMessageBox>
#include <QVariantMap>
#include <utility>

#include "core/ApplicationIdentifier.hpp"

namespace plim::linux_desktop {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
// The action a click on the notification itself runs.
const QString defaultAction = QStringLiteral("default");

}  // namespace

DesktopNotice::DesktopNotice(QDBusConnection bus) : bus_(std::move(bus)) {
    // Both callbacks check notificationId_, so signals about other programs' notifications, or
    // about an earlier id of this one, are dropped.
    context_.invoked = [this](quint32 id, const QString& key) {
        if (!action_ || id != notificationId_) return;
        // The action runs for its own button or for a click on the notification body.
        if (key == action_->key || key == defaultAction) action_->invoked();
    };
    context_.closed = [this](quint32 id) {
        // Once closed, the next Notify sends id 0 and so asks for a new notification, not a
        // replacement.
        if (id == notificationId_) notificationId_.reset();
    };
}

DesktopNotice::~DesktopNotice() {
    // Only a box that is still open is deleted here. One the user closed has already deleted
    // itself through WA_DeleteOnClose.
    if (window_) delete window_.data();
}

void DesktopNotice::show(const QString& summary, const QString& body) {
    // A plain notice drops the earlier action and fallback, so neither can fire for this content.
    action_.reset();
    instead_ = nullptr;
    content_ = {summary, body};
    withdrawn_ = false;
    notify();
}

void DesktopNotice::show(const QString& summary, const QString& body, Action action,
                         std::function<void()> instead) {
    // Subscribes once, on the first notice with an action while the bus is up. If the bus is down,
    // a later call tries again.
    if (!listening_ && bus_.isConnected()) {
        listening_ = true;
        bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), &context_,
                     SLOT(actionInvoked(uint, QString)));
        bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), &context_,
                     SLOT(notificationClosed(uint, uint)));
    }
    action_ = std::move(action);
    instead_ = std::move(instead);
    content_ = {summary, body};
    withdrawn_ = false;
    notify();
}

void DesktopNotice::notify() {
    if (!bus_.isConnected()) {
        if (instead_) return instead_();
        showWindow(content_.summary, content_.body);
        return;
    }
    if (notifying_) {
        showAgain_ = true;
        return;
    }
    QStringList actions;
    // Actions are sent as key and label pairs. The "default" key shares the label so that a click
    // on the body also counts.
    if (action_) actions << action_->key << action_->label << defaultAction << action_->label;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, "Notify");
    // Arguments in order: application name, id to replace (0 for a new one), icon name, summary,
    // body, actions, hints with urgency 1 (normal), and a timeout of -1, which leaves the time to
    // the server.
    call << QStringLiteral("Plim") << notificationId_.value_or(0)
         << QString::fromUtf8(applicationIdentifier.data(), applicationIdentifier.size())
         << content_.summary << content_.body << actions
         << QVariantMap{{QStringLiteral("urgency"), QVariant::fromValue(uchar(1))}} << qint32(-1);
    notifying_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), &context_);
    // The watcher is a child of context_, so it cannot outlive the callback that uses this object.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_, [this, watcher] {
        watcher->deleteLater();
        answered(*watcher);
    });
}

void DesktopNotice::answered(const QDBusPendingCall& call) {
    notifying_ = false;
    QDBusPendingReply<quint32> reply = call;
    // A pending re-show is dropped too, since the fallback shows the latest content. A notice
    // already withdrawn shows nothing.
    if (reply.isError()) {
        // No notification server on this desktop.
        showAgain_ = false;
        if (withdrawn_) return;
        if (instead_) return instead_();
        showWindow(content_.summary, content_.body);
        return;
    }
    notificationId_ = reply.value();
    // withdraw() came while the call was pending and had no id to close yet, so the new
    // notification is closed here.
    if (withdrawn_) {
        showAgain_ = false;
        closeNotification(*notificationId_);
        notificationId_.reset();
        return;
    }
    // Content shown during the pending call is sent now, replacing the notification just made
    // through its id.
    if (std::exchange(showAgain_, false)) notify();
}

void DesktopNotice::withdraw() {
    // Setting withdrawn_ also keeps a reply still pending from showing the fallback window.
    withdrawn_ = true;
    if (notificationId_) closeNotification(*notificationId_);
    notificationId_.reset();
    if (window_) window_->close();
}

void DesktopNotice::showWindow(const QString& summary, const QString& body) {
    // While a box is open it stays as it is, and newer content is not put into it.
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

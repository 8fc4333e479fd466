#include "platform/linux/insertion/QtOwnApplication.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>

namespace plim::linux_desktop {

namespace {

std::int32_t ownPid() {
    return static_cast<std::int32_t>(::getpid());
}

// Our own application, or one of its widgets (none: the application itself).
class QtOwnElement final : public AccessibilityElementHandle {
public:
    explicit QtOwnElement(QWidget* w) : widget(w), isApplication(w == nullptr) {}
    QPointer<QWidget> widget;
    bool isApplication;
};

const QtOwnElement* asOwn(const AccessibilityElement& element) {
    return dynamic_cast<const QtOwnElement*>(element.get());
}

QString qt(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

std::optional<AccessibleApplicationState> qtOwnApplicationState() {
    if (!qGuiApp || QGuiApplication::applicationState() != Qt::ApplicationActive) {
        return std::nullopt;
    }
    return AccessibleApplicationState{ownPid(), true, QGuiApplication::focusObject() != nullptr};
}

AccessibilityElement QtOwnProcessAccessibility::applicationElement(std::int32_t pid) {
    if (pid == ownPid()) return std::make_shared<QtOwnElement>(nullptr);
    return others_.applicationElement(pid);
}

AccessibilityRead QtOwnProcessAccessibility::focusedElement(
    const AccessibilityElement& application) {
    const auto* own = asOwn(application);
    if (!own) return others_.focusedElement(application);
    QWidget* focused = qApp ? QApplication::focusWidget() : nullptr;
    if (!own->isApplication || !focused) return {AccessibilityStatus::success, std::monostate{}};
    return {AccessibilityStatus::success,
            AccessibilityElement(std::make_shared<QtOwnElement>(focused))};
}

RoleRead QtOwnProcessAccessibility::role(const AccessibilityElement& element) {
    const auto* own = asOwn(element);
    if (!own) return others_.role(element);
    if (!own->widget) return {AccessibilityStatus::invalidElement};
    if (auto* line = qobject_cast<QLineEdit*>(own->widget.data())) {
        return {AccessibilityStatus::success, line->echoMode() == QLineEdit::Normal
                                                  ? ElementRole::editableText
                                                  : ElementRole::secureText};
    }
    if (qobject_cast<QPlainTextEdit*>(own->widget.data()) ||
        qobject_cast<QTextEdit*>(own->widget.data())) {
        return {AccessibilityStatus::success, ElementRole::editableText};
    }
    return {AccessibilityStatus::success, ElementRole::other};
}

Accessibility::Participation QtOwnProcessAccessibility::participation(
    const AccessibilityElement& application) {
    if (asOwn(application)) return Participation::exposed;
    return others_.participation(application);
}

namespace {

// Our own widgets answer at once; the answer is handed over on the loop all the same, so that
// callers see one order always.
template <class Done, class Answer>
void answerLater(Done done, Answer answer) {
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [done = std::move(done), answer = std::move(answer)] { done(answer); });
}

AccessibilityRead ownValue(QWidget* widget) {
    if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        return {AccessibilityStatus::success, line->text().toStdString()};
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
        return {AccessibilityStatus::success, plain->toPlainText().toStdString()};
    }
    if (auto* rich = qobject_cast<QTextEdit*>(widget)) {
        return {AccessibilityStatus::success, rich->toPlainText().toStdString()};
    }
    return {AccessibilityStatus::attributeUnsupported, {}};
}

AccessibilityStatus insertOwn(QWidget* widget, const QString& text) {
    // Each of these replaces the selection, or inserts at the cursor; in this very process,
    // so the text is there when the call returns.
    if (auto* line = qobject_cast<QLineEdit*>(widget); line && !line->isReadOnly()) {
        line->insert(text);
        return AccessibilityStatus::success;
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget); plain && !plain->isReadOnly()) {
        plain->insertPlainText(text);
        return AccessibilityStatus::success;
    }
    if (auto* rich = qobject_cast<QTextEdit*>(widget); rich && !rich->isReadOnly()) {
        rich->insertPlainText(text);
        return AccessibilityStatus::success;
    }
    return AccessibilityStatus::attributeUnsupported;
}

}  // namespace

void QtOwnProcessAccessibility::readValue(const AccessibilityElement& element, ReadDone done) {
    const auto* own = asOwn(element);
    if (!own) return others_.readValue(element, std::move(done));
    answerLater(std::move(done), ownValue(own->widget.data()));
}

AccessibilityStatus QtOwnProcessAccessibility::setFocused(const AccessibilityElement& application,
                                                          bool focused) {
    if (asOwn(application)) return AccessibilityStatus::attributeUnsupported;
    return others_.setFocused(application, focused);
}

AccessibilityStatus QtOwnProcessAccessibility::isSelectedTextSettable(
    const AccessibilityElement& element, bool& settable) {
    const auto* own = asOwn(element);
    if (!own) return others_.isSelectedTextSettable(element, settable);
    QWidget* widget = own->widget.data();
    if (!widget) return AccessibilityStatus::invalidElement;
    settable = false;
    if (auto* line = qobject_cast<QLineEdit*>(widget)) settable = !line->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) settable = !plain->isReadOnly();
    if (auto* rich = qobject_cast<QTextEdit*>(widget)) settable = !rich->isReadOnly();
    return AccessibilityStatus::success;
}

void QtOwnProcessAccessibility::setSelectedText(const AccessibilityElement& element,
                                                const std::string& text, WriteDone done) {
    const auto* own = asOwn(element);
    if (!own) return others_.setSelectedText(element, text, std::move(done));
    answerLater(std::move(done), insertOwn(own->widget.data(), qt(text)));
}

bool QtOwnProcessAccessibility::isEqual(const AccessibilityElement& a,
                                        const AccessibilityElement& b) {
    const auto* x = asOwn(a);
    const auto* y = asOwn(b);
    if (!x && !y) return others_.isEqual(a, b);
    if (!x || !y) return false;
    if (x->isApplication || y->isApplication) return x->isApplication && y->isApplication;
    return x->widget && x->widget == y->widget;
}

}  // namespace plim::linux_desktop

#include "platform/linux/control/GlobalShortcuts.hpp"

#include <QStringList>

#include "platform/linux/control/PortalGlobalShortcuts.hpp"
#include "platform/linux/control/X11ShortcutGrab.hpp"

namespace plim::linux_desktop {

namespace {

QString text(const KeyCombination& keys) {
    return QString::fromStdString(keys.text());
}

}  // namespace

GlobalShortcuts::GlobalShortcuts(const DesktopSession& session, QDBusConnection bus,
                                 QString settingsFile, Tell tell)
    : session_(session),
      bus_(std::move(bus)),
      settingsFile_(std::move(settingsFile)),
      tell_(std::move(tell)) {}

GlobalShortcuts::~GlobalShortcuts() = default;

void GlobalShortcuts::start(const ShortcutChoice& choice, std::function<void()> toggle,
                            std::function<void()> cancel) {
    if (!choice.unreadable.empty()) {
        tell_(QStringLiteral("Plim's shortcut setting is not a key combination"),
              QStringLiteral("Plim cannot read %1 in %2. Write a combination such as "
                             "Super+Alt+D, or none to turn the shortcut off.")
                  .arg(QString::fromStdString(choice.unreadable), settingsFile_));
    }
    if (!choice.toggle && !choice.cancel) return;
    // An X11 program under XWayland sees keys only while one of its own windows has focus, so
    // a Wayland session goes through the portal even when Qt itself talks X11.
    if (session_.wayland) {
        startPortal(choice, std::move(toggle), std::move(cancel));
    } else if (session_.x11Display) {
        startX11(choice, std::move(toggle), std::move(cancel));
    }
}

void GlobalShortcuts::startX11(const ShortcutChoice& choice, std::function<void()> toggle,
                               std::function<void()> cancel) {
    grab_ = std::make_unique<X11ShortcutGrab>();
    if (!grab_->available()) return;
    std::vector<X11ShortcutGrab::Binding> bindings;
    if (choice.toggle) bindings.push_back({*choice.toggle, std::move(toggle)});
    if (choice.cancel) bindings.push_back({*choice.cancel, std::move(cancel)});
    const auto failed = grab_->grab(std::move(bindings));
    if (failed.empty()) return;
    QStringList names;
    for (const auto& keys : failed) names << text(keys);
    tell_(failed.size() == 1 ? QStringLiteral("Plim's shortcut %1 is taken").arg(names.front())
                             : QStringLiteral("Plim's shortcuts %1 are taken")
                                   .arg(names.join(QStringLiteral(" and "))),
          QStringLiteral("Another program already uses it, or the keyboard lacks the key. Choose "
                         "another combination in %1 and restart Plim, or bind the command "
                         "\"plim toggle\" in your desktop's keyboard settings.")
              .arg(settingsFile_));
}

void GlobalShortcuts::startPortal(const ShortcutChoice& choice, std::function<void()> toggle,
                                  std::function<void()> cancel) {
    std::vector<PortalGlobalShortcuts::Shortcut> shortcuts;
    if (choice.toggle) {
        shortcuts.push_back({QStringLiteral("toggle-dictation"), QStringLiteral("Toggle Dictation"),
                             QString::fromStdString(choice.toggle->portalTrigger()),
                             std::move(toggle)});
    }
    if (choice.cancel) {
        shortcuts.push_back({QStringLiteral("cancel-dictation"), QStringLiteral("Cancel Dictation"),
                             QString::fromStdString(choice.cancel->portalTrigger()),
                             std::move(cancel)});
    }
    portal_ = std::make_unique<PortalGlobalShortcuts>(bus_);
    // Without the portal, or when the user declines, the README's way remains: a desktop
    // shortcut that runs "plim toggle". Nothing to tell: the user chose, or the desktop
    // offers no such question.
    portal_->bind(std::move(shortcuts), [](PortalGlobalShortcuts::Outcome) {});
}

}  // namespace plim::linux_desktop

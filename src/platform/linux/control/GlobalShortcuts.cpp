/*
 * Turns a ShortcutChoice into live global shortcuts through one of two backends chosen by the
 * session: X11ShortcutGrab on an X display, PortalGlobalShortcuts in a Wayland session. start
 * first reports settings it could not read, and returns when all three shortcuts are off. The
 * backend object is kept in a member, so its bindings last as long as this object does. The user
 * is told about unreadable texts and failed X11 grabs; the portal's outcome is ignored.
 */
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

void GlobalShortcuts::start(const ShortcutChoice& choice, Actions actions) {
    // Reported even when the other shortcuts are fine; the readable ones still start below.
    if (!choice.unreadable.empty()) {
        tell_(QStringLiteral("Plim's shortcut setting is not a key combination"),
              QStringLiteral("Plim cannot read %1 in %2. Write a combination such as "
                             "Super+Alt+D, or none to turn the shortcut off.")
                  .arg(QString::fromStdString(choice.unreadable), settingsFile_));
    }
    // With every shortcut off, no backend is created.
    if (!choice.toggle && !choice.cancel && !choice.pushToTalk) return;
    // An X11 program under XWayland sees keys only while one of its own windows has focus, so
    // a Wayland session goes through the portal even when Qt itself talks X11.
    if (session_.wayland) {
        startPortal(choice, std::move(actions));
    } else if (session_.x11Display) {
        startX11(choice, std::move(actions));
    }
}

void GlobalShortcuts::startX11(const ShortcutChoice& choice, Actions actions) {
    grab_ = std::make_unique<X11ShortcutGrab>();
    // An unavailable grab returns quietly, without telling the user.
    if (!grab_->available()) return;
    std::vector<X11ShortcutGrab::Binding> bindings;
    // Toggle and cancel carry no release action; only push-to-talk has both press and release.
    if (choice.toggle) bindings.push_back({*choice.toggle, std::move(actions.toggle), {}});
    if (choice.cancel) bindings.push_back({*choice.cancel, std::move(actions.cancel), {}});
    if (choice.pushToTalk) {
        bindings.push_back(
            {*choice.pushToTalk, std::move(actions.press), std::move(actions.release)});
    }
    // grab returns the combinations it could not take; an empty list means all were bound.
    const auto failed = grab_->grab(std::move(bindings));
    if (failed.empty()) return;
    QStringList names;
    for (const auto& keys : failed) names << text(keys);
    // With two failures, for example, the summary reads "Plim's shortcuts Super+Alt+D and
    // Super+Alt+Shift+D are taken".
    tell_(failed.size() == 1 ? QStringLiteral("Plim's shortcut %1 is taken").arg(names.front())
                             : QStringLiteral("Plim's shortcuts %1 are taken")
                                   .arg(names.join(QStringLiteral(" and "))),
          QStringLiteral("Another program already uses it, or the keyboard lacks the key. Choose "
                         "another combination in %1 and restart Plim, or bind the command "
                         "\"plim toggle\" in your desktop's keyboard settings.")
              .arg(settingsFile_));
}

void GlobalShortcuts::startPortal(const ShortcutChoice& choice, Actions actions) {
    std::vector<PortalGlobalShortcuts::Shortcut> shortcuts;
    // Off shortcuts are skipped; the ids are what the portal's Activated and Deactivated signals
    // name.
    auto add = [&shortcuts](const char* id, const char* description,
                            const std::optional<KeyCombination>& keys,
                            std::function<void()> activated, std::function<void()> deactivated) {
        if (!keys) return;
        shortcuts.push_back({QString::fromLatin1(id), QString::fromLatin1(description),
                             QString::fromStdString(keys->portalTrigger()), std::move(activated),
                             std::move(deactivated)});
    };
    add("toggle-dictation", "Toggle Dictation", choice.toggle, std::move(actions.toggle), {});
    add("cancel-dictation", "Cancel Dictation", choice.cancel, std::move(actions.cancel), {});
    add("push-to-talk", "Push to Talk (hold to dictate)", choice.pushToTalk,
        std::move(actions.press), std::move(actions.release));
    // Kept in portal_ so the session lives as long as this object; destroying it closes the
    // session.
    portal_ = std::make_unique<PortalGlobalShortcuts>(bus_);
    // Without the portal, or when the user declines, the README's way remains: a desktop
    // shortcut that runs "plim toggle". Nothing to tell: the user chose, or the desktop
    // offers no such question.
    portal_->bind(std::move(shortcuts), [](PortalGlobalShortcuts::Outcome) {});
}

}  // namespace plim::linux_desktop

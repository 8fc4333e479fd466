#pragma once

// Helpers for tests that run Qt windows on the real X display of scripts/desktop-session:
// outside tools, what X says about windows, and a GTK text field to stand for the application
// the user works in. Only for test programs linked with Qt.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <chrono>

#include "support/QtTestSupport.hpp"

namespace plim::test {

using namespace std::chrono_literals;

// Runs a tool and returns its standard output, trimmed.
inline QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << program.toStdString() << " did not finish";
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

inline unsigned long activeWindow() {
    return run("xdotool", {"getactivewindow"}).toULong();
}

struct XGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
};

// Where X has the window's client area, in root coordinates.
inline XGeometry geometryOf(unsigned long window) {
    const QString info = run("xwininfo", {"-id", QString::number(window)});
    auto number = [&](const char* label) {
        auto match = QRegularExpression(QString(label) + R"(:\s*(-?\d+))").match(info);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    return {number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
            number("Height"), info.contains("IsViewable")};
}

// The work area the window manager announces, in X coordinates: x, y, width, height.
inline QRect workArea() {
    const QString text = run("xprop", {"-root", "_NET_WORKAREA"});
    auto match = QRegularExpression(R"(=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+))").match(text);
    if (!match.hasMatch()) return QGuiApplication::primaryScreen()->geometry();
    return {match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(),
            match.captured(4).toInt()};
}

// A GTK window with one text field that takes the keyboard focus, run from `script`
// (tests/hud/text_field.py): the application the user was working in.
class TextField {
public:
    explicit TextField(const QString& script) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start("/usr/bin/python3", {script});
    }
    ~TextField() {
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    TextField(const TextField&) = delete;
    TextField& operator=(const TextField&) = delete;

    // Waits until the field's window is mapped, active and its field focused.
    bool ready() {
        return waitUntil(
            [this] {
                read();
                return window_ != 0 && focused_ && activeWindow() == window_;
            },
            10s);
    }
    bool hasText(const QString& text) {
        return waitUntil([&] {
            read();
            return text_ == text;
        });
    }

    unsigned long window() const { return window_; }
    bool lostFocus() {
        read();
        return lostFocus_;
    }

private:
    void read() {
        while (process_.canReadLine()) {
            const QString line = QString::fromUtf8(process_.readLine()).chopped(1);
            if (line.startsWith("xid ")) window_ = line.mid(4).toULong();
            if (line == "focus-in") focused_ = true;
            if (line == "focus-out") lostFocus_ = true;
            if (line.startsWith("text ")) text_ = line.mid(5);
        }
    }

    QProcess process_;
    unsigned long window_ = 0;
    bool focused_ = false;
    bool lostFocus_ = false;
    QString text_;
};

}  // namespace plim::test

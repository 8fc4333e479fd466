// A Qt window with a line edit, a password line edit, a multi-line plain-text edit ("notes"),
// a paste target (a widget with no editable text that takes Ctrl+V by itself) and a terminal
// pane (a focused container around a view of the terminal role, as Qt 5 terminals show
// themselves; it pastes with Ctrl+Shift+V only), driven over stdin/stdout. Line breaks in values
// are written "\n".
//
// Commands (one per line): "focus <name>", "text <name>", "set <name> <value>" (caret at the
// end, nothing selected), "caret <name> <position>", "selectall <name>", "clipboard", "quit".
// Answers: "ready <pid>" once the window is shown, "focused <name>", "text <name> <value>",
// "set <name>", "caret <name>", "selected <name>", "clipboard set", and "pasted <text>" whenever
// the paste target receives a paste; "terminal pasted <text>" for the terminal's chord and
// "terminal control-v" for a Ctrl+V, which a terminal takes as a character.

#include <unistd.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <map>
#include <string>

namespace {

QString escaped(QString text) {
    return text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
}

QString unescaped(QString text) {
    return text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
}

void say(const QString& line) {
    std::fputs((line + "\n").toUtf8().constData(), stdout);
    std::fflush(stdout);
}

class PasteTarget final : public QWidget {
public:
    PasteTarget() {
        setFocusPolicy(Qt::StrongFocus);
        setMinimumHeight(30);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Paste)) {
            say("pasted " + QGuiApplication::clipboard()->text());
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

// The screen inside the terminal pane: only its role matters.
class TerminalView final : public QWidget {
public:
    TerminalView() {
        setObjectName("terminal-view");
        setMinimumHeight(20);
    }
};

class TerminalPane final : public QWidget {
public:
    TerminalPane() {
        setFocusPolicy(Qt::StrongFocus);
        auto* inner = new QVBoxLayout(this);
        inner->addWidget(new TerminalView);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const auto modifiers = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
        if (event->key() == Qt::Key_V && modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
            say("terminal pasted " + QGuiApplication::clipboard()->text());
        } else if (event->key() == Qt::Key_V && modifiers == Qt::ControlModifier) {
            say("terminal control-v");
        } else {
            QWidget::keyPressEvent(event);
        }
    }
};

QAccessibleInterface* terminalRole(const QString& className, QObject* object) {
    // Without a meta-object of its own the view is known by its name.
    if (className != QLatin1String("QWidget") || !object->isWidgetType() ||
        object->objectName() != QLatin1String("terminal-view")) {
        return nullptr;
    }
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Terminal);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("Plim Qt fields");
    auto* layout = new QVBoxLayout(&window);
    std::map<QString, QWidget*> fields;
    auto* text = new QLineEdit;
    auto* password = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    auto* pasteTarget = new PasteTarget;
    auto* notes = new QPlainTextEdit;
    fields["notes"] = notes;
    fields["text"] = text;
    fields["password"] = password;
    fields["paste"] = pasteTarget;
    QAccessible::installFactory(terminalRole);
    fields["terminal"] = new TerminalPane;
    for (auto& [name, widget] : fields) {
        widget->setObjectName(name);
        widget->setAccessibleName(name);
        layout->addWidget(widget);
    }
    window.resize(360, 220);

    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        std::string line;
        char c = 0;
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, &c, 1);
            if (n <= 0) {
                application.quit();
                return;
            }
            if (c == '\n') break;
            line += c;
        }
        const QString command = QString::fromStdString(line);
        const QString verb = command.section(' ', 0, 0);
        const QString name = command.section(' ', 1);
        if (verb == "focus" && fields.count(name)) {
            window.activateWindow();
            window.raise();
            fields[name]->setFocus();
            say("focused " + name);
        } else if (verb == "text" && fields.count(name)) {
            auto* edit = qobject_cast<QLineEdit*>(fields[name]);
            auto* document = qobject_cast<QPlainTextEdit*>(fields[name]);
            say("text " + name + " " +
                escaped(edit       ? edit->text()
                        : document ? document->toPlainText()
                                   : QString()));
        } else if (verb == "set" || verb == "selectall" || verb == "caret") {
            const QString field = command.section(' ', 1, 1);
            QWidget* widget = fields.count(field) ? fields[field] : nullptr;
            auto* edit = qobject_cast<QLineEdit*>(widget);
            auto* document = qobject_cast<QPlainTextEdit*>(widget);
            if (!edit && !document) return;
            if (verb == "set") {
                const QString value = unescaped(command.section(' ', 2));
                if (edit) {
                    edit->setText(value);
                    edit->deselect();
                } else {
                    document->setPlainText(value);
                    document->moveCursor(QTextCursor::End);
                }
                say("set " + field);
            } else if (verb == "caret") {
                const int position = command.section(' ', 2).toInt();
                if (edit) {
                    edit->setCursorPosition(position);
                } else {
                    QTextCursor cursor = document->textCursor();
                    cursor.setPosition(position);
                    document->setTextCursor(cursor);
                }
                say("caret " + field);
            } else {
                if (edit) {
                    edit->selectAll();
                } else {
                    document->selectAll();
                }
                say("selected " + field);
            }
        } else if (verb == "clipboard") {
            auto* data = new QMimeData;
            data->setData("text/plain", QByteArray("before \xe2\x9c\x93"));
            data->setData("text/html", QByteArray("<b>before</b>"));
            data->setData("application/x-plim-test", QByteArray("\x00\xff\x01\x00\x7f\x80", 6));
            QGuiApplication::clipboard()->setMimeData(data);
            say("clipboard set");
        } else if (verb == "quit") {
            application.quit();
        }
    });

    window.show();
    QTimer::singleShot(0, [] { say("ready " + QString::number(::getpid())); });
    return application.exec();
}

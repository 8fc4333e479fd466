// The commands that need the program's own Qt loop: `status --follow`, which stays to hear every
// change, and any command given to the program itself rather than through the `plim` command.
#include <QCoreApplication>
#include <QDBusConnection>
#include <cstdio>
#include <optional>

#include "platform/linux/CommandLine.hpp"
#include "platform/linux/common/QtDBusTypes.hpp"
#include "platform/linux/control/ControlClient.hpp"

namespace plim {

namespace {

using Answer = linux_desktop::ControlClient::Answer;

int exitStatus(const CommandLine& commandLine, const Answer& answer) {
    const QByteArray text = answer.text.toUtf8();
    const auto kind = answer.kind == Answer::Kind::done         ? CommandAnswer::done
                      : answer.kind == Answer::Kind::notRunning ? CommandAnswer::notRunning
                                                                : CommandAnswer::failed;
    return commandExitStatus(commandLine, kind,
                             std::string_view(text.constData(), std::size_t(text.size())));
}

// Panels read the lines from a pipe: each is flushed as it is written.
int follow(const CommandLine& commandLine) {
    std::optional<int> status;
    linux_desktop::StatusStream stream(
        QDBusConnection::sessionBus(),
        [](const QString& line) {
            const QByteArray bytes = line.toUtf8() + '\n';
            std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
            std::fflush(stdout);
        },
        [&](const Answer& answer) {
            // Plim ended: the stream is complete.
            status = answer.kind == Answer::Kind::done ? 0 : exitStatus(commandLine, answer);
            QCoreApplication::exit(*status);
        });
    stream.start();
    if (!status) QCoreApplication::exec();
    return status.value_or(1);
}

}  // namespace

int runCommand(const CommandLine& commandLine, int argc, char** argv) {
    QCoreApplication application(argc, argv);
    linux_desktop::registerQtDBusTypes();
    if (commandLine.follow) return follow(commandLine);
    const linux_desktop::ControlClient client(QDBusConnection::sessionBus());
    return exitStatus(commandLine, commandLine.method.empty()
                                       ? client.phase()
                                       : client.call(QString::fromStdString(commandLine.method)));
}

}  // namespace plim

#include <QApplication>
#include <cstdio>

#include "platform/linux/QtMainLoop.hpp"

// The program's entry. The tray program and its adapters are wired here as they land.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    std::fprintf(stderr, "Plim: the tray program is not wired yet.\n");
    return 1;
}

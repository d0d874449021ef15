// The baseline of the program's start: a bare Qt Widgets program with a tray icon (or, without a
// tray host, a small window) that starts listening on the TCP port given as its one argument
// once its event loop runs, and ends on SIGTERM.
#include <QApplication>
#include <QHostAddress>
#include <QIcon>
#include <QLabel>
#include <QSocketNotifier>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace {
int signalPipe[2];
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}
}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const int port = argc > 1 ? std::atoi(argv[1]) : 0;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return 1;
    std::signal(SIGTERM, onSignal);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &application, [] { QApplication::quit(); });

    const QIcon icon = application.style()->standardIcon(QStyle::SP_ComputerIcon);
    std::unique_ptr<QSystemTrayIcon> tray;
    std::unique_ptr<QLabel> window;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray = std::make_unique<QSystemTrayIcon>(icon);
        tray->show();
    } else {
        window = std::make_unique<QLabel>(QStringLiteral("Baseline"));
        window->show();
    }
    QTcpServer server;
    QTimer::singleShot(0, &application, [&] {
        if (!server.listen(QHostAddress::LocalHost, quint16(port))) QApplication::exit(2);
    });
    return application.exec();
}

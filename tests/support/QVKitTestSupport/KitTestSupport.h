#pragma once
// Helpers of the Qt tests (KitTestMain.cpp makes the application): the private X server's name
// and pixel-exact golden screenshots.
#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The private Xvfb server's display name in XVFB test programs; empty in offscreen ones.
const std::string& kitTestDisplayName();

// Compares the image with "<goldenDir>/<name>.png" pixel for pixel. With QV_UPDATE_GOLDENS=1 in
// the environment the golden is rewritten instead (look at it before committing). A mismatch
// leaves the actual image in actualDir for inspection.
inline testing::AssertionResult matchesGoldenIn(const QImage& rendered, const std::string& name,
                                                 const std::string& goldenDir, const std::string& actualDir) {
    // Goldens hold the pinned fonts: a run with the fallback fonts checks everything else.
    if (const char* fallback = std::getenv("QV_KIT_FALLBACK_FONTS"); fallback && std::string(fallback) == "1")
        return testing::AssertionSuccess() << "fallback fonts: " << name << " not compared";
    const QImage image = rendered.convertToFormat(QImage::Format_ARGB32);
    const QString golden = QString::fromStdString(goldenDir + "/" + name + ".png");
    const char* update = std::getenv("QV_UPDATE_GOLDENS");
    if (update && std::string(update) == "1") {
        QDir().mkpath(QString::fromStdString(goldenDir));
        if (!image.save(golden, "PNG")) return testing::AssertionFailure() << "cannot write " << golden.toStdString();
        return testing::AssertionSuccess() << "rewrote " << golden.toStdString();
    }
    QImage expected;
    if (!expected.load(golden, "PNG"))
        return testing::AssertionFailure() << "no golden " << golden.toStdString()
                                           << " (run with QV_UPDATE_GOLDENS=1 to make it)";
    expected = expected.convertToFormat(QImage::Format_ARGB32);
    long differing = 0;
    if (expected.size() == image.size()) {
        for (int y = 0; y < image.height(); ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) differing += a[x] != b[x];
        }
        if (differing == 0) return testing::AssertionSuccess();
    }
    QDir().mkpath(QString::fromStdString(actualDir));
    const QString actual = QString::fromStdString(actualDir + "/" + name + ".png");
    image.save(actual, "PNG");
    auto failure = testing::AssertionFailure() << name << ": ";
    if (expected.size() != image.size())
        failure << "size " << image.width() << "x" << image.height() << ", golden " << expected.width() << "x"
                << expected.height();
    else
        failure << differing << " pixels differ";
    return failure << "; actual image in " << actual.toStdString();
}

// A top-level widget rendered as it would show, at its own size.
inline QImage renderedWidget(QWidget& widget) {
    widget.ensurePolished();
    return widget.grab().toImage();
}

#ifdef QV_KIT_GOLDEN_DIR
#define EXPECT_MATCHES_GOLDEN(image, name) \
    EXPECT_TRUE(matchesGoldenIn((image), (name), QV_KIT_GOLDEN_DIR, QV_KIT_ACTUAL_DIR))
#endif

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

extern char** environ;

// Runs xdotool with these arguments on the test's display (no shell), bounded in time; true when
// it exits 0.
inline bool runXdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> copies{"timeout", "-k", "5", "30", "xdotool"};
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "timeout", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

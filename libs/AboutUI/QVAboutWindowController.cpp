#include "QVAboutWindowController.h"

#include "QVFormatWithObject.h"

#include <AboutUI/QVAboutBundle.h>

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVLog.h>
#include <L10n/QVLocalizedString.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Kit/InterfaceLoader.h>
#include <Platform/Workspace/Workspace.h>

#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPalette>
#include <QTextBrowser>
#include <QUrl>

#include <chrono>

namespace {

constexpr auto kFadeDelay = std::chrono::milliseconds(500);
// The fade itself: so many frames at 60 per second.
constexpr int kFadeFrames = 15;
constexpr auto kFadeFrameInterval = std::chrono::microseconds(16667);
constexpr qint64 kMaximumCreditsSize = 1024 * 1024;

}  // namespace

std::unique_ptr<QVAboutWindowController> QVAboutWindowController::create() {
    QVError error;
    std::unique_ptr<QWidget> contents =
        Platform::Kit::InterfaceLoader::load(QVAboutBundle(), "QVAboutWindowController", nullptr, &error);
    if (!contents) return nullptr;
    auto controller = std::make_unique<QVAboutWindowController>(Private{});
    controller->window_ = std::make_unique<Platform::Kit::Window>(std::move(contents));
    controller->windowDidLoad();
    return controller;
}

QVAboutWindowController::QVAboutWindowController(Private) {}

QVAboutWindowController::~QVAboutWindowController() {
    if (fadeTimer_) fadeTimer_->invalidate();
    if (fadeDelay_) fadeDelay_->invalidate();
    QVComponentLog("UI", "");
}

void QVAboutWindowController::windowDidLoad() {
    QVLogInfo("");
    QWidget& root = *window_->widget();
    appNameTextField_ = Platform::Kit::InterfaceLoader::outlet<QLabel>(root, "_appNameTextField");
    versionTextField_ = Platform::Kit::InterfaceLoader::outlet<QLabel>(root, "_versionTextField");
    creditsWebView_ = Platform::Kit::InterfaceLoader::outlet<QTextBrowser>(root, "_creditsWebView");

    window_->setTitle(QVLocalizedString("about/title"));
    if (versionTextField_)
        versionTextField_->setText(
            QString::fromStdString(QVFormatWithObject(QVLocalizedString("about/versionFormat"), QVVersionString())));
    if (appNameTextField_) appNameTextField_->setText(QString::fromStdString(QVIdentityAppName()).toUpper());
    if (!creditsWebView_) return;

    // The page draws no background of its own: the window's shows through.
    QPalette palette = creditsWebView_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    creditsWebView_->setPalette(palette);
    creditsWebView_->viewport()->setAutoFillBackground(false);
    creditsOpacity_ = new QGraphicsOpacityEffect(creditsWebView_);
    creditsOpacity_->setOpacity(0);
    creditsWebView_->setGraphicsEffect(creditsOpacity_);
    // Links leave through the desktop's handler, web links only; nothing is fetched here.
    creditsWebView_->setOpenLinks(false);
    creditsWebView_->setOpenExternalLinks(false);
    QObject::connect(creditsWebView_, &QTextBrowser::anchorClicked, [](const QUrl& url) {
        if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
            Platform::Workspace::openURL(url.toString().toStdString());
    });
    const auto path = QVAboutBundle().pathForResource("about", "html");
    QFile file(path ? QString::fromStdString(path->string()) : QString());
    if (!path || !file.open(QIODevice::ReadOnly)) {
        creditsDidFailLoading(path ? file.errorString().toStdString() : "no about.html in the bundle");
        return;
    }
    const QByteArray html = file.read(kMaximumCreditsSize);
    creditsWebView_->setSearchPaths({QString::fromStdString(path->parent_path().string())});
    creditsWebView_->setHtml(QString::fromUtf8(html));
    creditsDidFinishLoading();
}

void QVAboutWindowController::showWindow() {
    window_->center();
    window_->makeKeyAndOrderFront();
}

double QVAboutWindowController::creditsOpacity() const {
    return creditsOpacity_ ? creditsOpacity_->opacity() : 0;
}

void QVAboutWindowController::creditsDidFinishLoading() {
    // Repeated loads repeat the same fade.
    if (fadeDelay_) fadeDelay_->invalidate();
    fadeDelay_ = Platform::RunLoop::main().scheduleTimer(kFadeDelay, false, [this](Platform::Timer&) {
        fadeStart_ = creditsOpacity();
        fadeStep_ = 0;
        if (fadeTimer_) fadeTimer_->invalidate();
        fadeTimer_ = Platform::RunLoop::main().scheduleTimer(kFadeFrameInterval, true,
                                                             [this](Platform::Timer&) { stepFade(); });
    });
}

void QVAboutWindowController::stepFade() {
    ++fadeStep_;
    const double t = static_cast<double>(fadeStep_) / kFadeFrames;
    creditsOpacity_->setOpacity(t >= 1 ? 1.0 : fadeStart_ + (1.0 - fadeStart_) * t);
    if (t >= 1) fadeTimer_->invalidate();
}

void QVAboutWindowController::creditsDidFailLoading(const std::string& error) {
    QVLogError("error: %@", error);
}

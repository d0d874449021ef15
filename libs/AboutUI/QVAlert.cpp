#include "QVAlert.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Thread.h>
#include <Platform/Kit/Application.h>

#include <QApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>

namespace {

constexpr int kOverWicketLevel = 36;
constexpr int kIconSize = 64;
constexpr int kMinimumWidth = 420;

}  // namespace

QVAlert::QVAlert() : self_(std::make_shared<QVAlert*>(this)) {
    auto contents = std::make_unique<QWidget>();
    contents->setObjectName(QStringLiteral("QVAlert"));
    contents->setMinimumWidth(kMinimumWidth);
    auto* columns = new QHBoxLayout(contents.get());
    columns->setContentsMargins(20, 20, 20, 16);
    columns->setSpacing(16);
    icon_ = new QLabel(contents.get());
    icon_->setAlignment(Qt::AlignTop);
    columns->addWidget(icon_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(8);
    message_ = new QLabel(contents.get());
    message_->setObjectName(QStringLiteral("messageText"));
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    QFont bold = message_->font();
    bold.setBold(true);
    message_->setFont(bold);
    informative_ = new QLabel(contents.get());
    informative_->setObjectName(QStringLiteral("informativeText"));
    informative_->setWordWrap(true);
    informative_->setTextFormat(Qt::PlainText);
    buttonRow_ = new QWidget(contents.get());
    auto* row = new QHBoxLayout(buttonRow_);
    row->setContentsMargins(0, 8, 0, 0);
    row->addStretch(1);
    texts->addWidget(message_);
    texts->addWidget(informative_);
    texts->addStretch(1);
    texts->addWidget(buttonRow_);
    columns->addLayout(texts, 1);
    window_ = std::make_unique<Platform::Kit::Window>(std::move(contents));
    window_->widget()->setWindowFlag(Qt::Dialog);
    window_->setCloseHandler([this] { completeWithResult(NSNotFound); });
}

QVAlert::~QVAlert() {
    window_->setCloseHandler(nullptr);
}

void QVAlert::setMessageText(const std::string& text) {
    message_->setText(QString::fromStdString(text));
}

void QVAlert::setInformativeText(const std::string& text) {
    informative_->setText(QString::fromStdString(text));
}

void QVAlert::setAlertStyle(Style style) {
    style_ = style;
}

QPushButton* QVAlert::addButtonWithTitle(const std::string& title) {
    auto* button = new QPushButton(QString::fromStdString(title), buttonRow_);
    const long index = static_cast<long>(buttons_.size());
    button->setObjectName(QStringLiteral("button%1").arg(index));
    // The first button is the rightmost: each new one goes left of those before it.
    static_cast<QHBoxLayout*>(buttonRow_->layout())->insertWidget(1, button);
    if (index == 0) button->setDefault(true);
    QObject::connect(button, &QPushButton::clicked, [this, index] { completeWithResult(index); });
    buttons_.push_back(button);
    return button;
}

void QVAlert::layout() {
    QStyle::StandardPixmap pixmap = QStyle::SP_MessageBoxWarning;
    if (style_ == Style::Informational) pixmap = QStyle::SP_MessageBoxInformation;
    if (style_ == Style::Critical) pixmap = QStyle::SP_MessageBoxCritical;
    icon_->setPixmap(window_->widget()->style()->standardIcon(pixmap).pixmap(kIconSize, kIconSize));
    informative_->setVisible(!informative_->text().isEmpty());
    if (buttons_.empty()) addButtonWithTitle("OK");
    window_->widget()->adjustSize();
}

void QVAlert::runWithCompletionBlock(CompletionBlock block) {
    QVLogAssertText(Platform::isMainThread(), "[NSThread isMainThread]", "expected on mainThread");
    QVLogAssertText(static_cast<bool>(block), "completionBlock", "completionBlock nil");
    completionBlock_ = std::move(block);
    layout();
    window_->center();
    window_->makeKeyAndOrderFront();
}

void QVAlert::runOverWicketWithCompletionBlock(CompletionBlock block) {
    if (auto* application = Platform::Kit::Application::shared()) application->activateIgnoringOtherApps(true);
    window_->setLevel(kOverWicketLevel);
    runWithCompletionBlock(std::move(block));
    std::weak_ptr<QVAlert*> weak = self_;
    Platform::RunLoop::main().postAfter(std::chrono::milliseconds(250), [weak] {
        if (auto alive = weak.lock(); alive && (*alive)->window_->isVisible()) (*alive)->window_->makeKeyAndOrderFront();
    });
}

long QVAlert::runModal() {
    bool finished = false;
    long result = NSNotFound;
    // Modality is read when the window is shown.
    window_->widget()->setWindowModality(Qt::ApplicationModal);
    runWithCompletionBlock([&](long index) {
        finished = true;
        result = index == NSNotFound ? NSNotFound : NSAlertFirstButtonReturn + index;
    });
    while (!finished) Platform::RunLoop::main().runUntil([&] { return finished; }, std::chrono::hours(1));
    window_->widget()->setWindowModality(Qt::NonModal);
    return result;
}

void QVAlert::close() {
    completeWithResult(NSNotFound);
}

void QVAlert::completeWithResult(long result) {
    if (!window_->isVisible()) return;
    window_->setCloseHandler(nullptr);
    window_->orderOut();
    window_->setCloseHandler([this] { completeWithResult(NSNotFound); });
    CompletionBlock block = std::move(completionBlock_);
    completionBlock_ = nullptr;
    if (block) block(result);
}

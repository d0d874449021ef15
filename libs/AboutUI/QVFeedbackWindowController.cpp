#include "QVFeedbackWindowController.h"

#include "QVFormatWithObject.h"

#include <AboutUI/QVAboutBundle.h>

#include <CorvexFoundation/QVLog.h>
#include <L10n/QVLocalizedString.h>
#include <Platform/Base/UserDefaults.h>
#include <Platform/Kit/InterfaceLoader.h>
#include <Platform/Workspace/Workspace.h>

#include <QAbstractButton>
#include <QLabel>

#include <cctype>

namespace {

// local@host with no characters that would add headers or parameters to a mailto link.
bool isPlainMailAddress(const std::string& address) {
    if (address.empty() || address.size() > 254) return false;
    const auto at = address.find('@');
    if (at == 0 || at == std::string::npos || at + 1 == address.size() || address.find('@', at + 1) != std::string::npos)
        return false;
    for (unsigned char c : address) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '@' || c == '.' || c == '-' || c == '_' || c == '+';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace

bool QVFeedbackWindowController::isConfiguredAddress(std::string_view address) {
    std::string host(address.substr(0, address.find('/')));
    host = host.substr(host.rfind('@') == std::string::npos ? 0 : host.rfind('@') + 1);
    if (host.empty()) return false;
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static constexpr std::string_view reserved = ".invalid";
    return host != reserved.substr(1) && !host.ends_with(reserved);
}

std::unique_ptr<QVFeedbackWindowController> QVFeedbackWindowController::create() {
    std::unique_ptr<QWidget> contents = Platform::Kit::InterfaceLoader::load(QVAboutBundle(), "QVFeedbackWindowController");
    if (!contents) return nullptr;
    auto controller = std::make_unique<QVFeedbackWindowController>(Private{});
    controller->window_ = std::make_unique<Platform::Kit::Window>(std::move(contents));
    controller->windowDidLoad();
    return controller;
}

void QVFeedbackWindowController::windowDidLoad() {
    QVLogInfo("");
    window_->setTitle(QVLocalizedString("feedback/title"));
    QWidget& root = *window_->widget();
    const std::string address = feedbackAddress();
    const bool usable = isConfiguredAddress(address) && isPlainMailAddress(address);
    if (auto* field = Platform::Kit::InterfaceLoader::outlet<QLabel>(root, "_addressTextField"))
        field->setText(QString::fromStdString(usable ? QVFormatWithObject(QVLocalizedString("feedback/addressFormat"), address)
                                                     : QVLocalizedString("feedback/noAddress")));
    if (auto* button = Platform::Kit::InterfaceLoader::outlet<QAbstractButton>(root, "_feedbackButton")) {
        button->setEnabled(usable);
        QObject::connect(button, &QAbstractButton::clicked, [this] { clickFeedback(); });
    }
}

void QVFeedbackWindowController::showWindow() {
    window_->center();
    window_->makeKeyAndOrderFront();
}

std::string QVFeedbackWindowController::feedbackAddress() {
    return Platform::UserDefaults::standard().stringForKey(QVFeedbackAddressKey).value_or(QVFeedbackAddressDefault);
}

void QVFeedbackWindowController::clickFeedback() {
    const std::string address = feedbackAddress();
    if (!isConfiguredAddress(address)) {
        QVLogError("No feedback address is set");
        return;
    }
    if (!isPlainMailAddress(address)) {
        QVLogError("Feedback address refused: %@", address);
        return;
    }
    QVError error;
    if (!Platform::Workspace::openURL("mailto:" + address, &error)) QVLogError("error: %@", error);
}

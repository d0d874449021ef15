#include "XRWelcomeViewController.h"

#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <CorvexFoundation/QVLog.h>
#include <L10n/QVLocalizedString.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/UserDefaults.h>
#include <Platform/Workspace/DesktopEntries.h>

#include <chrono>

namespace {

XRWelcomeViewController::EntryLookup& entryLookup() {
    static XRWelcomeViewController::EntryLookup lookup;
    return lookup;
}

struct SupportedApp {
    const char* name;
    std::vector<const char*> identifiers;
};

const SupportedApp& supportedApp(int index) {
    static const SupportedApp apps[] = {
        {"Photoshop", {"com.adobe.Photoshop"}},
        {"Clip Studio Paint", {"jp.co.celsys.CLIPSTUDIOPAINT"}},
        {"Illustrator", {"com.adobe.illustrator"}},
        {"SketchBook", {"com.autodesk.sketchbookpro7mac", "com.autodesk.SketchBook"}},
    };
    return apps[index < 0 || index > 3 ? 0 : index];
}

}  // namespace

XRWelcomeViewController::XRWelcomeViewController() : QVAbstractWelcomeViewController("XRWelcomeViewController") {}

void XRWelcomeViewController::setEntryLookupForTesting(EntryLookup lookup) {
    entryLookup() = std::move(lookup);
}

std::string XRWelcomeViewController::entriesKey(int index) {
    return "QVWelcomeApp" + std::to_string(index) + "DesktopEntries";
}

const char* XRWelcomeViewController::applicationName(int index) {
    return supportedApp(index).name;
}

std::vector<std::string> XRWelcomeViewController::desktopEntriesForButton(int index) {
    std::vector<std::string> ids;
    if (const auto list = Platform::UserDefaults::standard().arrayForKey(entriesKey(index)))
        for (const auto& value : *list)
            if (const auto* text = value.string()) ids.push_back(*text);
    if (ids.empty())
        for (const char* identifier : supportedApp(index).identifiers) ids.push_back(std::string(identifier) + ".desktop");
    return ids;
}

void XRWelcomeViewController::setupUI() {
    QVAbstractWelcomeViewController::setupUI();
    if (QWidget* root = view()) {
        root->setAttribute(Qt::WA_StyledBackground);
        root->setStyleSheet("#XRWelcomeViewController { border: 2px solid rgba(255, 255, 255, 26); border-radius: 16px; }");
    }
    if (errorLabel()) errorLabel()->hide();
    retitleCheckBox(dontShowThisAgainButton(), "OpenSans-Bold", 12.0, Platform::Kit::Color{1, 1, 1, 0.9});
    QPointer<QLabel> logo = logoImageView();
    Platform::RunLoop::main().postAfter(std::chrono::milliseconds(750), [logo] { QVSetWidgetAlpha(logo, 0.97); });
    const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
    for (int index = 0; index < 4; ++index) {
        auto* button = outlet<QAbstractButton>(("app" + std::to_string(index) + "Button").c_str());
        if (!button) continue;
        QObject::connect(button, &QAbstractButton::clicked, button, [weakSelf, index] {
            if (const auto self = weakSelf.lock()) static_cast<XRWelcomeViewController&>(*self).appButtonAction(index);
        });
    }
}

void XRWelcomeViewController::appButtonAction(int index) {
    QVLogInfo("appButtonAction %d", index);
    const EntryLookup lookup = entryLookup() ? entryLookup() : EntryLookup(&Platform::Workspace::applicationForDesktopID);
    for (const std::string& id : desktopEntriesForButton(index)) {
        const auto application = lookup(id);
        if (!application) continue;
        QVError error;
        if (!Platform::Workspace::applicationsBackend()->launchApplicationAtPath(application->path, &error))
            QVLogError("Cannot launch %@: %@", application->path, error.description);
        const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
        Platform::RunLoop::main().postAfter(std::chrono::milliseconds(500), [weakSelf] {
            if (const auto self = weakSelf.lock()) static_cast<XRWelcomeViewController&>(*self).okAction();
        });
        return;
    }
    if (auto* label = errorLabel()) {
        label->setText(QString::fromStdString(
            QVStringWithFormat(QVLocalizedString("serverBoardingWelcome/errorFormat"), applicationName(index))));
        label->show();
    }
}

void XRWelcomeViewController::okAction() {
    if (closeButton()) closeButton()->click();
}

#include "JXNexelPaneStyle.h"

#include <Platform/Base/UserDefaults.h>
#include <Platform/Device/JXFunctions.h>
#include <ServerBoardingUI_v2/QVBoardingButtons.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <QEvent>
#include <QPointer>
#include <QPalette>

std::string JXConnectorSuffix(int hostNativeIdentity) { return hostNativeIdentity == 2 ? "usbc" : "mDP"; }

std::string JXConnectorSuffix() { return JXConnectorSuffix(JXHostNativeIdentity()); }

std::string JXConnectorImageName(const std::string& format) {
    std::string name = format;
    if (const auto at = name.find("%@"); at != std::string::npos) name.replace(at, 2, JXConnectorSuffix());
    return name;
}

double JXStandardFadeDuration() {
    // The key's presence counts, not its value.
    return Platform::UserDefaults::standard().objectForKey("QVFastAnimations") ? 0.1 : 1.0;
}

void JXSetWidgetsAlpha(const std::vector<QWidget*>& widgets, double alpha) {
    for (QWidget* widget : widgets)
        if (widget) QVSetWidgetAlpha(widget, alpha);
}

void JXStandardFade(const std::vector<QWidget*>& widgets, double alpha, std::function<void()> completion) {
    QVAnimateWidgetsAlpha(JXStandardFadeDuration(), 0, widgets, alpha, std::move(completion));
}

void JXApplySupportButtonStyle(QVBoardingViewController& pane, bool alternateForVireo) {
    auto* button = dynamic_cast<QVBoardingLightButton*>(pane.supportButton());
    if (!button) return;
    const QVBoardingEdition edition = pane.edition();
    button->setCornerRadius(button->height() / 2.0);
    button->setFontSize(14);
    button->setTitleLineOffset(edition.quillonVireo || edition.nexelView ? 0.0 : 1.0);
    if (edition.nexelView || (alternateForVireo && edition.quillonVireo)) button->applyAlternateNexelStyle();
}

bool JXUsesWhiteTitles(const QVBoardingEdition& edition) { return edition.quillonOstra() || edition.quillonVireo; }

void JXSetTextColor(QWidget* widget, const QColor& color) {
    if (!widget) return;
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
    if (auto* light = dynamic_cast<QVBoardingLightButton*>(widget))
        light->setTitleColor({color.redF(), color.greenF(), color.blueF(), color.alphaF()});
}

void JXApplyWhiteTitles(QVBoardingViewController& pane) {
    if (!JXUsesWhiteTitles(pane.edition())) return;
    JXSetTextColor(pane.titleTextField(), Qt::white);
    JXSetTextColor(pane.subtitleTextField(), Qt::white);
}

namespace {

class CentringFilter final : public QObject {
public:
    CentringFilter(QWidget* root, QWidget* content) : QObject(root), root_(root), content_(content) { centre(); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) centre();
        return false;
    }

private:
    void centre() {
        if (!content_) return;
        content_->move((root_->width() - content_->width()) / 2, (root_->height() - content_->height()) / 2);
    }
    QWidget* root_;
    QPointer<QWidget> content_;
};

}  // namespace

void JXKeepContentCentred(QVBoardingViewController& pane) {
    QWidget* root = pane.view();
    if (!root) return;
    auto* content = root->findChild<QWidget*>("contentView");
    if (!content || root->property("jxContentCentred").toBool()) return;
    root->setProperty("jxContentCentred", true);
    root->installEventFilter(new CentringFilter(root, content));
}

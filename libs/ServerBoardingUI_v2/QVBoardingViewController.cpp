#include "QVBoardingViewController.h"

#include "QVBoardingFlowContext.h"
#include "QVBoardingModalView.h"
#include "QuillonPanes/5 Welcome/QVEmailInputView.h"
#include "bundle/QVBoardingBundle.h"

#include <AboutUI/QVFeedbackWindowController.h>
#include <CorvexFoundation/QVFirstTimeKeys.h>
#include <CorvexFoundation/QVLog.h>
#include <L10n/QVL10nWidgets.h>
#include <L10n/QVLocalizedString.h>
#include <Platform/Base/UserDefaults.h>
#include <Platform/Kit/InterfaceLoader.h>
#include <Platform/Workspace/Workspace.h>
#include <ServerBoardingUI_v2/QVAppearanceMac.h>
#include <ServerBoardingUI_v2/QVAttributedCheckBoxTitle.h>
#include <ServerBoardingUI_v2/QVBoardingButtons.h>
#include <ServerBoardingUI_v2/QVCorneredTextFieldCell.h>
#include <ServerBoardingUI_v2/QVHairlineDividerView.h>
#include <ServerBoardingUI_v2/QVLineHeightTextField.h>
#include <ServerBoardingUI_v2/QVOrCircleView.h>
#include <ServerBoardingUI_v2/QVRadioSignalWidget.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <QCheckBox>
#include <QLabel>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <QPixmap>

namespace {

constexpr const char* imageNameProperty = "imageName";

std::string percentEncodeQuery(const std::string& text) {
    // The characters a URL query may hold unencoded.
    static const std::string allowed = "!$&'()*+,-./:;=?@_~";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || allowed.find(static_cast<char>(c)) != std::string::npos) {
            out += static_cast<char>(c);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void setTextColor(QWidget* widget, const Platform::Kit::Color& color) {
    if (!widget) return;
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, QVQColor(color));
    palette.setColor(QPalette::ButtonText, QVQColor(color));
    widget->setPalette(palette);
}

}  // namespace

QVBoardingViewController::QVBoardingViewController(std::string className, std::string nibName)
    : className_(std::move(className)), nibName_(nibName.empty() ? className_ : std::move(nibName)),
      edition_(QVBoardingEdition::current()) {}

QVBoardingViewController::~QVBoardingViewController() {
    QVLogInfo("%@ dealloc", className_);
}

QWidget* QVBoardingViewController::view() {
    if (viewGuard_) return viewGuard_;
    if (didSetup_) return nullptr;  // the view was handed over and has gone
    static const bool registered = [] {
        Platform::Kit::InterfaceLoader::registerClass("QVRadioSignalWidget",
                                                      [](QWidget* parent) { return new QVRadioSignalWidget(parent); });
        Platform::Kit::InterfaceLoader::registerClass("QVEmailInputView",
                                                      [](QWidget* parent) { return new QVEmailInputView(parent); });
        QVRegisterBoardingButtons();
        QVRegisterLineHeightTextField();
        QVRegisterHairlineDividerView();
        QVRegisterOrCircleView();
        QVRegisterCorneredTextFieldCell();
        QVRegisterBoardingModalView();
        // Each object's "l10n" key replaces its designed text as the file is loaded.
        QVL10nInstallInterfaceFileLocalization();
        return true;
    }();
    (void)registered;
    view_ = Platform::Kit::InterfaceLoader::load(QVBoardingBundle(), nibName_);
    if (!view_) {
        view_ = std::make_unique<QWidget>();
        const Platform::Size size = expectedSize();
        view_->resize(static_cast<int>(size.width), static_cast<int>(size.height));
    }
    viewGuard_ = view_.get();
    logoImageView_ = outlet<QLabel>("logoImageView");
    heroImageView_ = outlet<QLabel>("heroImageView");
    titleTextField_ = outlet<QLabel>("titleTextField");
    subtitleTextField_ = outlet<QLabel>("subtitleTextField");
    backButton_ = outlet<QAbstractButton>("backButton");
    nextButton_ = outlet<QAbstractButton>("nextButton");
    supportButton_ = outlet<QAbstractButton>("supportButton");
    // Pictures named in the file come from the bundle.
    for (QLabel* label : view_->findChildren<QLabel*>()) {
        const QString name = label->property(imageNameProperty).toString();
        if (!name.isEmpty() && label->pixmap().isNull()) setLabelImage(label, imageNamed(name.toStdString()), name.toStdString());
    }
    const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
    auto wire = [&](QAbstractButton* button, void (QVBoardingViewController::*action)()) {
        if (!button) return;
        QObject::connect(button, &QAbstractButton::clicked, button, [weakSelf, action] {
            if (const auto self = weakSelf.lock()) ((*self).*action)();
        });
    };
    wire(nextButton_, &QVBoardingViewController::nextButtonClicked);
    wire(backButton_, &QVBoardingViewController::backButtonAction);
    wire(supportButton_, &QVBoardingViewController::supportButtonAction);
    setupUIOnce();
    return viewGuard_;
}

std::unique_ptr<QWidget> QVBoardingViewController::takeView() {
    view();
    return std::move(view_);
}

void QVBoardingViewController::setupUIOnce() {
    if (didSetup_) return;
    didSetup_ = true;
    setupUI();
}

void QVBoardingViewController::setupUI() {
    QVLogAssertText(!isShutdown_, "isShutdown == YES", "");
    if (heroImageView_) {
        heroImageView_->setAttribute(Qt::WA_StyledBackground);
        heroImageView_->setStyleSheet("background-color: white; border-radius: 16px;");
    }
    if (titleTextField_) titleTextField_->setProperty("maximumLineHeight", 36.0);
    if (subtitleTextField_) subtitleTextField_->setProperty("maximumLineHeight", 20.0);
    if (edition_.nexelView) {
        setTextColor(titleTextField_, QVAppearanceMac::nexelGrayColor());
        setTextColor(subtitleTextField_, QVAppearanceMac::boardingDarkColor());
    }
    if (edition_.quillonVireo && view_) {
        // Texts on the graphite picture are white; those on the white card keep the dark text.
        QPalette palette = view_->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        view_->setPalette(palette);
        if (heroImageView_) {
            setTextColor(heroImageView_, QVAppearanceMac::boardingDarkColor());
            // Labels laid over the card as its siblings.
            for (auto* label : view_->findChildren<QLabel*>())
                if (label->parentWidget() == heroImageView_->parentWidget() &&
                    heroImageView_->geometry().contains(label->geometry()))
                    setTextColor(label, QVAppearanceMac::boardingDarkColor());
        }
    }
    setLogoImage();
    // The stand-in fonts may be wider than the faces the files were laid out for.
    if (view_)
        for (auto* button : view_->findChildren<QAbstractButton*>()) {
            if (auto* styled = dynamic_cast<QVBoardingStyledButton*>(button)) styled->widenToFitTitle();
            else if (auto* box = qobject_cast<QCheckBox*>(button); box && box->sizeHint().width() > box->width())
                box->resize(box->sizeHint().width(), box->height());
        }
}

QImage QVBoardingViewController::imageNamed(const std::string& name) {
    return imageNamed(name, artScale());
}

QImage QVBoardingViewController::imageNamed(const std::string& name, int scale) {
    const Platform::Bundle& bundle = QVBoardingBundle();
    if (const auto drawing = bundle.pathForResource(name, "svg")) {
        QSvgRenderer renderer(QString::fromStdString(drawing->string()));
        const QSize size = renderer.defaultSize();
        // A drawing is small and ours; anything else is refused rather than rendered huge.
        if (!renderer.isValid() || size.isEmpty() || size.width() > 2048 || size.height() > 2048) {
            QVLogError("Cannot render image %@", name);
            return {};
        }
        const int factor = std::clamp(scale, 1, 2);
        QImage image(size * factor, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        image.setDevicePixelRatio(factor);
        return image;
    }
    const auto path = bundle.pathForResource(name, "png");
    if (!path) return {};
    QImage image(QString::fromStdString(path->string()));
    return image;
}

std::optional<std::filesystem::path> QVBoardingViewController::resourceFolder() {
    std::error_code ec;
    const std::filesystem::path folder = QVBoardingBundle().resourcePath();
    if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
    return folder;
}

int QVBoardingViewController::artScale() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 1;
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->devicePixelRatio() > 1.0) return 2;
    return 1;
}

void QVBoardingViewController::setLabelImage(QLabel* label, const QImage& image, const std::string& name) {
    if (!label) return;
    if (label->hasScaledContents() && !image.isNull()) {
        // Fitted to the label whole, never stretched.
        const QSize fitted = image.deviceIndependentSize().toSize().scaled(label->size(), Qt::KeepAspectRatio);
        const int scale = artScale();
        QImage shown = image.size() == fitted * scale
                           ? image
                           : image.scaled(fitted * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        shown.setDevicePixelRatio(scale);
        label->setScaledContents(false);
        label->setAlignment(Qt::AlignCenter);
        label->setPixmap(QPixmap::fromImage(shown));
        label->setProperty(imageNameProperty, QString::fromStdString(name));
        return;
    }
    label->setPixmap(QPixmap::fromImage(image));
    label->setProperty(imageNameProperty, QString::fromStdString(name));
}

void QVBoardingViewController::setLogoImage() {
    // Panes without a logo (the display-device stages) have nothing to set.
    if (!logoImageView_) return;
    if (logoImageView_->pixmap().isNull()) {
        QVLogError("missing logo image");
        return;
    }
    setEditionLogo(logoImageView_);
}

void QVBoardingViewController::setEditionLogo(QLabel* logo) const {
    if (!logo || logo->pixmap().isNull()) return;
    QImage image = logo->pixmap().toImage();
    std::string name = logo->property(imageNameProperty).toString().toStdString();
    if (edition_.nexelView) {
        if (const auto at = name.find("Vavivoruv"); at != std::string::npos) {
            std::string replaced = name;
            replaced.replace(at, 9, "Zidudariz");
            const QImage other = imageNamed(replaced);
            if (!other.isNull()) {
                image = other;
                name = replaced;
            }
        }
        setLabelImage(logo, QVImageTintedWithColor(image, QVAppearanceMac::nexelGrayColor()), name);
    } else if (edition_.quillonVireo) {
        setLabelImage(logo, QVImageTintedWithColor(image, QVAppearanceMac::defaultRedColor()), name);
    }
}

void QVBoardingViewController::setDefaultHeroImage() {
    if (!heroImageView_) return;
    const std::string name = edition_.quillonVireo ? "BoardingHeroImage-Dovrika" : "BoardingHeroImage-Quenna";
    setLabelImage(heroImageView_, imageNamed(name), name);
}

void QVBoardingViewController::shutdown() {
    QVLogInfo("%@ shutdown", className_);
    isShutdown_ = true;
}

void QVBoardingViewController::nextButtonAction() {
    // A pane outside a flow (a later-launch screen) has no delegate: only its target is called.
    const auto delegate = paneDelegate();
    if (delegate) delegate->paneShouldGoForward(shared_from_this());
    // In a flow the button's work is the flow's: a pane given no target of its own calls nothing more.
    if (delegate && nextAction_.empty()) return;
    invokeTargetSelectorSender(nextTarget_.lock(), nextAction_, std::any());
}

void QVBoardingViewController::backButtonAction() {
    const auto delegate = paneDelegate();
    if (delegate) delegate->paneShouldGoBack(shared_from_this());
    if (delegate && backAction_.empty()) return;
    invokeTargetSelectorSender(backTarget_.lock(), backAction_, std::any());
}

void QVBoardingViewController::invokeTargetSelectorSender(const std::shared_ptr<QVSelectorTarget>& target,
                                                          const std::string& selector, const std::any& sender) {
    const auto method = target && !selector.empty() ? target->methodForSelector(selector) : QVSelectorTarget::Method();
    if (!method) {
        const std::string targetText = target ? target->description() : std::string("(null)");
        const std::string selectorText = selector.empty() ? std::string("(null)") : selector;
        // Said once per pane, target and selector: a button pressed again says nothing new.
        if (QVLogFirstTimeFor("doesnt respond " + className_ + " " + targetText + " " + selectorText))
            QVLogError("%@ target: %@ doesnt respond to %@", className_, targetText, selectorText);
        return;
    }
    method(sender.has_value() ? sender : std::any(shared_from_this()));
}

void QVBoardingViewController::buildInAnimation(std::function<void()>) {
    QVLogAssertText(false, "NO", "Subclass must implement");
}

void QVBoardingViewController::buildOutAnimation(std::function<void()>) {
    QVLogAssertText(false, "NO", "Subclass must implement");
}

Platform::Size QVBoardingViewController::expectedSize() {
    return edition_.nexelView ? Platform::Size{500, 500} : Platform::Size{920, 550};
}

void QVBoardingViewController::supportButtonAction() {
    QVLogInfo("supportButtonAction");
    QAbstractButton* button = supportButton_;
    if (!button) return;
    if (button->width() > 100) {
        openEmailToSupport();
        return;
    }
    button->setText(QString());
    auto* light = dynamic_cast<QVBoardingLightButton*>(button);
    if (light) {
        light->setFontSize(11);
        light->setTitleLineOffset(edition_.quillonVireo || edition_.nexelView ? 0.0 : -2.0);
    }
    // The configured address is shown as it is, so the button and the mail agree; without one the
    // button says that none is set.
    const auto configured = supportAddress();
    const QString title =
        QString::fromStdString(configured ? *configured : QVLocalizedString("contact/noAddress"));
    // 150 points, or as wide as the title needs at the new font (never wider than the parent).
    const double needed = light ? light->cell().titleSize(title).width()
                                : QFontMetricsF(button->font()).horizontalAdvance(title) + 8.0;
    double target = std::max(150.0, std::ceil(needed));
    if (const QWidget* parent = button->parentWidget()) target = std::min<double>(target, parent->width());
    QPointer<QAbstractButton> guarded(button);
    // A fixed width plays the width constraint; otherwise the frame grows.
    const bool fixedWidth = button->minimumWidth() == button->maximumWidth();
    animateWithDurationDelayAnimationsCompletion(
        0.3, 0,
        [guarded, fixedWidth, target](QVAnimationGroup& group) {
            group.animateValue([guarded] { return guarded ? guarded->width() : 150.0; },
                               [guarded, fixedWidth](double width) {
                                   if (!guarded) return;
                                   const int w = static_cast<int>(std::lround(width));
                                   if (fixedWidth) guarded->setFixedWidth(w);
                                   else guarded->resize(w, guarded->height());
                                   // Kept inside the parent: a grown pill moves left rather than
                                   // run out of it.
                                   if (const QWidget* parent = guarded->parentWidget();
                                       parent && guarded->x() + w > parent->width())
                                       guarded->move(std::max(0, parent->width() - w), guarded->y());
                               },
                               target);
        },
        [guarded, title] {
            if (guarded) guarded->setText(title);
        });
}

bool QVBoardingViewController::isUnconfiguredAddress(std::string_view address) {
    return !QVFeedbackWindowController::isConfiguredAddress(address);
}

std::optional<std::string> QVBoardingViewController::configuredAddress(const char* defaultsKey) {
    auto address = Platform::UserDefaults::standard().stringForKey(defaultsKey);
    if (!address || isUnconfiguredAddress(*address)) return std::nullopt;
    return address;
}

std::optional<std::string> QVBoardingViewController::supportAddress() {
    return configuredAddress(supportAddressKey);
}

void QVBoardingViewController::openEmailToSupport() {
    const auto address = supportAddress();
    if (!address) {
        QVLogInfo("No support address is set; no mail is written");
        return;
    }
    openEmailToSubject(*address, "connect help");
}

void QVBoardingViewController::openEmailToSubject(const std::string& address, const std::string& subject) {
    const std::string fullSubject = QVStringWithFormat("%@ [Mac] %@", edition_.appName(), subject);
    const std::string url = QVStringWithFormat("mailto:%@?subject=%@", percentEncodeQuery(address),
                                               percentEncodeQuery(fullSubject));
    QVLogInfo("Opening mail with subject %@", fullSubject);
    Platform::Workspace::openURL(url);
}

void QVAbstractWelcomeViewController::setupUI() {
    QVBoardingViewController::setupUI();
    if (auto* box = dontShowThisAgainButton()) {
        const std::weak_ptr<QVBoardingViewController> weakSelf = weak_from_this();
        QObject::connect(box, &QAbstractButton::clicked, box, [weakSelf] {
            if (const auto self = weakSelf.lock()) static_cast<QVAbstractWelcomeViewController&>(*self).dontShowThisAgainButtonPressed();
        });
    }
}

void QVAbstractWelcomeViewController::retitleCheckBox(QAbstractButton* box, const std::string& faceName, double size,
                                                      const Platform::Kit::Color& color) {
    auto* checkBox = qobject_cast<QCheckBox*>(box);
    if (!checkBox) return;
    QVSetAttributedCheckBoxTitle(checkBox, checkBox->text(), {QVBoardingFont(faceName, size), QVQColor(color), 2.0});
}

void QVAbstractWelcomeViewController::dontShowThisAgainButtonPressed() {
    if (!dontShowWelcomeAgainBlock_) return;
    const auto* box = dontShowThisAgainButton();
    dontShowWelcomeAgainBlock_(box && box->isChecked());
}

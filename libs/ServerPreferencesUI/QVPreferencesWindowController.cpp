#include "QVPreferencesWindowController.h"
#include "QVUSBCablePicture.h"

#include <ServerPreferencesUI/QVPreferencesBundle.h>

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVAccessControl.h>
#include <CorvexKit/QVConnectivity.h>
#include <CorvexKit/QVHost.h>
#include <Platform/Base/NotificationCenter.h>
#include <Platform/Device/JXFunctions.h>
#include <Platform/Device/JXLauncherPrefsViewController.h>
#include <Platform/Kit/Application.h>
#include <Platform/Kit/InterfaceLoader.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <DravelStatsUI/QVManualRateControlLabel.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>
#include <limits>

namespace {

constexpr const char* kNetEnabled = "serverConnectivityNetEnabled";
constexpr const char* kWireEnabled = "serverConnectivityWireEnabled";
constexpr const char* kOfficeMode = "serverConnectivityOfficeMode";
constexpr const char* kShowManualWiFi = "showManualWiFi";
constexpr const char* kEngineVersion = "dravelEngineVersion";
constexpr const char* kComputeMode = "videoComputeMode";
constexpr const char* kRateControlMode = "rateControlMode";
constexpr const char* kManualThroughput = "manualRateControlMeteredThroughput";
constexpr const char* kSliderEnabled = "manualRateControlSliderEnabled";

// The launcher view sits 16 points above the top edge of the tab's view.
constexpr int kNexelViewTopOverlap = 16;

// The settings and the controller's keys, in the order they are bound and unbound.
std::vector<std::pair<std::shared_ptr<QVRuntimeProperty>, const char*>> runtimeBindings() {
    const auto global = XRGlobal::globalSystem();
    const auto connectivity = global->connectivity();
    const auto video = global->video();
    return {
        {connectivity->wifiEnabled(), kNetEnabled},
        {connectivity->usbEnabled(), kWireEnabled},
        {connectivity->showManualWiFiInDiscoveryScreen(), kShowManualWiFi},
        {connectivity->officeMode(), kOfficeMode},
        {video->dravelEngineVersion(), kEngineVersion},
        {video->computeMode(), kComputeMode},
        {video->rateControlMode(), kRateControlMode},
        {video->manualRateControlMeteredThroughput(), kManualThroughput},
    };
}

// Settings arrive as signed integers; a negative one (from a confused peer) counts as 0.
uint64_t unsignedValue(const Platform::BoxedValue& value) {
    return static_cast<uint64_t>(std::max<int64_t>(0, value.int64Value().value_or(0)));
}

Platform::BoxedValue boxed(uint64_t value) {
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<long long>::max());
    return Platform::BoxedValue(static_cast<long long>(std::min(value, kMax)));
}

// "0,1,3": the values a pop-up's items stand for; empty when the list is not plain numbers.
std::vector<int64_t> parseBindingValues(const QString& text) {
    std::vector<int64_t> values;
    for (const QString& part : text.split(',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const qlonglong value = part.trimmed().toLongLong(&ok);
        if (!ok) return {};
        values.push_back(value);
    }
    return values;
}

}  // namespace

struct QVPreferencesWindowController::ControlBinding {
    enum class Kind { Checked, Enabled, PopUp, Slider };
    QWidget* widget;
    std::string key;
    Kind kind;
    // PopUp: the value each item stands for (its index when empty).
    std::vector<int64_t> values;
};

struct QVPreferencesWindowController::Outlets {
    QPointer<QTabWidget> tabView;
    QPointer<QWidget> connectivityTabViewItem;
    QPointer<QWidget> nexelTabViewItem;
    QPointer<QWidget> debugTabViewItem;
    QPointer<QLabel> manualRateControlLabel;
    QPointer<QWidget> manualRateControlSliderView;
    QPointer<QWidget> USBCableView;
};

std::shared_ptr<QVPreferencesWindowController> QVPreferencesWindowController::create(Services services,
                                                                                      uint64_t modifierFlags) {
    QVError error;
    std::unique_ptr<QWidget> contents =
        Platform::Kit::InterfaceLoader::load(QVPreferencesBundle(), "QVPreferencesWindowController", nullptr, &error);
    if (!contents) return nullptr;
    auto controller = std::make_shared<QVPreferencesWindowController>(Private{}, std::move(services));
    controller->window_ = std::make_unique<Platform::Kit::Window>(std::move(contents));
    controller->windowDidLoad(modifierFlags);
    return controller;
}

QVPreferencesWindowController::QVPreferencesWindowController(Private, Services services)
    : services_(std::move(services)), outlets_(std::make_unique<Outlets>()), connections_(std::make_unique<QObject>()) {
    if (!services_.server) services_.server = [] { return QVConnectivity::server(); };
    if (!services_.displayDeviceTabAllowed)
        services_.displayDeviceTabAllowed = [] { return NexelView() || JXIsNexelAppInApplicationFolder(); };

    using Platform::BoxedValue;
    const auto defineBool = [this](const char* key, bool QVPreferencesWindowController::*field,
                                   void (QVPreferencesWindowController::*setter)(bool)) {
        defineKey(key, [this, field] { return BoxedValue(this->*field); },
                  [this, setter](const BoxedValue& value) { (this->*setter)(value.boolValue().value_or(false)); });
    };
    const auto defineUnsigned = [this](const char* key, uint64_t QVPreferencesWindowController::*field,
                                       void (QVPreferencesWindowController::*setter)(uint64_t)) {
        defineKey(key, [this, field] { return boxed(this->*field); },
                  [this, setter](const BoxedValue& value) { (this->*setter)(unsignedValue(value)); });
    };
    defineBool(kNetEnabled, &QVPreferencesWindowController::serverConnectivityNetEnabled_,
               &QVPreferencesWindowController::setServerConnectivityNetEnabled);
    defineBool(kWireEnabled, &QVPreferencesWindowController::serverConnectivityWireEnabled_,
               &QVPreferencesWindowController::setServerConnectivityWireEnabled);
    defineBool(kOfficeMode, &QVPreferencesWindowController::serverConnectivityOfficeMode_,
               &QVPreferencesWindowController::setServerConnectivityOfficeMode);
    defineBool(kShowManualWiFi, &QVPreferencesWindowController::showManualWiFi_,
               &QVPreferencesWindowController::setShowManualWiFi);
    defineBool(kSliderEnabled, &QVPreferencesWindowController::manualRateControlSliderEnabled_,
               &QVPreferencesWindowController::setManualRateControlSliderEnabled);
    defineUnsigned(kEngineVersion, &QVPreferencesWindowController::dravelEngineVersion_,
                   &QVPreferencesWindowController::setDravelEngineVersion);
    defineUnsigned(kComputeMode, &QVPreferencesWindowController::videoComputeMode_,
                   &QVPreferencesWindowController::setVideoComputeMode);
    defineUnsigned(kRateControlMode, &QVPreferencesWindowController::rateControlMode_,
                   &QVPreferencesWindowController::setRateControlMode);
    defineUnsigned(kManualThroughput, &QVPreferencesWindowController::manualRateControlMeteredThroughput_,
                   &QVPreferencesWindowController::setManualRateControlMeteredThroughput);
}

QVPreferencesWindowController::~QVPreferencesWindowController() {
    // No widget signal may reach the controller while its window goes.
    connections_.reset();
    observations_.clear();
    QVComponentLog("UI", "");
    unbindRuntimeProperties();
}

void QVPreferencesWindowController::windowDidLoad(uint64_t modifierFlags) {
    QWidget& root = *window_->widget();
    outlets_->tabView = Platform::Kit::InterfaceLoader::outlet<QTabWidget>(root, "_tabView");
    outlets_->connectivityTabViewItem = Platform::Kit::InterfaceLoader::outlet<QWidget>(root, "_connectivityTabViewItem");
    outlets_->nexelTabViewItem = Platform::Kit::InterfaceLoader::outlet<QWidget>(root, "_nexelTabViewItem");
    outlets_->debugTabViewItem = Platform::Kit::InterfaceLoader::outlet<QWidget>(root, "_debugTabViewItem");
    outlets_->manualRateControlLabel = Platform::Kit::InterfaceLoader::outlet<QLabel>(root, "_manualRateControlLabel");
    outlets_->manualRateControlSliderView = Platform::Kit::InterfaceLoader::outlet<QWidget>(root, "_manualRateControlSliderView");
    outlets_->USBCableView = Platform::Kit::InterfaceLoader::outlet<QWidget>(root, "_USBCableView");
    // The cable is a picture; its localised name stays for accessibility.
    if (auto* cable = qobject_cast<QLabel*>(outlets_->USBCableView.data())) {
        cable->setAccessibleName(cable->text());
        cable->setFrameShape(QFrame::NoFrame);
        cable->setPixmap(QVUSBCablePicture(cable->size(), cable->devicePixelRatioF()));
    }

    auto& center = Platform::NotificationCenter::defaultCenter();
    observations_.push_back(center.addObserver(Platform::Kit::QVApplicationDidBecomeActiveNotification, nullptr,
                                               [this](const Platform::Notification&) { didBecomeActiveApp(); }));
    observations_.push_back(center.addObserver(Platform::Kit::QVApplicationWillResignActiveNotification, nullptr,
                                               [this](const Platform::Notification&) { willResignActiveApp(); }));

    // 1. The controller follows the tab selection.
    if (outlets_->tabView)
        QObject::connect(outlets_->tabView, &QTabWidget::currentChanged, connections_.get(),
                         [this](int index) { tabViewWillSelectTabViewItem(outlets_->tabView->widget(index)); });
    // 2.
    const Platform::Rect frame = window_->frame();
    didBecomeActiveApp();
    // 3, 4. Tabs the opening does not allow.
    const bool option = (modifierFlags & Platform::Kit::AlternateKeyMask) != 0;
    if (!option) removeTab(outlets_->debugTabViewItem);
    if (!services_.displayDeviceTabAllowed()) removeTab(outlets_->nexelTabViewItem);
    // 5. The size for what is left, keeping the origin.
    Platform::Size size;
    if (option) {
        size = {frame.size.width, QVPreferencesDebugWindowHeight};
    } else if (outlets_->nexelTabViewItem) {
        size = QVPreferencesNexelWindowSize;
    } else {
        size = QVPreferencesPlainWindowSize;
        if (outlets_->tabView) {
            outlets_->tabView->tabBar()->hide();
            outlets_->tabView->setDocumentMode(true);
        }
    }
    root.setFixedSize(static_cast<int>(size.width), static_cast<int>(size.height));
    window_->setFrame({frame.origin, size});
    // 6.
    if (outlets_->tabView) {
        QWidget* selected = option ? outlets_->debugTabViewItem : outlets_->connectivityTabViewItem;
        if (selected) outlets_->tabView->setCurrentWidget(selected);
    }
    // 7.
    updateManualRateControlUI();
    if (outlets_->manualRateControlLabel)
        outlets_->manualRateControlLabel->setText(
            QString::fromStdString(QVManualRateControlLabelText(manualRateControlMeteredThroughput_)));
    connectControls();
    connectActions();
    // 8. The settings' values arrive at once.
    bindRuntimeProperties();
}

void QVPreferencesWindowController::showWindow() {
    window_->center();
    window_->makeKeyAndOrderFront();
}

void QVPreferencesWindowController::removeTab(QWidget* item) {
    if (!item) return;
    if (outlets_->tabView) outlets_->tabView->removeTab(outlets_->tabView->indexOf(item));
    delete item;
}

void QVPreferencesWindowController::didBecomeActiveApp() {
    setWindowLevel(QVPreferencesActiveWindowLevel);
}

void QVPreferencesWindowController::willResignActiveApp() {
    setWindowLevel(Platform::Kit::NormalWindowLevel);
}

void QVPreferencesWindowController::setWindowLevel(int level) {
    window_->setLevel(level);
    QVLogInfo("");
}

void QVPreferencesWindowController::tabViewWillSelectTabViewItem(QWidget* item) {
    if (!item || item != outlets_->nexelTabViewItem.data() || nexelPrefsVC_) return;
    for (QWidget* child : item->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
    nexelPrefsVC_ = JXLauncherPrefsViewController::create(services_.launcherPreferences);
    QWidget* view = nexelPrefsVC_ ? nexelPrefsVC_->view() : nullptr;
    if (!view) return;
    view->setParent(item);
    view->setGeometry(view->geometry().x(), -kNexelViewTopOverlap, view->width(), view->height());
    view->show();
    QVLogInfo("Nexel pref pane");
}

QTabWidget* QVPreferencesWindowController::tabView() const {
    return outlets_->tabView;
}
QWidget* QVPreferencesWindowController::connectivityTabViewItem() const {
    return outlets_->connectivityTabViewItem;
}
QWidget* QVPreferencesWindowController::nexelTabViewItem() const {
    return outlets_->nexelTabViewItem;
}
QWidget* QVPreferencesWindowController::debugTabViewItem() const {
    return outlets_->debugTabViewItem;
}
QLabel* QVPreferencesWindowController::manualRateControlLabel() const {
    return outlets_->manualRateControlLabel;
}
QWidget* QVPreferencesWindowController::manualRateControlSliderView() const {
    return outlets_->manualRateControlSliderView;
}
QWidget* QVPreferencesWindowController::USBCableView() const {
    return outlets_->USBCableView;
}

// Key-value properties.

template <class T>
void QVPreferencesWindowController::setStored(T& field, T value, const char* key) {
    if (field == value) return;
    changeValueForKey(key, [&] { field = value; });
    showValueInControls(key);
}

void QVPreferencesWindowController::setServerConnectivityNetEnabled(bool value) {
    setStored(serverConnectivityNetEnabled_, value, kNetEnabled);
}

void QVPreferencesWindowController::setServerConnectivityWireEnabled(bool value) {
    setStored(serverConnectivityWireEnabled_, value, kWireEnabled);
}

void QVPreferencesWindowController::setServerConnectivityOfficeMode(bool value) {
    setStored(serverConnectivityOfficeMode_, value, kOfficeMode);
}

void QVPreferencesWindowController::setShowManualWiFi(bool value) {
    setStored(showManualWiFi_, value, kShowManualWiFi);
}

void QVPreferencesWindowController::setDravelEngineVersion(uint64_t value) {
    setStored(dravelEngineVersion_, value, kEngineVersion);
}

void QVPreferencesWindowController::setVideoComputeMode(uint64_t value) {
    setStored(videoComputeMode_, value, kComputeMode);
}

void QVPreferencesWindowController::setManualRateControlSliderEnabled(bool value) {
    setStored(manualRateControlSliderEnabled_, value, kSliderEnabled);
}

void QVPreferencesWindowController::setRateControlMode(uint64_t value) {
    if (value == rateControlMode_) return;
    setStored(rateControlMode_, value, kRateControlMode);
    updateManualRateControlUI();
}

void QVPreferencesWindowController::setManualRateControlMeteredThroughput(uint64_t value) {
    if (value == manualRateControlMeteredThroughput_) return;
    setStored(manualRateControlMeteredThroughput_, value, kManualThroughput);
    if (outlets_->manualRateControlLabel)
        outlets_->manualRateControlLabel->setText(QString::fromStdString(QVManualRateControlLabelText(value)));
}

void QVPreferencesWindowController::updateManualRateControlUI() {
    const bool manual = rateControlMode_ == QVPreferencesManualRateControlMode;
    setManualRateControlSliderEnabled(manual);
    if (!outlets_->manualRateControlSliderView) return;
    outlets_->manualRateControlSliderView->setHidden(!manual);
    if (!outlets_->USBCableView) return;
    // Beside a shown slider the cable's bottom edge lines up with the slider area's; with the
    // slider hidden it rises to the area's top edge.
    const QRect slider = outlets_->manualRateControlSliderView->geometry();
    const int bottom = manual ? slider.y() + slider.height() : slider.y();
    outlets_->USBCableView->move(outlets_->USBCableView->x(), bottom - outlets_->USBCableView->height());
}

void QVPreferencesWindowController::resetTrustedDevicesAction() {
    QVAccessControl& accessControl =
        services_.accessControl ? *services_.accessControl : QVAccessControl::sharedAccessControl();
    // The new secret is in place before the interfaces listen again.
    accessControl.resetSecret();
    if (const auto host = services_.server()) {
        host->sleep();
        host->wake();
    }
}

void QVPreferencesWindowController::setPreferencesService(std::shared_ptr<QVPreferencesService> service) {
    services_.preferencesService = std::move(service);
}

void QVPreferencesWindowController::setRpcService(std::shared_ptr<QVRPCService> service) {
    services_.rpcService = std::move(service);
}

// Controls.

void QVPreferencesWindowController::connectControls() {
    using Kind = ControlBinding::Kind;
    for (QWidget* widget : window_->widget()->findChildren<QWidget*>()) {
        const QString key = widget->property("binding").toString();
        const QString enabledKey = widget->property("enabledBinding").toString();
        if (!enabledKey.isEmpty() && isKeyDefined(enabledKey.toStdString()))
            controls_.push_back({widget, enabledKey.toStdString(), Kind::Enabled, {}});
        if (key.isEmpty()) continue;
        const std::string name = key.toStdString();
        if (!isKeyDefined(name)) {
            QVLogError("No key %@ to bind %@ to", name, widget->objectName().toStdString());
            continue;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            controls_.push_back({widget, name, Kind::Checked, {}});
            QObject::connect(button, &QAbstractButton::toggled, connections_.get(),
                             [this, name](bool on) { setValueForKey(Platform::BoxedValue(on), name); });
        } else if (auto* popUp = qobject_cast<QComboBox*>(widget)) {
            auto values = parseBindingValues(widget->property("bindingValues").toString());
            if (values.empty())
                for (int i = 0; i < popUp->count(); ++i) values.push_back(i);
            controls_.push_back({widget, name, Kind::PopUp, values});
            QObject::connect(popUp, &QComboBox::currentIndexChanged, connections_.get(), [this, name, values](int index) {
                if (index >= 0 && static_cast<size_t>(index) < values.size())
                    setValueForKey(Platform::BoxedValue(static_cast<long long>(values[index])), name);
            });
        } else if (auto* slider = qobject_cast<QAbstractSlider*>(widget)) {
            controls_.push_back({widget, name, Kind::Slider, {}});
            QObject::connect(slider, &QAbstractSlider::valueChanged, connections_.get(), [this, name](int value) {
                setValueForKey(Platform::BoxedValue(static_cast<long long>(value)), name);
            });
        } else {
            QVLogError("Cannot bind %@ to %@", widget->objectName().toStdString(), name);
        }
    }
    for (const ControlBinding& control : controls_) showValueInControls(control.key);
}

void QVPreferencesWindowController::showValueInControls(const std::string& key) {
    using Kind = ControlBinding::Kind;
    const Platform::BoxedValue value = valueForKey(key);
    for (const ControlBinding& control : controls_) {
        if (control.key != key) continue;
        // Shown values are not the user's changes: nothing is written back.
        const QSignalBlocker blocker(control.widget);
        switch (control.kind) {
            case Kind::Checked:
                static_cast<QAbstractButton*>(control.widget)->setChecked(value.boolValue().value_or(false));
                break;
            case Kind::Enabled:
                control.widget->setEnabled(value.boolValue().value_or(false));
                break;
            case Kind::PopUp: {
                // A value no item stands for shows no item.
                const auto found = std::find(control.values.begin(), control.values.end(), value.int64Value().value_or(-1));
                static_cast<QComboBox*>(control.widget)
                    ->setCurrentIndex(found == control.values.end() ? -1 : static_cast<int>(found - control.values.begin()));
                break;
            }
            case Kind::Slider: {
                const int64_t v = value.int64Value().value_or(0);
                static_cast<QAbstractSlider*>(control.widget)
                    ->setValue(static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(),
                                                                    std::numeric_limits<int>::max())));
                break;
            }
        }
    }
}

void QVPreferencesWindowController::connectActions() {
    for (QAbstractButton* button : window_->widget()->findChildren<QAbstractButton*>()) {
        const QString action = button->property("action").toString();
        if (action.isEmpty()) continue;
        if (action == QLatin1String("resetTrustedDevicesAction")) {
            QObject::connect(button, &QAbstractButton::clicked, connections_.get(), [this] { resetTrustedDevicesAction(); });
        } else {
            QVLogError("Unknown action %@ of %@", action.toStdString(), button->objectName().toStdString());
        }
    }
}

// Runtime bindings.

void QVPreferencesWindowController::bindRuntimeProperties() {
    const std::shared_ptr<Platform::KeyValueObservable> self = shared_from_this();
    for (const auto& [property, key] : runtimeBindings()) property->bindToObjectWithKeyPath(self, key);
    bound_ = true;
}

void QVPreferencesWindowController::unbindRuntimeProperties() {
    if (!bound_) return;
    for (const auto& [property, key] : runtimeBindings()) property->unbindObjectWithKeyPath(this, key);
    bound_ = false;
}

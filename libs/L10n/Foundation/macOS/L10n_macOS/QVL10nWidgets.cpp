#include "QVL10nWidgets.h"

#include <L10n/QVL10n.h>
#include <L10n/QVLocalizedString.h>

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Kit/InterfaceLoader.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QTabWidget>
#include <QWidget>

#include <optional>
#include <typeinfo>
#include <string>
#include <vector>

namespace {

enum class Kind { Object, PlainView, OtherView, Field, Button, Window, MenuItem, Menu, TabView, Box };

Kind kindOf(const QObject* object) {
    if (qobject_cast<const QMenu*>(object)) return Kind::Menu;
    if (qobject_cast<const QTabWidget*>(object)) return Kind::TabView;
    if (qobject_cast<const QGroupBox*>(object)) return Kind::Box;
    if (qobject_cast<const QLabel*>(object) || qobject_cast<const QLineEdit*>(object)) return Kind::Field;
    if (qobject_cast<const QAbstractButton*>(object)) return Kind::Button;
    if (const auto* widget = qobject_cast<const QWidget*>(object)) {
        if (widget->isWindow()) return Kind::Window;
        // Exactly the plain view class: our own widget classes carry no meta-object of their own.
        if (typeid(*widget) == typeid(QWidget)) return Kind::PlainView;
        return Kind::OtherView;
    }
    if (qobject_cast<const QAction*>(object)) return Kind::MenuItem;
    return Kind::Object;
}

std::string str(const QString& text) {
    return text.toStdString();
}

std::string className(const QObject* object) {
    return object->metaObject()->className();
}

bool isContainer(Kind kind) {
    return kind == Kind::PlainView || kind == Kind::Window || kind == Kind::Menu || kind == Kind::TabView ||
           kind == Kind::Box;
}

// The text the interface file gave the object; none for containers without one of their own.
std::optional<QString> designedText(QObject* object, Kind kind, const QString& key) {
    switch (kind) {
    case Kind::Field:
        if (auto* label = qobject_cast<QLabel*>(object)) return label->text();
        return qobject_cast<QLineEdit*>(object)->text();
    case Kind::Button: return qobject_cast<QAbstractButton*>(object)->text();
    case Kind::Window: return qobject_cast<QWidget*>(object)->windowTitle();
    case Kind::MenuItem: return qobject_cast<QAction*>(object)->text();
    case Kind::Menu:
    case Kind::TabView:
    case Kind::Box:
    case Kind::PlainView: return std::nullopt;
    case Kind::Object:
    case Kind::OtherView: break;
    }
    QVLogError("L10n required for %@ (%@)", className(object), str(key));
    return std::nullopt;
}

void applyText(QObject* object, Kind kind, const QString& text) {
    switch (kind) {
    case Kind::Field:
        if (auto* label = qobject_cast<QLabel*>(object)) label->setText(text);
        else qobject_cast<QLineEdit*>(object)->setText(text);
        return;
    case Kind::Button: qobject_cast<QAbstractButton*>(object)->setText(text); return;
    case Kind::Window: qobject_cast<QWidget*>(object)->setWindowTitle(text); return;
    case Kind::MenuItem: qobject_cast<QAction*>(object)->setText(text); return;
    case Kind::Menu:
    case Kind::TabView:
    case Kind::Box:
    case Kind::PlainView: return;
    case Kind::Object:
    case Kind::OtherView: break;
    }
    QVLogError("Unknown how to set LocalizedString for %@ given '%@'", className(object), str(text));
}

bool hasKey(const QObject* object, const char* property = QVL10nPropertyName) {
    return object->property(property).isValid();
}

// The user's first preferred language starts with "en"; worked out once.
bool englishInterface() {
    static const bool english = [] {
        const std::string language = QVL10nPreferredLanguage();
        QVLogInfo("languageCode: %@", language);
        return language.starts_with("en");
    }();
    return english;
}

std::string menuItemDescription(const QAction* item) {
    const QObject* target = item->parent();
    return QVStringWithFormat("action %@ to %@", str(item->objectName()), target ? className(target) : std::string("nil"));
}

void verifyContainer(QObject* object, const QString& key);

// Direct children of a plain view: plain views are checked in turn, text fields and buttons
// without a key but with a text are logged; other kinds (boxes included) are not entered.
void verifyPlainView(QWidget* view, const QString& key) {
    for (QObject* child : view->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget->isWindow()) continue;
        const Kind kind = kindOf(widget);
        if (kind == Kind::PlainView) {
            verifyPlainView(widget, key);
        } else if ((kind == Kind::Field || kind == Kind::Button) && !hasKey(widget)) {
            const QString text = *designedText(widget, kind, key);
            if (!text.isEmpty())
                QVLogInfo("Missing `l10n` for %@\n|\n%@: '%@'\n|\n", str(key), className(widget),
                          QVL10nEscapeForStrings(str(text)));
        }
    }
}

void verifyMenu(QMenu* menu, const QString& key) {
    for (QAction* item : menu->actions()) {
        if (item->isSeparator()) continue;
        if (!hasKey(item) && !item->text().isEmpty() && !QVL10nIsSystemMenuItem(item))
            QVLogInfo("Missing `l10n` for\n|\n%@: '%@' %@\n|\n", className(item),
                      QVL10nEscapeForStrings(str(item->text())), menuItemDescription(item));
        if (QMenu* submenu = item->menu()) verifyMenu(submenu, key);
    }
}

void verifyTabs(QTabWidget* tabs, const QString& key) {
    for (int i = 0; i < tabs->count(); ++i) {
        QWidget* page = tabs->widget(i);
        const QVariant tabKey = page ? page->property(QVL10nTabPropertyName) : QVariant();
        if (tabKey.isValid() && tabKey.typeId() != QMetaType::QString) continue;  // a number: skipped
        if (!tabKey.isValid() && !tabs->tabText(i).isEmpty())
            QVLogInfo("Missing `l10n` for\n|\n%@: '%@'\n|\n", std::string("QTabWidgetItem"),
                      QVL10nEscapeForStrings(str(tabs->tabText(i))));
        if (page) verifyContainer(page, key);
    }
}

void verifyContainer(QObject* object, const QString& key) {
    switch (kindOf(object)) {
    case Kind::PlainView:
    case Kind::Box: verifyPlainView(qobject_cast<QWidget*>(object), key); return;
    case Kind::Window:
        if (auto* main = qobject_cast<QMainWindow*>(object); main && main->centralWidget())
            verifyPlainView(main->centralWidget(), key);
        else verifyPlainView(qobject_cast<QWidget*>(object), key);
        return;
    case Kind::Menu: verifyMenu(qobject_cast<QMenu*>(object), key); return;
    case Kind::TabView: verifyTabs(qobject_cast<QTabWidget*>(object), key); return;
    default: QVLogError("Needs implementation for %@", className(object));
    }
}

std::vector<std::pair<QPointer<QObject>, QString>>& pendingChecks() {
    static auto* pending = new std::vector<std::pair<QPointer<QObject>, QString>>;
    return *pending;
}

// A container's check waits until its children have their keys: the next main-loop turn, or
// the end of QVL10nLocalizeWidgetTree, whichever comes first.
void scheduleContainerCheck(QObject* object, const QString& key) {
    if (pendingChecks().empty()) Platform::RunLoop::main().post([] { QVL10nRunPendingContainerChecks(); });
    pendingChecks().emplace_back(object, key);
}

// The table's text for key, for an object whose file gave it designed: the English-difference
// line when it applies, or the missing-key report naming the object's class (none returned).
std::optional<QString> lookUp(const QString& key, const QString& designed, const std::string& objectClass) {
    bool usedVariant = false;
    const std::string k = str(key);
    const auto found = QVLocalizedStringLookup(k, &usedVariant);
    if (!found) {
        QVReportMissingLocalizedString(k, str(designed), {}, objectClass, nullptr, 0);
        return std::nullopt;
    }
    if (englishInterface() && QVL10nActiveBundleIsMain() && *found != str(designed) && !usedVariant)
        QVLogInfo("String in IB is different that the English .strings file for %@ (%@)\n|\nIB : \"%@\"\nLoc: \"%@\"\n|",
                  k, objectClass, QVL10nEscapeForStrings(str(designed)), QVL10nEscapeForStrings(*found));
    return QString::fromStdString(*found);
}

// Applies key to the object; true when a text was applied.
bool localize(QObject* object, const QString& key) {
    englishInterface();
    const Kind kind = kindOf(object);
    if (isContainer(kind)) scheduleContainerCheck(object, key);
    if (kind == Kind::PlainView) return false;
    const auto designed = designedText(object, kind, key);
    if (!designed) return false;
    const auto found = lookUp(key, *designed, className(object));
    if (!found) return false;
    applyText(object, kind, *found);
    return true;
}

// The tab key of a page localises its tab's label.
void localizeTab(QWidget* page, const QString& key) {
    auto* stack = page->parentWidget();
    auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
    if (!tabs) return;
    const int index = tabs->indexOf(page);
    if (const auto found = lookUp(key, tabs->tabText(index), "QTabWidgetItem")) tabs->setTabText(index, *found);
}

// A pop-up's items are its menu's items: "l10nItems" gives their keys in item order, separated by
// commas; an empty key leaves its item as designed.
void localizePopUpItems(QComboBox* popUp, const QString& keys) {
    const QStringList list = keys.split(QLatin1Char(','));
    for (int i = 0; i < list.size() && i < popUp->count(); ++i) {
        const QString key = list[i].trimmed();
        if (key.isEmpty()) continue;
        if (!QVL10nValidateL10nString(key)) {
            QVLogError("L10n: Only alphanumeric name allowed, given: %@", str(key));
            continue;
        }
        if (const auto found = lookUp(key, popUp->itemText(i), "QComboBoxItem")) popUp->setItemText(i, *found);
    }
}

}  // namespace

bool QVL10nValidateL10nString(const QString& key) {
    for (const QChar c : key)
        if (!(c.isLetterOrNumber() || c == u'/')) return false;
    return true;
}

bool QVL10nIsSystemMenuItem(const QAction* item) {
    const QString name = item->objectName();
    return name == "startDictation" || name == "orderFrontCharacterPalette";
}

QVariant QVL10nL10n(const QObject* object) {
    return object->property(QVL10nPropertyName);
}

void QVL10nSetL10n(QObject* object, const QVariant& value) {
    if (value.typeId() != QMetaType::QString) {
        object->setProperty(QVL10nPropertyName, value);
        return;
    }
    const QString key = value.toString();
    if (!QVL10nValidateL10nString(key)) {
        object->setProperty(QVL10nPropertyName, QVariant());
        QVLogError("L10n: Only alphanumeric name allowed, given: %@", str(key));
        QVLogError("Use camel syntax and / to mark hirarchy");
        QVLogError("for example 'mainView/dogField'");
        return;
    }
    object->setProperty(QVL10nPropertyName, key);
    localize(object, key);
}

void QVL10nRunPendingContainerChecks() {
    auto pending = std::move(pendingChecks());
    pendingChecks().clear();
    for (auto& [object, key] : pending)
        if (object) verifyContainer(object, key);
}

void QVL10nLocalizeWidgetTree(QWidget* root) {
    if (!root) return;
    std::vector<QObject*> objects{root};
    for (QObject* child : root->findChildren<QObject*>()) objects.push_back(child);
    for (QObject* object : objects) {
        if (const QVariant key = QVL10nL10n(object); key.isValid()) QVL10nSetL10n(object, key);
        if (auto* page = qobject_cast<QWidget*>(object)) {
            const QVariant tabKey = page->property(QVL10nTabPropertyName);
            if (tabKey.typeId() == QMetaType::QString) {
                if (QVL10nValidateL10nString(tabKey.toString())) localizeTab(page, tabKey.toString());
                else QVLogError("L10n: Only alphanumeric name allowed, given: %@", str(tabKey.toString()));
            }
        }
        if (auto* popUp = qobject_cast<QComboBox*>(object)) {
            const QVariant itemKeys = popUp->property(QVL10nItemsPropertyName);
            if (itemKeys.typeId() == QMetaType::QString) localizePopUpItems(popUp, itemKeys.toString());
        }
    }
    QVL10nRunPendingContainerChecks();
}

void QVL10nInstallInterfaceFileLocalization() {
    static const int token =
        Platform::Kit::InterfaceLoader::addLoadHook([](QWidget& root) { QVL10nLocalizeWidgetTree(&root); });
    (void)token;
}

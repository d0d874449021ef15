#pragma once
// Localisation keys of interface files over Qt widgets. Each user-visible object of a loaded
// interface file carries its key in the dynamic property "l10n"; localising the tree replaces
// each object's designed text with the table's text for its key, then checks every container
// (plain QWidget, top-level window, QMenu, QTabWidget, QGroupBox) for text-bearing children
// without a key and logs them in a form translators can paste. A tab's key is the dynamic
// property "l10nTab" of its page widget; a pop-up's (QComboBox's) items take theirs from its
// property "l10nItems", comma-separated in item order. Main thread only.
//
// Classes: plain view = exactly QWidget; text field = QLabel / QLineEdit; button =
// QAbstractButton; window = a top-level widget; menu = QMenu; item = QAction; tab view =
// QTabWidget; box = QGroupBox.
#include <QObject>
#include <QVariant>

#include <string_view>

class QAction;
class QWidget;

inline constexpr const char* QVL10nPropertyName = "l10n";
inline constexpr const char* QVL10nTabPropertyName = "l10nTab";
inline constexpr const char* QVL10nItemsPropertyName = "l10nItems";

// Letters, digits (Unicode included) and "/" only; the empty key passes.
bool QVL10nValidateL10nString(const QString& key);

// Sets the object's key: a valid string is stored and applied at once; an invalid one is
// refused (three error lines, nothing stored, the designed text stays); any other value is
// stored as it is, without localising. A container's check of its children runs on the next
// turn of the main run loop, or earlier through QVL10nRunPendingContainerChecks().
void QVL10nSetL10n(QObject* object, const QVariant& value);
QVariant QVL10nL10n(const QObject* object);

// Applies the key of every object of the tree (root, its descendants, and the actions of its
// menus) that has an "l10n" property, then runs the container checks. What the interface-file
// loader calls once a file is loaded.
void QVL10nLocalizeWidgetTree(QWidget* root);
// Has the interface loader localise every file it loads from now on. Idempotent: the program
// and any library that loads interface files may both ask, and each tree is localised once.
void QVL10nInstallInterfaceFileLocalization();
void QVL10nRunPendingContainerChecks();

// Menu items that the platform adds itself and that need no key.
bool QVL10nIsSystemMenuItem(const QAction* item);

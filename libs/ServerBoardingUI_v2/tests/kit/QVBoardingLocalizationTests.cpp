// The panes' interface files are localised as the pane base loads them: every text-bearing
// object carries an "l10n" key, its text comes from the active table, and the program's English
// table holds every key with the file's own text.
#include "BoardingKitSupport.h"

#include <ServerBoardingUI_v2/QVBoardingViewController.h>
#include <ServerBoardingUI_v2/QVDiscoveryViewController.h>

#include <L10n/QVL10n.h>
#include <L10n/QVL10nWidgets.h>
#include <L10n/QVLocalizedString.h>
#include <QVTestSupport/TempFolder.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <set>

namespace {

struct PaneFile {
    const char* className;
    const char* nibName;
};

// Every interface file of the panes, under the pane base.
const PaneFile paneFiles[] = {
    {"QVAccessibilityPermissionsViewController", ""},
    {"QVScreenPermissionsViewController", ""},
    {"QVConnectViewController", ""},
    {"QVDiscoveryViewController", ""},
    {"QVGetAppViewController", ""},
    {"QVGetAppViewController", "QVGetAppViewController-Nexel"},
    {"QVManualWiFiViewController", ""},
    {"QVQuoteViewController", ""},
    {"QVSetupViewController", ""},
    {"QVWelcomeViewController", ""},
    {"XRWelcomeViewController", ""},
};

// Fields whose text the code fills in (addresses, a URL, a progress mark): no key.
// Fields the code fills in, and the address's dots (the same in every language).
const std::set<std::string> dataFields = {"interfaceTextField", "fieldTextField0", "fieldTextField1", "fieldTextField2",
                                          "fieldTextField3",    "appURLTextField", "spinner",         "addressDot0",
                                          "addressDot1",        "addressDot2"};

std::optional<QString> textOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* field = qobject_cast<QLineEdit*>(widget)) return field->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    return std::nullopt;
}

struct LocalizationTest : BoardingKitTest {
    void TearDown() override {
        QVL10nResetActiveBundleForTesting();
        BoardingKitTest::TearDown();
    }
    static std::shared_ptr<QVBoardingViewController> load(const PaneFile& file) {
        return QVBoardingViewController::make<QVBoardingViewController>(file.className, file.nibName);
    }
};

}  // namespace

TEST_F(LocalizationTest, EveryTextOfEveryFileComesFromTheActiveTable) {
    // The program installs the same hook: each tree is still localised once.
    QVL10nInstallInterfaceFileLocalization();
    QVCrashReporterLogClear();
    // A table of its own in which every English text is marked, made the active one. The mark's
    // two full stops draw one polish line per applied text.
    const auto& english = QVL10nEnglishStrings();
    ASSERT_FALSE(english.empty());
    std::string table;
    for (const auto& [key, value] : english)
        if (const auto* text = value.string())
            table += "\"" + key + "\" = \"T..:" + QVL10nEscapeForStrings(*text) + "\";\n";
    TempFolder folder;
    ASSERT_TRUE(QVL10nUseCustomStringsFile(folder.write("Marked.strings", table)));

    for (const PaneFile& file : paneFiles) {
        SCOPED_TRACE(std::string(file.className) + " " + file.nibName);
        const auto pane = load(file);
        QWidget* view = pane->view();
        ASSERT_TRUE(view);
        int keyed = 0;
        for (QWidget* widget : view->findChildren<QWidget*>()) {
            const auto text = textOf(widget);
            if (!text) continue;
            const std::string name = widget->objectName().toStdString();
            const QVariant key = widget->property("l10n");
            if (!key.isValid()) {
                // Unkeyed: only empty texts and the fields that the code fills in.
                EXPECT_TRUE(text->isEmpty() || dataFields.count(name)) << name << " has no key";
                continue;
            }
            ++keyed;
            const auto* englishText = english.count(key.toString().toStdString())
                                          ? english.at(key.toString().toStdString()).string()
                                          : nullptr;
            ASSERT_TRUE(englishText) << name << ": " << key.toString().toStdString() << " not in the English table";
            EXPECT_EQ(text->toStdString(), "T..:" + *englishText) << name;
        }
        // A pop-up's items, by the keys in item order.
        for (QComboBox* popUp : view->findChildren<QComboBox*>()) {
            const QStringList keys = popUp->property("l10nItems").toString().split(',');
            ASSERT_EQ(keys.size(), popUp->count()) << popUp->objectName().toStdString();
            for (int i = 0; i < popUp->count(); ++i) {
                ASSERT_TRUE(english.count(keys[i].toStdString())) << keys[i].toStdString();
                EXPECT_EQ(popUp->itemText(i).toStdString(), "T..:" + *english.at(keys[i].toStdString()).string());
                ++keyed;
            }
        }
        EXPECT_GT(keyed, 0);
    }
    EXPECT_EQ(logLinesContaining("l10n polish use proper dots [ \u2026 ] discovery/title:"), 1);
}

TEST_F(LocalizationTest, TheEnglishTableMatchesTheFilesAndMissesNoKey) {
    QVCrashReporterLogClear();
    for (const PaneFile& file : paneFiles) {
        SCOPED_TRACE(file.className);
        ASSERT_TRUE(load(file)->view());
    }
    EXPECT_EQ(logLinesContaining("!!! MISSING `l10n`"), 0);
    EXPECT_EQ(logLinesContaining("String in IB is different that the English .strings file"), 0);
    EXPECT_EQ(logLinesContaining("L10n required for"), 0);
}

TEST_F(LocalizationTest, TheDiscoveryPaneTakesItsTitleFromTheTable) {
    const auto pane = QVBoardingViewController::make<QVDiscoveryViewController>();
    ASSERT_TRUE(pane->view() && pane->titleTextField());
    EXPECT_EQ(pane->titleTextField()->property("l10n").toString(), "discovery/title");
    EXPECT_EQ(pane->titleTextField()->text().toStdString(), QVLocalizedString("discovery/title"));
}

// Interface-file keys over widget trees in the offscreen platform: key validation, applied texts
// and their log lines, and the container checks of plain views, boxes, menus and tabs.
#include <L10n/QVL10nWidgets.h>

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVCrashReporterLog.h>
#include <Platform/Base/RunLoop.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

int logged(std::string_view part) {
    int n = 0;
    for (const auto& line : QVCrashReporterLogLines()) n += line.find(part) != std::string::npos;
    return n;
}

class L10nWidgets : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "L10n_widgets_tests";
        static char* argv[] = {name, nullptr};
        static QApplication* app = new QApplication(argc, argv);
        (void)app;
    }
    void SetUp() override { QVCrashReporterLogClear(); }

    // A top-level plain view holding what each test adds.
    std::unique_ptr<QWidget> root = std::make_unique<QWidget>();
};

}  // namespace

TEST_F(L10nWidgets, KeysOfLettersDigitsAndSlashesOnly) {
    struct Case {
        const char* key;
        bool valid;
    } cases[] = {{"mainView/dogField", true}, {"", true}, {"gr\u00F6\u00DFe2", true},
                 {"bad key", false},          {"bad-key", false}, {"tab\tkey", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(QVL10nValidateL10nString(QString::fromUtf8(c.key)), c.valid);
    }

    auto* button = new QPushButton("Designed", root.get());
    QVL10nSetL10n(button, QString("dialog ok"));
    EXPECT_EQ(button->text(), "Designed");
    EXPECT_FALSE(QVL10nL10n(button).isValid());
    EXPECT_EQ(logged("L10n: Only alphanumeric name allowed, given: dialog ok"), 1);
    EXPECT_EQ(logged("Use camel syntax and / to mark hirarchy"), 1);
    EXPECT_EQ(logged("for example 'mainView/dogField'"), 1);
}

TEST_F(L10nWidgets, TableTextsReplaceDesignedOnesWithTheEnglishDifferenceLine) {
    ASSERT_TRUE(NexelView());
    auto* ok = new QPushButton("OK", root.get());
    ok->setProperty("l10n", "dialog/ok");
    auto* cancel = new QPushButton("Abort", root.get());
    cancel->setProperty("l10n", "dialog/cancel");
    auto* name = new QLabel("Name", root.get());
    name->setProperty("l10n", "dialog/name");
    auto* missing = new QLineEdit("Typed", root.get());
    missing->setProperty("l10n", "dialog/nowhere");
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle("Prefs");
    window->setProperty("l10n", "dialog/title");

    QVL10nLocalizeWidgetTree(root.get());
    QVL10nLocalizeWidgetTree(window.get());
    EXPECT_EQ(ok->text(), "Okay");
    EXPECT_EQ(cancel->text(), "Stop");
    EXPECT_EQ(name->text(), "Name");
    EXPECT_EQ(missing->text(), "Typed");
    EXPECT_EQ(window->windowTitle(), "Settings");
    // One difference line for the button; none for the variant or the equal label.
    EXPECT_EQ(logged("String in IB is different that the English .strings file for dialog/ok (QPushButton)\n|\n"
                     "IB : \"OK\"\nLoc: \"Okay\"\n|"), 1);
    EXPECT_EQ(logged("String in IB is different that the English .strings file for dialog/cancel"), 0);
    EXPECT_EQ(logged("String in IB is different that the English .strings file for dialog/name"), 0);
    EXPECT_EQ(logged("String in IB is different that the English .strings file for"), 2);  // + the window
    EXPECT_EQ(logged("!!! MISSING `l10n` [en] QLineEdit =>\n|\n\"dialog/nowhere\" = \"Typed\";\n|"), 1);
}

TEST_F(L10nWidgets, PlainViewChecksReachPlainViewsOnly) {
    auto* pane = new QWidget(root.get());
    pane->setProperty("l10n", "pane");
    auto* inner = new QWidget(pane);
    new QLabel("Loose label", inner);
    new QPushButton("", inner);  // no text: nothing to report
    auto* box = new QGroupBox("Box", pane);
    new QLineEdit("In a box", box);
    auto* keyed = new QPushButton("OK", pane);
    keyed->setProperty("l10n", "dialog/ok");
    // A widget class of our own without a meta-object of its own is not a plain view.
    struct OwnView : QWidget {
        using QWidget::QWidget;
    };
    new QLabel("In an own view", new OwnView(pane));

    QVL10nLocalizeWidgetTree(root.get());
    EXPECT_EQ(logged("Missing `l10n` for pane\n|\nQLabel: 'Loose label'\n|\n"), 1);
    EXPECT_EQ(logged("In a box"), 0);
    EXPECT_EQ(logged("In an own view"), 0);
    EXPECT_EQ(logged("Missing `l10n` for pane"), 1);
    // A plain view with a key is a container only: nothing is applied to it, nothing missing.
    EXPECT_EQ(logged("L10n required for"), 0);
    EXPECT_EQ(logged("!!! MISSING `l10n`"), 0);
}

TEST_F(L10nWidgets, MenuChecksSkipSystemItemsAndEnterSubmenus) {
    auto* menu = new QMenu(root.get());
    menu->setProperty("l10n", "menu");
    auto* open = menu->addAction("Open it");
    open->setProperty("l10n", "menu/open");
    menu->addAction("Start Dictation")->setObjectName("startDictation");
    menu->addAction("Emoji & Symbols")->setObjectName("orderFrontCharacterPalette");
    menu->addSeparator();
    QMenu* sub = menu->addMenu("More");
    sub->menuAction()->setProperty("l10n", "menu/open");
    auto* loose = sub->addAction("Loose");
    loose->setObjectName("looseAction");

    QVL10nLocalizeWidgetTree(root.get());
    EXPECT_EQ(open->text(), "Open");
    EXPECT_EQ(logged("Missing `l10n` for\n|\nQAction: 'Loose' action looseAction to QMenu\n|\n"), 1);
    EXPECT_EQ(logged("Dictation"), 0);
    EXPECT_EQ(logged("Emoji"), 0);
    EXPECT_EQ(logged("Missing `l10n` for\n|\n"), 1);
}

TEST_F(L10nWidgets, TabChecksSkipNumberedTabsAndTheirPages) {
    auto* tabs = new QTabWidget(root.get());
    tabs->setProperty("l10n", "tabs");
    auto* general = new QWidget;
    general->setProperty("l10nTab", "tab/general");
    new QLabel("In general", general);
    auto* numbered = new QWidget;
    numbered->setProperty("l10nTab", 7);
    new QLabel("In numbered", numbered);
    auto* unkeyed = new QWidget;
    tabs->addTab(general, "Gen");
    tabs->addTab(numbered, "Numbered");
    tabs->addTab(unkeyed, "Unkeyed");

    QVL10nLocalizeWidgetTree(root.get());
    EXPECT_EQ(tabs->tabText(0), "General");
    EXPECT_EQ(logged("Missing `l10n` for tabs\n|\nQLabel: 'In general'\n|\n"), 1);
    EXPECT_EQ(logged("In numbered"), 0);
    EXPECT_EQ(logged("Numbered"), 0);
    EXPECT_EQ(logged("Missing `l10n` for\n|\nQTabWidgetItem: 'Unkeyed'\n|\n"), 1);
}

TEST_F(L10nWidgets, AKeySetInCodeChecksItsContainerOnTheNextLoopTurn) {
    auto* menu = new QMenu(root.get());
    QVL10nSetL10n(menu, QString("menu"));
    menu->addAction("Added after the key");
    EXPECT_EQ(logged("Added after the key"), 0);
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    EXPECT_EQ(logged("QAction: 'Added after the key'"), 1);
}

TEST_F(L10nWidgets, NonStringKeysAreKeptWithoutLocalising) {
    auto* button = new QPushButton("Designed", root.get());
    QVL10nSetL10n(button, 42);
    EXPECT_EQ(QVL10nL10n(button), QVariant(42));
    EXPECT_EQ(button->text(), "Designed");
    EXPECT_EQ(logged("MISSING"), 0);
}

// Fontconfig keeps process-wide caches for good; the leak checker is told so.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

TEST_F(L10nWidgets, PopUpItemsTakeTheirKeysInItemOrder) {
    auto* popUp = new QComboBox(root.get());
    popUp->addItems({"OK", "Abort", "Keep", "Bad", "Gone"});
    popUp->setProperty("l10nItems", "dialog/ok, dialog/cancel,,bad key,dialog/nowhere,dialog/ok");
    QVL10nLocalizeWidgetTree(root.get());
    const char* expected[] = {"Okay", "Stop", "Keep", "Bad", "Gone"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(popUp->itemText(i), expected[i]) << i;
    EXPECT_EQ(popUp->count(), 5);  // a key without an item adds none
    EXPECT_EQ(logged("String in IB is different that the English .strings file for dialog/ok (QComboBoxItem)"), 1);
    EXPECT_EQ(logged("L10n: Only alphanumeric name allowed, given: bad key"), 1);
    EXPECT_EQ(logged("!!! MISSING `l10n` [en] QComboBoxItem =>\n|\n\"dialog/nowhere\" = \"Gone\";\n|"), 1);
}

#include <Platform/Base/Bundle.h>
#include <Platform/Kit/InterfaceLoader.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Platform::Kit;

class QVTestBadge : public QLabel {
public:
    using QLabel::QLabel;
};

class InterfaceLoaderTest : public ::testing::Test {
protected:
    std::shared_ptr<Platform::Bundle> bundle =
        Platform::Bundle::bundleWithPath(std::string(QV_KIT_TEST_RESOURCES) + "/KitTest.bundle");
    void SetUp() override {
        ASSERT_TRUE(bundle);
        InterfaceLoader::registerClass("QVTestBadge", [](QWidget* parent) { return new QVTestBadge(parent); });
    }
};

TEST_F(InterfaceLoaderTest, LoadsOurClassesOutletsAndRunsHooksOverTheL10nKeys) {
    std::vector<std::string> keysSeen;
    const int token = InterfaceLoader::addLoadHook([&](QWidget& root) {
        for (QObject* object : root.findChildren<QObject*>())
            if (QVariant key = object->property("l10n"); key.isValid()) keysSeen.push_back(key.toString().toStdString());
        if (QVariant key = root.property("l10n"); key.isValid()) keysSeen.push_back(key.toString().toStdString());
    });
    QVError error;
    std::unique_ptr<QWidget> root = InterfaceLoader::load(*bundle, "QVTestPanel", nullptr, &error);
    InterfaceLoader::removeLoadHook(token);
    ASSERT_TRUE(root) << error.descriptionText();

    auto* badge = InterfaceLoader::outlet<QLabel>(*root, "_badge");
    ASSERT_TRUE(badge);
    EXPECT_TRUE(dynamic_cast<QVTestBadge*>(badge));
    EXPECT_EQ(badge->text(), "badge");
    EXPECT_TRUE(InterfaceLoader::outlet<QLineEdit>(*root, "_nameField"));
    EXPECT_TRUE(InterfaceLoader::outlet<QPushButton>(*root, "_okButton"));
    EXPECT_EQ(InterfaceLoader::outlet<QWidget>(*root, "QVTestPanel"), root.get());
    EXPECT_EQ(InterfaceLoader::outlet<QPushButton>(*root, "_nameField"), nullptr);  // wrong class
    EXPECT_EQ(InterfaceLoader::outlet<QWidget>(*root, "_missing"), nullptr);
    EXPECT_TRUE(root->findChild<QAction*>("_quitAction"));
    std::sort(keysSeen.begin(), keysSeen.end());
    EXPECT_EQ(keysSeen, (std::vector<std::string>{"testPanel/name", "testPanel/ok", "testPanel/title"}));

    // A removed hook no longer runs.
    keysSeen.clear();
    ASSERT_TRUE(InterfaceLoader::load(*bundle, "QVTestPanel"));
    EXPECT_TRUE(keysSeen.empty());
}

TEST_F(InterfaceLoaderTest, MissingAndBrokenFilesFailWithTheirCodes) {
    struct Case {
        const char* name;
        long code;
    };
    const Case cases[] = {
        {"QVNoSuchPanel", InterfaceFileMissing},
        {"../KitTest.bundle/Info", InterfaceFileMissing},  // never outside the resources
        {"QVBrokenPanel", InterfaceFileInvalid},
    };
    for (const auto& c : cases) {
        QVError error;
        EXPECT_EQ(InterfaceLoader::load(*bundle, c.name, nullptr, &error), nullptr) << c.name;
        EXPECT_EQ(error.domain, QVInterfaceLoaderErrorDomain) << c.name;
        EXPECT_EQ(error.code, c.code) << c.name;
    }
}

}  // namespace

// Layout labels from keymaps compiled by name, the keyboard-type table, and the publisher on a
// fake source and the virtual clock.
#include <Keyboard/XRKeyboardCenter.h>
#include <Keyboard/XRKeymapTranslator.h>

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <CorvexKit/QVHost.h>
#include <Platform/Base/NotificationCenter.h>
#include <RuntimeSystem_v2/XRGlobal.h>

#include <QVTestSupport/VirtualTime.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace std::chrono_literals;

namespace {

std::string labelOf(const Platform::Plist::Dictionary& mapping, uint16_t code) {
    const auto it = mapping.find(std::to_string(code));
    return it == mapping.end() || !it->second.string() ? "<none>" : *it->second.string();
}

struct Mappings {
    Platform::Plist::Dictionary normal, shift;
};

Mappings mappingsFor(const std::string& model, const std::string& layout) {
    auto source = std::make_shared<XRFakeKeyboardSource>();
    source->layout = XRKeymapTranslator::fromNames(model, layout);
    EXPECT_TRUE(source->layout) << layout;
    auto center = XRKeyboardCenter::keyboardCenterWithSource(source, nullptr);
    Mappings m;
    m.normal = center->generateKeymappingForCurrentInputSourceWithModifier(0).value_or(Platform::Plist::Dictionary{});
    m.shift = center->generateKeymappingForCurrentInputSourceWithModifier(0x20000).value_or(Platform::Plist::Dictionary{});
    return m;
}

TEST(XRKeyboardCenter, LabelsOfNamedLayouts) {
    struct Case {
        const char* layout;
        uint16_t code;
        const char* normal;
        const char* shift;
    } cases[] = {
        {"us", 0, "a", "A"},
        {"us", 50, "`", "~"},
        {"us", 83, "Pad 1", "Pad 1"},
        {"us", 69, "Pad +", "Pad +"},
        {"us", 36, "\u21A9", "\u21A9"},
        {"de", 16, "z", "Z"},                 // the key where US has y
        {"de", 6, "y", "Y"},
        {"de", 24, "\u00B4", "`"},            // dead acute and grave, spacing
        {"de", 10, "<", ">"},
        {"fr", 0, "q", "Q"},
        {"fr", 12, "a", "A"},
        {"fr", 18, "&", "1"},
        {"fr", 33, "^", "\u00A8"},            // dead circumflex and diaeresis
        {"jp", 19, "2", "\""},
        {"jp", 24, "^", "~"},
        {"jp", 102, "英数", "英数"},
        {"jp", 104, "かな", "かな"},
        {"us", 52, "<none>", "<none>"},        // no key there
    };
    for (const auto& c : cases) {
        const auto m = mappingsFor("pc105", c.layout);
        EXPECT_EQ(labelOf(m.normal, c.code), c.normal) << c.layout << " " << c.code;
        EXPECT_EQ(labelOf(m.shift, c.code), c.shift) << c.layout << " " << c.code;
    }
}

TEST(XRKeyboardCenter, SpecialKeysAreTheSameInEveryLayout) {
    const auto& specials = XRKeyboardCenter::specialKeyCodesToDisplayStringsMapping();
    EXPECT_EQ(specials.size(), 46u);
    EXPECT_EQ(specials.at(122), "\u2460");
    EXPECT_EQ(specials.at(90), "\u2473");
    EXPECT_EQ(specials.at(114), "?\u20DD");
    EXPECT_TRUE(XRKeyboardCenter::isKeyCodeSpecial(63));
    EXPECT_FALSE(XRKeyboardCenter::isKeyCodeSpecial(0));
    EXPECT_TRUE(XRKeyboardCenter::isKeyCodeNumPad(92));
    EXPECT_FALSE(XRKeyboardCenter::isKeyCodeNumPad(76));  // keypad enter
    EXPECT_FALSE(XRKeyboardCenter::isKeyCodeNumPad(71));  // keypad clear
    for (const char* layout : {"us", "de", "fr", "jp"}) {
        const auto m = mappingsFor("pc105", layout);
        for (const auto& [code, label] : specials) {
            EXPECT_EQ(labelOf(m.normal, code), label) << layout << " " << code;
            EXPECT_EQ(labelOf(m.shift, code), label) << layout << " " << code;
        }
        // Every key is a decimal code from 0 to 127.
        for (const auto& [key, value] : m.normal) EXPECT_LE(std::stoi(key), 127) << layout;
    }
}

TEST(XRKeyboardCenter, KeyboardTypeFromModelAndLayout) {
    struct Case {
        const char* model;
        const char* layout;
        int64_t type;
    } cases[] = {
        {"pc105", "us", XRKeyboardLayoutANSI}, {"pc105", "de", XRKeyboardLayoutISO}, {"pc102", "fr", XRKeyboardLayoutISO},
        {"pc104", "de", XRKeyboardLayoutANSI}, {"jp106", "us", XRKeyboardLayoutJIS}, {"pc105", "jp", XRKeyboardLayoutJIS},
        {"", "", XRKeyboardLayoutANSI},        {"pc102", "us", XRKeyboardLayoutANSI},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XRKeyboardLayoutTypeForNames(c.model, c.layout), c.type) << c.model << " " << c.layout;
}

class PublisherTest : public ::testing::Test {
protected:
    void SetUp() override {
        keyboard = XRGlobal::globalSystem()->keyboard();
        source->layout = XRKeymapTranslator::fromNames("pc105", "us");
        source->type = XRKeyboardLayoutISO;
        source->delay = 0.25;
        source->interval = 0.033;
        center = XRKeyboardCenter::keyboardCenterWithSource(source, keyboard);
    }
    std::string normal(uint16_t code) const {
        return keyboard->keymap()->normalKeyForKeyCode(code).value_or("<none>");
    }
    std::string shifted(uint16_t code) const { return keyboard->keymap()->shiftKeyForKeyCode(code).value_or("<none>"); }

    VirtualTime time;
    std::shared_ptr<XRKeyboardSystem> keyboard;
    std::shared_ptr<XRFakeKeyboardSource> source = std::make_shared<XRFakeKeyboardSource>();
    std::shared_ptr<XRKeyboardCenter> center;
};

TEST_F(PublisherTest, AnInputSourceChangeWritesEverything) {
    source->inputSourceChanged();
    EXPECT_EQ(keyboard->layout()->value(), XRKeyboardLayoutISO);
    EXPECT_DOUBLE_EQ(keyboard->keyRepeatDelay()->value(), 0.25);
    EXPECT_DOUBLE_EQ(keyboard->keyRepeatInterval()->value(), 0.033);
    EXPECT_EQ(normal(0), "a");
    EXPECT_EQ(shifted(0), "A");
    source->layout = XRKeymapTranslator::fromNames("pc105", "fr");
    source->inputSourceChanged();
    EXPECT_EQ(normal(0), "q");
    // Without a layout both mappings stay as they were, and the miss is logged.
    source->layout = nullptr;
    const auto logged = [] {
        int n = 0;
        for (const auto& line : QVCrashReporterLogLines()) n += line.find("Couldn't determine keyboard layout") != std::string::npos;
        return n;
    };
    const int before = logged();
    source->inputSourceChanged();
    EXPECT_EQ(normal(0), "q");
    EXPECT_EQ(shifted(0), "Q");
    EXPECT_GT(logged(), before);
}

TEST_F(PublisherTest, AHostConnectionRefreshesTheKeymapOneSecondLater) {
    source->layout = XRKeymapTranslator::fromNames("pc105", "de");
    source->type = XRKeyboardLayoutJIS;
    const int64_t layoutBefore = keyboard->layout()->value();
    const int reads = source->layoutReads;
    Platform::NotificationCenter::defaultCenter().post(QVHostDidConnectNotification);
    time.advance(999ms);
    EXPECT_EQ(source->layoutReads, reads);
    time.advance(1ms);
    EXPECT_EQ(source->layoutReads, reads + 2);  // the normal and the shift mapping
    EXPECT_EQ(normal(16), "z");
    EXPECT_EQ(shifted(16), "Z");
    // Only the keymap: the keyboard type waits for an input-source change.
    EXPECT_EQ(keyboard->layout()->value(), layoutBefore);
    // A center that is gone refreshes nothing.
    Platform::NotificationCenter::defaultCenter().post(QVHostDidConnectNotification);
    center.reset();
    time.advance(2s);
    EXPECT_EQ(source->layoutReads, reads + 2);
}

}  // namespace

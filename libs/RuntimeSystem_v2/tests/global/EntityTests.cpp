// Entities of the global tree and their helpers (classic-edition process, English titles).
#include "GlobalTestSupport.h"

#include <RuntimeSystem_v2/QVStringFromPenType.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <RuntimeSystem_v2/XRKeyboard.h>
#include <RuntimeSystem_v2/XRRuntimeApp.h>
#include <RuntimeSystem_v2/XRRuntimeKeymap.h>
#include <RuntimeSystem_v2/XRRuntimeMagicGesture.h>
#include <RuntimeSystem_v2/XRRuntimePressureCurve.h>
#include <RuntimeSystem_v2/XRRuntimeScreen.h>
#include <RuntimeSystem_v2/XRRuntimeShortcut.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

namespace Plist = Platform::Plist;
using Keys = std::vector<std::string>;

const std::string kOption = "\u2325";

TEST(XRRuntimeShortcutDisplay, KeysShowTheirDisplayForms) {
    struct Case {
        Keys keys;
        std::string shown;
    } cases[] = {
        {{}, ""},
        {{"a", "\u2460"}, "A F1"},                          // a and ①
        {{"e\u0301"}, "E\u0301"},                           // e with a combining accent: one sequence
        {{"\u00E9"}, "\u00C9"},                             // é precomposed
        {{"\u2318", "\u21E7", "s"}, "\u2318 \u2B06\uFE0E S"},  // command, shift (text-style arrow), S
        {{"\u2464"}, "F5"},
        {{"\u2473"}, "F20"},
        {{"?\u20DD"}, "?\u20DD"},                           // help: a mark enclosing a question mark
        {{"ab\u21E7"}, "AB\u2B06\uFE0E"},                   // every sequence of a key
        {{"\u00DF"}, "SS"},                                 // full upper-casing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(XRRuntimeShortcut::displayStringForKeys(c.keys), c.shown);
    }
}

TEST(XRRuntimeShortcut, FactoriesSeparatorAndSingleStringKeys) {
    auto copy = XRRuntimeShortcut::shortcutWithIdentifierDefaultLabelDefaultKeys("c", std::string("Copy"), Keys{"\u2318", "c"});
    EXPECT_TRUE(copy->atomic());
    EXPECT_EQ(copy->label()->value(), "Copy");
    EXPECT_EQ(copy->displayKeys(), "\u2318 C");
    EXPECT_TRUE(copy->isDefault());
    EXPECT_FALSE(XRRuntimeShortcut::isSeparatorShortcut(*copy));

    auto separator = XRRuntimeShortcut::separatorShortcut();
    EXPECT_EQ(separator->identifier(), "s");
    EXPECT_TRUE(XRRuntimeShortcut::isSeparatorShortcut(*separator));
    EXPECT_EQ(separator->keys()->plistValue(), std::nullopt);
    EXPECT_STREQ(XRRuntimeShortcutSeparatorLabel, "com.nexelview.separator");

    auto single = QVRuntimeSystem::initWithIdentifier<XRRuntimeShortcut>("0");
    single->overrideObjectDefaultPlistValues(Plist::Value(Plist::Dictionary{{"keys", Plist::Value("x")}}));
    EXPECT_EQ(single->keys()->plistValue(), plistStrings({"x"}));
    EXPECT_EQ(single->keys()->defaultPlistValue(), plistStrings({"x"}));
}

TEST(XRRuntimeShortcut, NonDictionaryChangesNothingAndLogsOnce) {
    auto shortcut = XRRuntimeShortcut::shortcutWithIdentifierDefaultLabelDefaultKeys("c", std::string("Copy"), Keys{"c"});
    auto gesture = XRRuntimeMagicGesture::magicGestureWithIdentifierDefaultActionDefaultModifierKeyDefaultColor(
        "g", XRMagicGestureActionEraser, 0, std::nullopt);
    auto curve = QVRuntimeSystem::initWithIdentifier<XRRuntimePressureCurve>("p");
    for (QVRuntimeSystem* system : {static_cast<QVRuntimeSystem*>(shortcut.get()), static_cast<QVRuntimeSystem*>(gesture.get()),
                                    static_cast<QVRuntimeSystem*>(curve.get())}) {
        SCOPED_TRACE(system->className());
        const auto defaults = system->defaultPlistValue();
        const auto values = system->plistValue();
        for (bool asDefaults : {true, false}) {
            ErrorLines errors;
            if (asDefaults) system->overrideObjectDefaultPlistValues(Plist::Value("keys"));
            else system->updateObjectPlistValues(plistStrings({"label"}));
            EXPECT_EQ(errors.total(), 1u);
            EXPECT_EQ(system->defaultPlistValue(), defaults);
            EXPECT_EQ(system->plistValue(), values);
        }
    }
}

TEST(XRRuntimeMagicGesture, ModifierGlyphs) {
    struct Case {
        uint64_t modifier;
        std::optional<Keys> keys;
    } cases[] = {{0, std::nullopt},          {1, std::nullopt},       {32, std::nullopt},
                 {4, Keys{kOption}},         {10, Keys{"\u2318\u21E7"}}, {30, Keys{"\u2318\u21E7\u2325\u2303"}},
                 {16 | 64, Keys{"\u2303"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modifier);
        EXPECT_EQ(XRRuntimeMagicGesture::modifierKeysForModifierKey(c.modifier), c.keys);
    }
}

TEST(XRRuntimeMagicGesture, FactoryDefaults) {
    auto modifier = XRRuntimeMagicGesture::magicGestureWithIdentifierDefaultActionDefaultModifierKeyDefaultColor(
        "two", XRMagicGestureActionModifierKey, XRMagicGestureModifierOption, std::string("00FFFF"));
    EXPECT_TRUE(modifier->atomic());
    EXPECT_EQ(modifier->keyStrings(), Keys{kOption});
    EXPECT_EQ(modifier->label()->value(), "Modifier Key (" + kOption + ")");
    EXPECT_TRUE(modifier->colorEnabled()->value());
    EXPECT_EQ(modifier->color()->value(), "00FFFF");
    EXPECT_TRUE(modifier->isDefault());

    auto eraser = XRRuntimeMagicGesture::magicGestureWithIdentifierDefaultActionDefaultModifierKeyDefaultColor(
        "one", XRMagicGestureActionEraser, 0, std::nullopt);
    EXPECT_EQ(eraser->keys()->plistValue(), std::nullopt);
    EXPECT_EQ(eraser->label()->value(), "Eraser");
    EXPECT_FALSE(eraser->colorEnabled()->value());
    EXPECT_EQ(eraser->color()->value(), "EB0C50");
    EXPECT_TRUE(eraser->isDefault());

    // The keys are derived for any action at creation, kept only for the modifier action later.
    auto right = XRRuntimeMagicGesture::magicGestureWithIdentifierDefaultActionDefaultModifierKeyDefaultColor(
        "r", XRMagicGestureActionRightMouse, XRMagicGestureModifierCommand, std::nullopt);
    EXPECT_EQ(right->keyStrings(), Keys{"\u2318"});
    EXPECT_EQ(right->label()->value(), "Right Click");

    auto unknown = XRRuntimeMagicGesture::magicGestureWithIdentifierDefaultActionDefaultModifierKeyDefaultColor(
        "u", 6, 0, std::nullopt);
    EXPECT_EQ(unknown->label()->value(), std::nullopt);
}

TEST(XRRuntimeMagicGesture, ActionChangesReDeriveKeysAndLabel) {
    auto gesture = XRRuntimeMagicGesture::magicGestureWithIdentifierDefaultActionDefaultModifierKeyDefaultColor(
        "g", XRMagicGestureActionModifierKey, XRMagicGestureModifierOption, std::string("00FFFF"));
    gesture->action()->setValue(XRMagicGestureActionRightMouse);
    EXPECT_EQ(gesture->keys()->plistValue(), std::nullopt);
    EXPECT_EQ(gesture->label()->value(), "Right Click");
    gesture->modifierKey()->setValue(XRMagicGestureModifierShift | XRMagicGestureModifierCommand);
    EXPECT_EQ(gesture->keys()->plistValue(), std::nullopt);
    gesture->action()->setValue(XRMagicGestureActionModifierKey);
    EXPECT_EQ(gesture->keyStrings(), Keys{"\u2318\u21E7"});
    EXPECT_EQ(gesture->label()->value(), "Modifier Key (\u2318\u21E7)");
    gesture->action()->setValue(XRMagicGestureActionHover);
    EXPECT_EQ(gesture->label()->value(), "Hover");
    EXPECT_FALSE(gesture->shouldDisplayLinePreview());
    gesture->action()->setValue(XRMagicGestureActionEraser);
    EXPECT_TRUE(gesture->shouldDisplayLinePreview());
    gesture->colorEnabled()->setValue(false);
    EXPECT_FALSE(gesture->shouldDisplayLinePreview());
}

// A property list carrying action, modifierKey, keys and label together keeps the given keys and
// label, whether applied as values on the main thread or on another one, or as defaults.
TEST(XRRuntimeMagicGesture, ReceivedKeysAndLabelAreKept) {
    const Plist::Value received(Plist::Dictionary{{"action", Plist::Value(int64_t(5))},
                                                  {"modifierKey", Plist::Value(int64_t(8))},
                                                  {"keys", plistStrings({"K"})},
                                                  {"label", Plist::Value("Mine")}});
    auto make = [] {
        return XRRuntimeMagicGesture::magicGestureWithIdentifierDefaultActionDefaultModifierKeyDefaultColor(
            "g", XRMagicGestureActionEraser, 0, std::nullopt);
    };
    auto onMain = make();
    onMain->updateObjectPlistValues(received);
    EXPECT_EQ(onMain->keyStrings(), Keys{"K"});
    EXPECT_EQ(onMain->label()->value(), "Mine");
    EXPECT_EQ(onMain->action()->value(), 5);

    auto onThread = make();
    std::thread([&] { onThread->updateObjectPlistValues(received); }).join();
    ASSERT_TRUE(drainMainLoop());
    EXPECT_EQ(onThread->keyStrings(), Keys{"K"});
    EXPECT_EQ(onThread->label()->value(), "Mine");

    auto asDefaults = QVRuntimeSystem::initWithIdentifier<XRRuntimeMagicGesture>("0");
    asDefaults->overrideObjectDefaultPlistValues(received);
    EXPECT_EQ(asDefaults->keyStrings(), Keys{"K"});
    EXPECT_EQ(asDefaults->label()->value(), "Mine");
    EXPECT_TRUE(asDefaults->isDefault());

    // Without keys and label the received action derives them.
    auto derived = make();
    std::thread([&] {
        derived->updateObjectPlistValues(Plist::Value(Plist::Dictionary{{"action", Plist::Value(int64_t(4))}}));
    }).join();
    EXPECT_EQ(derived->label()->value(), "Middle Click");
    ASSERT_TRUE(drainMainLoop());
    EXPECT_EQ(derived->label()->value(), "Middle Click");
}

TEST(XRRuntimeMagicGesture, CopyKeepsValues) {
    auto gesture = XRRuntimeMagicGesture::magicGestureWithIdentifierDefaultActionDefaultModifierKeyDefaultColor(
        "g", XRMagicGestureActionModifierKey, XRMagicGestureModifierOption, std::string("00FFFF"));
    gesture->label()->setValue(std::string("Custom"));
    auto copy = std::dynamic_pointer_cast<XRRuntimeMagicGesture>(gesture->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->plistValue(), gesture->plistValue());
    EXPECT_EQ(copy->defaultPlistValue(), gesture->defaultPlistValue());
    EXPECT_EQ(copy->label()->value(), "Custom");
}

TEST(XRRuntimePressureCurve, DefaultLabelsAreLocalized) {
    auto curve = QVRuntimeSystem::initWithIdentifier<XRRuntimePressureCurve>("0");
    EXPECT_EQ(curve->dataPoints()->defaultPlistValue(), plistStrings({"{0, 0}", "{1, 1}"}));
    curve->overrideObjectDefaultPlistValues(Plist::Value(Plist::Dictionary{
        {"label", Plist::Value("pressureCurve/softTitle")}, {"dataPoints", plistStrings({"{0, 0}", "{0.25, 0.5}", "{1, 1}"})}}));
    EXPECT_EQ(curve->label()->value(), "Soft");
    EXPECT_EQ(curve->label()->defaultPlistValue(), Plist::Value("Soft"));
    EXPECT_EQ(curve->dataPoints()->defaultPlistValue(), plistStrings({"{0, 0}", "{0.25, 0.5}", "{1, 1}"}));
    EXPECT_TRUE(curve->isDefault());

    // A copy takes over the localized label as it is: no second lookup, no placeholder.
    ErrorLines lines;
    auto copy = std::dynamic_pointer_cast<XRRuntimePressureCurve>(curve->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->label()->defaultPlistValue(), Plist::Value("Soft"));
    EXPECT_EQ(copy->label()->value(), "Soft");
    EXPECT_EQ(lines.countContaining("MISSING"), 0);
}

TEST(XRRuntimeKeymap, LookupsByKeyCode) {
    auto keymap = QVRuntimeSystem::initWithIdentifier<XRRuntimeKeymap>("keymap");
    EXPECT_TRUE(keymap->atomic());
    EXPECT_EQ(keymap->normalKeyForKeyCode(0), std::nullopt);
    keymap->normalMapping()->setPlistValue(Plist::Value(Plist::Dictionary{{"0", Plist::Value("a")}, {"50", Plist::Value("`")}}));
    keymap->shiftMapping()->setPlistValue(Plist::Value(Plist::Dictionary{{"0", Plist::Value("A")}}));
    EXPECT_EQ(keymap->normalKeyForKeyCode(0), "a");
    EXPECT_EQ(keymap->normalKeyForKeyCode(50), "`");
    EXPECT_EQ(keymap->shiftKeyForKeyCode(0), "A");
    EXPECT_EQ(keymap->shiftKeyForKeyCode(50), std::nullopt);
    EXPECT_EQ(keymap->normalKeyForKeyCode(uint64_t(1) << 40), std::nullopt);
}

TEST(XRKeyboard, KeyCodeForDisplayString) {
    auto mapping = [](std::initializer_list<std::pair<const char*, const char*>> entries) {
        Plist::Dictionary d;
        for (const auto& [key, value] : entries) d[key] = Plist::Value(value);
        return d;
    };
    struct Case {
        const char* name;
        Plist::Dictionary mapping;
        const char* wanted;
        uint16_t code;
    } cases[] = {
        {"smallest of two codes, ignoring case", mapping({{"50", "a"}, {"0", "a"}}), "A", 0},
        {"no mapping", mapping({}), "a", XRKeyboard::kNoKeyCode},
        {"no match", mapping({{"0", "a"}}), "b", XRKeyboard::kNoKeyCode},
        {"codes beyond 16 bits are skipped", mapping({{"65536", "a"}, {"131072", "a"}}), "a", XRKeyboard::kNoKeyCode},
        {"65535 is not a code", mapping({{"65535", "a"}}), "a", XRKeyboard::kNoKeyCode},
        {"largest code", mapping({{"65534", "a"}}), "a", 65534},
        {"keys that are not decimal numbers", mapping({{"-1", "a"}, {"x", "a"}, {"+3", "a"}, {"", "a"}, {"7", "a"}}), "a", 7},
        {"case folding beyond ASCII", mapping({{"12", "\u00E9"}}), "\u00C9", 12},
        {"non-string values", [] { Plist::Dictionary d; d["3"] = Plist::Value(int64_t(1)); return d; }(), "1",
         XRKeyboard::kNoKeyCode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(XRKeyboard::keyCodeForDisplayStringInMapping(c.wanted, c.mapping), c.code);
    }
}

TEST(XRKeyboard, UsesTheGlobalKeymap) {
    auto normal = XRGlobal::globalSystem()->keyboard()->keymap()->normalMapping();
    const auto saved = normal->plistValue();
    normal->setPlistValue(Plist::Value(Plist::Dictionary{{"0", Plist::Value("a")}, {"50", Plist::Value("a")}}));
    EXPECT_EQ(XRKeyboard::keyCodeForDisplayString("A"), 0);
    EXPECT_EQ(XRKeyboard::displayStringForKeyCode(50), "a");
    EXPECT_EQ(XRKeyboard::displayStringForKeyCode(1), std::nullopt);
    normal->setPlistValue(std::nullopt);
    EXPECT_EQ(XRKeyboard::keyCodeForDisplayString("a"), XRKeyboard::kNoKeyCode);
    normal->setPlistValue(saved);
}

TEST(XRRuntimeApp, AppIDFallbacks) {
    auto app = QVRuntimeSystem::initWithIdentifier<XRRuntimeApp>("app");
    EXPECT_EQ(app->appID(), "XRRuntimeApp-GenericIdentifier");
    app->path()->setValue(std::string("/Applications/Tool"));
    EXPECT_EQ(app->appID(), "Tool");
    app->path()->setValue(std::string("/Applications/Paint.app/"));
    EXPECT_EQ(app->appID(), "Paint.app");
    app->bundleIdentifier()->setValue(std::string("com.example.paint"));
    EXPECT_EQ(app->appID(), "com.example.paint");
}

TEST(XRRuntimeScreen, DeviceScreenAndEquality) {
    auto a = QVRuntimeSystem::initWithIdentifier<XRRuntimeScreen>("0");
    auto b = QVRuntimeSystem::initWithIdentifier<XRRuntimeScreen>("1");
    for (int64_t vendor : {0, 1}) {
        a->vendor()->setValue(vendor);
        EXPECT_FALSE(a->isNexelScreen());
    }
    a->vendor()->setValue(-1);
    EXPECT_TRUE(a->isNexelScreen());
    b->vendor()->setValue(-1);
    a->frame()->setValue(Platform::makeRect(0, 0, 100, 100));
    b->isMirrored()->setValue(true);
    EXPECT_TRUE(a->isEqualToScreenProperty(*b));
    b->localizedName()->setValue(std::string("Other"));
    EXPECT_FALSE(a->isEqualToScreenProperty(*b));
    b->localizedName()->setValue(std::nullopt);
    b->displayID()->setValue(7);
    EXPECT_FALSE(a->isEqualToScreenProperty(*b));
}

TEST(QVStringFromPenType, Names) {
    const std::pair<int64_t, const char*> cases[] = {{0, "Finger"},     {1, "Adonit"},  {2, "Wacom"},  {3, "FiftyThree"},
                                                     {4, "ApplePencil"}, {7, "Unknown"}, {-1, "Unknown"}};
    for (const auto& [type, name] : cases) EXPECT_EQ(QVStringFromPenType(type), name) << type;
}

}  // namespace

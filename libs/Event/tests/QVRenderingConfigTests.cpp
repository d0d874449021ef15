// The rendering configuration: the shipped resource, lookups, parsing with its reports, the
// description and a malformed-entry table.
#include "EventTestSupport.h"
#include "RenderingConfigTestSupport.h"

#include <Event/QVRenderingConfig.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace event_test;
namespace Plist = Platform::Plist;

namespace {

int reports() { return logCount("Assertion failure") + logCount("Ignoring") + logCount("Cannot parse"); }

Plist::Dictionary dict(std::initializer_list<std::pair<const std::string, Plist::Value>> items) { return items; }

TEST(RenderingConfig, ShippedResourceLoadsWithoutReportAndEveryEntryParses) {
    const int before = reports();
    const auto root = Plist::readFile(shippedRenderingConfigPath());
    ASSERT_TRUE(root);
    const auto apps = QVRenderingConfig::appsConfigFromPropertyList(root, shippedRenderingConfigPath());
    EXPECT_GE(apps.size(), 3u);
    for (const auto& [id, entry] : apps) {
        const QVRenderingConfig config(entry);
        EXPECT_TRUE(config.debugLabel()) << id;
    }
    EXPECT_EQ(reports(), before);
    const QVRenderingConfig gimp(apps.at("org.gimp.gimp"));
    EXPECT_EQ(gimp.panConfig().type(), QVGestureSpaceKeyPanType);
    EXPECT_EQ(gimp.pinchConfig().type(), QVGestureLegacyType);
    EXPECT_EQ(gimp.pinchConfig().legacyModifierKey(), QVModifierKeyControl);
    EXPECT_EQ(gimp.rotationConfig().type(), QVGestureTrackpadType);
    for (const char* id : {"org.inkscape.inkscape", "org.kde.krita"}) {
        const QVRenderingConfig other(apps.at(id));
        EXPECT_EQ(other.panConfig(), gimp.panConfig()) << id;
        EXPECT_EQ(other.pinchConfig(), gimp.pinchConfig()) << id;
    }
}

TEST(RenderingConfig, LookupIgnoresCaseAndDefaultsOtherwise) {
    loadShippedRenderingConfig();
    const auto krita = QVRenderingConfig::renderingConfigForAppWithBundleIndentifier("ORG.KDE.Krita");
    EXPECT_EQ(krita->panConfig().type(), QVGestureSpaceKeyPanType);
    EXPECT_EQ(logCount("Using per-app-config : ORG.KDE.Krita"), 1);
    const QVRenderingConfig fresh;
    for (const auto& other : {QVRenderingConfig::renderingConfigForAppWithBundleIndentifier("org.example.none"),
                              QVRenderingConfig::renderingConfigForAppWithBundleIndentifier(std::nullopt)}) {
        QVRenderingConfig expected = fresh;
        expected.setDebugLabel("Default");
        EXPECT_EQ(*other, expected);
        EXPECT_EQ(other->panConfig().multiplier(), 1.0);
        EXPECT_EQ(other->pinchConfig().legacyModifierKey(), 0x80000u);
    }
    const auto legacy = QVRenderingConfig::legacyRenderingConfig();
    EXPECT_EQ(legacy->debugLabel(), "Legacy");
    EXPECT_EQ(legacy->panConfig().type(), QVGestureLegacyType);
    EXPECT_EQ(legacy->pinchConfig().type(), QVGestureLegacyType);
    EXPECT_EQ(legacy->rotationConfig().type(), QVGestureTrackpadType);
}

TEST(RenderingConfig, ParsingEdgeCases) {
    EXPECT_EQ(QVRenderingConfig(Plist::Dictionary{}), QVRenderingConfig());

    const QVRenderingConfig panOnly(dict({{"pan", dict({{"type", "spaceKey"}})}}));
    EXPECT_EQ(panOnly.panConfig().type(), QVGestureSpaceKeyPanType);
    EXPECT_EQ(panOnly.pinchConfig().type(), QVGestureTrackpadType);
    EXPECT_EQ(panOnly.rotationConfig().type(), QVGestureTrackpadType);

    const int spaceKeyPinch = logCount("self.pinchConfig.type != QVGestureSpaceKeyPanType");
    const QVRenderingConfig pinchSpace(dict({{"pinch", dict({{"type", "spaceKey"}})}}));
    EXPECT_EQ(pinchSpace.pinchConfig().type(), QVGestureSpaceKeyPanType);
    EXPECT_EQ(logCount("self.pinchConfig.type != QVGestureSpaceKeyPanType"), spaceKeyPinch + 1);

    const QVRenderingConfig wrongCase(dict({{"pan", dict({{"type", "Legacy"}})}}));
    EXPECT_EQ(wrongCase.panConfig().type(), QVGestureTrackpadType);
    EXPECT_EQ(logCount("Cannot parse GestureType: `Legacy`"), 1);

    const QVRenderingConfig badModifier(dict({{"pinch", dict({{"modifier", "hyper"}})}}));
    EXPECT_EQ(badModifier.pinchConfig().legacyModifierKey(), QVModifierKeyAlt);
    EXPECT_EQ(logCount("Cannot parse modifier key type: `hyper`"), 1);

    const int panInvalid = logCount("panArray invalid keys");
    const int rotationInvalid = logCount("rotationArray invalid keys");
    const auto entry = dict({{"rotation", dict({{"multiplier", 4.0}, {"threshold", 10}})},
                             {"pan", dict({{"threshold", 3}, {"multiplier", 2.0}})},
                             {"pen", dict({{"clockRate", 120}})},
                             {"debugLabel", "L"}});
    QVRenderingConfig::validateAppConfig(entry);
    EXPECT_EQ(logCount("panArray invalid keys"), panInvalid + 1);
    EXPECT_EQ(logCount("rotationArray invalid keys"), rotationInvalid);
    const QVRenderingConfig parsed(entry);
    EXPECT_EQ(parsed.rotationConfig().multiplier(), 0.0);
    EXPECT_EQ(parsed.rotationConfig().threshold(), 10u);
    EXPECT_EQ(parsed.panConfig().multiplier(), 2.0);
    EXPECT_EQ(parsed.penConfig().clockRate(), 120);
    EXPECT_EQ(parsed.debugLabel(), "L");

    for (const auto& [text, type] :
         std::vector<std::pair<std::string, QVGestureType>>{{"trackpad", 0}, {"legacy", 1}, {"spaceKey", 2}})
        EXPECT_EQ(QVGestureTypeFromString(text), type);
    EXPECT_EQ(QVGestureTypeFromString(std::nullopt), 0u);
    EXPECT_GE(logCount("value is nil"), 1);
    EXPECT_EQ(QVModifierKeyFromString("command"), QVModifierKeyCommand);
    EXPECT_EQ(QVModifierKeyFromString("shift"), QVModifierKeyShift);
}

TEST(RenderingConfig, DescriptionRoundTrips) {
    const auto defaults = QVRenderingConfig::defaultRenderingConfig();
    EXPECT_EQ(defaults->humanConfigDictionaryVerbose(false), dict({{"debugLabel", "Default"}}));
    EXPECT_EQ(QVRenderingConfig(defaults->humanConfigDictionaryVerbose(false)), *defaults);

    QVRenderingConfig config;
    config.panConfig().setType(QVGestureSpaceKeyPanType);
    config.panConfig().setFrameRate(120);
    config.panConfig().setMultiplier(2.5);
    config.panConfig().setDisableMomentumScrolling(true);
    config.pinchConfig().setType(QVGestureLegacyType);
    config.pinchConfig().setLegacyModifierKey(QVModifierKeyControl);
    config.rotationConfig().setType(QVGestureLegacyType);
    config.rotationConfig().setThreshold(15);
    config.penConfig().setClockRate(-3);
    QVRenderingConfig expected = config;
    expected.pinchConfig().setLegacyModifierKey(QVModifierKeyAlt);
    for (const bool verbose : {false, true})
        EXPECT_EQ(QVRenderingConfig(config.humanConfigDictionaryVerbose(verbose)), expected);
    EXPECT_EQ(config.humanConfigDictionaryVerbose(true).at("pan").find("silentPanBegin")->boolValue(), false);

    QVRenderingConfig unknown;
    unknown.panConfig().setType(7);
    const auto verbose = unknown.humanConfigDictionaryVerbose(true);
    EXPECT_EQ(*verbose.at("pan").find("type")->string(), "[unknown]");
    EXPECT_EQ(QVRenderingConfig(verbose).panConfig().type(), 0u);
    EXPECT_GE(logCount("Cannot parse GestureType: `[unknown]`"), 1);
}

TEST(RenderingConfig, MalformedEntriesAreLoggedAndIgnored) {
    struct Case {
        const char* name;
        Plist::Dictionary entry;
        const char* log;
    } cases[] = {
        {"frameRate string", dict({{"pan", dict({{"frameRate", "60"}})}}), "wrong type"},
        {"multiplier string", dict({{"pinch", dict({{"multiplier", "2"}})}}), "wrong type"},
        {"type number", dict({{"pan", dict({{"type", 1}})}}), "wrong type"},
        {"bool string", dict({{"pan", dict({{"silentPanBegin", "yes"}})}}), "wrong type"},
        {"label number", dict({{"debugLabel", 3}}), "wrong type"},
        {"pan not a dictionary", dict({{"pan", "legacy"}}), "not a dictionary"},
        {"negative frame rate", dict({{"pan", dict({{"frameRate", -1}})}}), "negative"},
        {"negative threshold", dict({{"rotation", dict({{"threshold", -10}})}}), "negative"},
        {"infinite multiplier", dict({{"pan", dict({{"multiplier", std::numeric_limits<double>::infinity()}})}}),
         "not a finite number"},
        {"clock rate data", dict({{"pen", dict({{"clockRate", Plist::Data{1}}})}}), "wrong type"},
    };
    for (const auto& c : cases) {
        const int before = logCount(c.log);
        EXPECT_EQ(QVRenderingConfig(c.entry), QVRenderingConfig()) << c.name;
        EXPECT_EQ(logCount(c.log), before + 1) << c.name;
    }

    const int failed = logCount("Failed to load");
    EXPECT_TRUE(QVRenderingConfig::appsConfigFromPropertyList(Plist::Value("text"), "x.plist").empty());
    EXPECT_TRUE(QVRenderingConfig::appsConfigFromPropertyList(std::nullopt, std::nullopt).empty());
    EXPECT_EQ(logCount("Failed to load"), failed + 2);

    const auto apps =
        QVRenderingConfig::appsConfigFromPropertyList(Plist::Value(dict({{"org.a", dict({{"debugLabel", "second"}})},
                                                                         {"Org.A", dict({{"debugLabel", "first"}})},
                                                                         {"org.b", Plist::Value(Plist::Array{})},
                                                                         {"org.c", dict({{"colour", "red"}})}})),
                                                      "x.plist");
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(*apps.at("org.a").at("debugLabel").string(), "first");
    EXPECT_TRUE(apps.count("org.c"));
    EXPECT_GE(logCount("another entry has the same identifier"), 1);
    EXPECT_GE(logCount("invalid keys: "), 1);
}

}  // namespace

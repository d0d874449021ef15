#pragma once
// The shape of the global tree as the tablet and the storage file know it: every child by path
// from the root, its class, truth, storage and default property list. Identifiers are wire and
// file keys, so this table is written out by hand rather than derived from the code.
#include <Platform/PropertyList/PlistValue.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TestEdition { Ostra, Vireo, Nexel, Pipit };

struct GlobalTreeRow {
    std::string path;        // "drawing.pressure.smoothingEnabled"
    std::string className;   // "QVBooleanProperty", "XRPressureSystem", "QVArrayProperty"
    std::string elementClass;  // collections only
    int truth = 0;           // properties only
    int storage = 0;
    // Properties: the default property list (none for nil); collections whose default comes
    // from a resource are checked on their own.
    std::optional<Platform::Plist::Value> defaultValue;
    bool checkDefault = true;
};

inline std::vector<GlobalTreeRow> globalTreeTable(TestEdition edition, const std::string& eraserTitle,
                                                  const std::string& modifierKeyTitleWithOption) {
    using Platform::Plist::Value;
    using V = std::optional<Value>;
    const bool nexel = edition == TestEdition::Nexel;
    const bool vireo = edition == TestEdition::Vireo;
    const bool ostra = edition == TestEdition::Ostra;
    auto sys = [](std::string path, std::string cls) { return GlobalTreeRow{std::move(path), std::move(cls), "", 0, 0, {}, false}; };
    auto b = [](std::string path, int t, int s, bool d) { return GlobalTreeRow{std::move(path), "QVBooleanProperty", "", t, s, Value(d)}; };
    auto i = [](std::string path, int t, int s, int64_t d) { return GlobalTreeRow{std::move(path), "QVIntegerProperty", "", t, s, Value(d)}; };
    auto f = [](std::string path, int t, int s, float d) { return GlobalTreeRow{std::move(path), "QVFloatProperty", "", t, s, Value(d)}; };
    auto str = [](std::string path, int t, int s, V d) { return GlobalTreeRow{std::move(path), "QVStringProperty", "", t, s, std::move(d)}; };
    auto color = [](std::string path, int t, int s, std::string d) { return GlobalTreeRow{std::move(path), "QVColorProperty", "", t, s, Value(d)}; };
    auto geo = [](std::string cls, std::string path, int t, int s, std::string d) { return GlobalTreeRow{std::move(path), std::move(cls), "", t, s, Value(d)}; };
    auto coll = [](std::string cls, std::string element, std::string path, int t, int s, V d, bool check = true) {
        return GlobalTreeRow{std::move(path), std::move(cls), std::move(element), t, s, std::move(d), check};
    };
    auto stringArray = [](std::initializer_list<const char*> items) {
        Platform::Plist::Array a;
        for (const char* s : items) a.emplace_back(s);
        return Value(std::move(a));
    };

    std::vector<GlobalTreeRow> rows = {
        sys("battery", "XRBatterySystem"),
        i("battery.clientBatteryLevel", 1, 1, 0),
        b("battery.clientBatteryCharging", 1, 1, false),
        i("battery.serverBatteryLevel", 2, 1, 0),
        b("battery.serverBatteryCharging", 2, 1, false),
        b("battery.serverUsesBattery", 2, 0, true),

        sys("connectivity", "XRConnectivitySystem"),
        b("connectivity.enabled", 3, 1, true),
        b("connectivity.connected", 3, 1, false),
        i("connectivity.transportType", 3, 1, 0),
        i("connectivity.signalStrength", 3, 1, 0),
        b("connectivity.wifiEnabled", 2, 0, true),
        b("connectivity.usbEnabled", 2, 0, true),
        b("connectivity.officeMode", 3, 0, false),
        b("connectivity.showManualWiFiInDiscoveryScreen", 2, 0, false),

        sys("drawing", "XRDrawingSystem"),
        i("drawing.inputMode", 3, 1, 0),
        b("drawing.automaticallySwitchedToApplePencil", 1, 1, false),
        b("drawing.strokePreviewEnabled", 1, 0, !nexel),
        f("drawing.strokePreviewLength", 1, 0, 0.125f),
        color("drawing.strokePreviewColor", 1, 0, vireo ? "EB0C50" : "FF00FF"),
        b("drawing.hideCursorEnabled", 1, 0, false),
        f("drawing.fingerPenDownDelayTimeInterval", 1, 0, 0.09f),
        sys("drawing.pressure", "XRPressureSystem"),
        b("drawing.pressure.smoothingEnabled", 1, 0, true),
        f("drawing.pressure.smoothingFactor", 1, 0, 0.9f),
        f("drawing.pressure.lastRawPressure", 3, 1, 0.0f),
        f("drawing.pressure.lastSmoothedPressure", 3, 1, 0.0f),
        i("drawing.pressure.activePressureCurveIndex", 1, 0, 0),
        coll("QVArrayProperty", "XRRuntimePressureCurve", "drawing.pressure.pressureCurveRepository", 1, 0, {}, false),
        sys("drawing.pressure.customPressureCurve", "XRRuntimePressureCurve"),
        str("drawing.pressure.customPressureCurve.label", 1, 0, {}),
        coll("QVArrayProperty", "QVPointProperty", "drawing.pressure.customPressureCurve.dataPoints", 1, 0,
             stringArray({"{0, 0}", "{1, 1}"})),
        b("drawing.pencilDrawActive", 3, 1, false),

        sys("gesture", "XRGestureSystem"),
        b("gesture.oneFingerTapEnabled", 1, 0, true),
        b("gesture.twoFingerTapEnabled", 1, 0, true),
        b("gesture.threeFingerTapEnabled", 1, 0, true),
        b("gesture.oneFingerTapFeedbackEnabled", 1, 0, true),

        sys("keyboard", "XRKeyboardSystem"),
        i("keyboard.layout", 2, 0, 0x414E5349),
        sys("keyboard.keymap", "XRRuntimeKeymap"),
        coll("QVDictionaryProperty", "NSString", "keyboard.keymap.normalMapping", 2, 0, {}, false),
        coll("QVDictionaryProperty", "NSString", "keyboard.keymap.shiftMapping", 2, 0, {}, false),
        f("keyboard.keyRepeatDelay", 2, 0, 1.133f),
        f("keyboard.keyRepeatInterval", 2, 0, 0.1f),
        b("keyboard.displayFunctionKeys", 1, 0, false),
        b("keyboard.capsLockActive", 2, 1, false),

        sys("nexel", "XRNexelSystem"),
        b("nexel.serviceDidInit", 2, 1, false),
        b("nexel.devicePlugged", 2, 1, false),
        b("nexel.displayStreamable", 2, 1, false),
        b("nexel.reconfiguring", 2, 1, false),
        b("nexel.testMode", 2, 1, false),

        sys("screen", "XRScreenSystem"),
        coll("QVArrayProperty", "XRRuntimeScreen", "screen.allScreens", 2, 1, {}),
        i("screen.selectedScreenIndex", 2, 1, INT64_MAX),

        sys("wicket", "XRWicketSystem"),
        str("wicket.screenIdentifier", 2, 0, {}),
        geo("QVRectProperty", "wicket.selectedFrame", 2, 0, "{{0, 0}, {0, 0}}"),
        geo("QVSizeProperty", "wicket.clientSize", 2, 0, "{0, 0}"),
        b("wicket.proportionalResize", 2, 0, true),

        sys("user", "XRUserSystem"),
        str("user.name", 1, 1, {}),
        str("user.company", 1, 1, {}),
        str("user.email", 1, 1, {}),

        sys("video", "XRVideoSystem"),
        b("video.useRetinaResolution", 2, 0, true),
        b("video.useColorSync", 2, 0, !nexel),
        i("video.dravelEngineVersion", 2, 0, 0),
        i("video.computeMode", 2, 0, 0),
        i("video.rateControlMode", 2, 0, 0),
        i("video.manualRateControlMeteredThroughput", 2, 0, 3000),

        sys("workspace", "XRWorkspaceSystem"),
        b("workspace.visible", 1, 1, false),
        b("workspace.moveZoomModeEnabled", 3, 1, false),
        b("workspace.nexelSettingsEnabled", 1, 0, nexel),
        geo("QVPointProperty", "workspace.ringCenterPoint", 1, 0, "{-100, -100}"),
        b("workspace.sidebarHidden", 1, 0, true),
        b("workspace.optionsKeysHidden", 1, 0, true),
        b("workspace.useTranslucentSidebar", 1, 0, true),
        i("workspace.sidebarPosition", 1, 0, 16),
        i("workspace.optionsKeysPosition", 1, 0, 24),
        i("workspace.sidebarAccessMode", 1, 0, nexel ? 2 : 1),
        b("workspace.workspacePaneSelected", 1, 1, false),
        sys("workspace.frontmostApp", "XRRuntimeApp"),
        str("workspace.frontmostApp.localizedName", 2, 1, {}),
        str("workspace.frontmostApp.path", 2, 1, {}),
        i("workspace.frontmostApp.pid", 2, 1, 0),
        str("workspace.frontmostApp.bundleVersion", 2, 1, {}),
        str("workspace.frontmostApp.bundleIdentifier", 2, 1, {}),
    };

    // The three magic gestures: the factory's defaults, keys and labels derived from them.
    struct Gesture {
        const char* name;
        int64_t action, modifier;
        const char* color;
    };
    for (const Gesture& g : {Gesture{"oneFingerMagicGesture", 1, 0, "00FF00"}, Gesture{"twoFingerMagicGesture", 5, 4, "00FFFF"},
                             Gesture{"threeFingerMagicGesture", 5, 4, "00FFFF"}}) {
        const std::string base = std::string("gesture.") + g.name;
        const bool modifierKey = g.action == 5;
        rows.push_back(sys(base, "XRRuntimeMagicGesture"));
        rows.push_back(str(base + ".label", 1, 0, Value(modifierKey ? modifierKeyTitleWithOption : eraserTitle)));
        rows.push_back(coll("QVArrayProperty", "NSString", base + ".keys", 1, 0,
                            modifierKey ? V(stringArray({"\u2325"})) : V()));
        rows.push_back(i(base + ".action", 1, 0, g.action));
        rows.push_back(i(base + ".modifierKey", 1, 0, g.modifier));
        rows.push_back(b(base + ".colorEnabled", 1, 0, true));
        rows.push_back(color(base + ".color", 1, 0, g.color));
    }

    if (ostra || vireo) {
        rows.push_back(sys("workspace.appProfileRepository", "XRAppProfileSystem"));
        rows.push_back(coll("QVDictionaryProperty", "XRRuntimeAppProfile", "workspace.appProfileRepository.profiles", 1, 0,
                            {}, false));
    }
    if (vireo) {
        rows.push_back(sys("workspace.dockMac", "XRDockMacSystem"));
        rows.push_back(coll("QVArrayProperty", "XRRuntimeApp", "workspace.dockMac.apps", 2, 1, {}));
        rows.push_back(sys("workspace.dockMac.launchAppRequest", "XRRuntimeLaunchApp"));
        rows.push_back(str("workspace.dockMac.launchAppRequest.path", 2, 1, {}));
        rows.push_back(i("workspace.dockMac.launchAppRequest.requestID", 2, 1, 0));
    }
    return rows;
}

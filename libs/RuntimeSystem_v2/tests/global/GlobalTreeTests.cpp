// The global tree of one edition, built once in this process from the main bundle's resources:
// its shape, edition defaults and computed operations. Compiled into one test program per edition
// (QV_TEST_EDITION_*), each run with a main bundle of that edition's identity.
#include "GlobalTestSupport.h"
#include "GlobalTreeTable.h"

#include <RuntimeSystem_v2/QVRuntimeProperty.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <RuntimeSystem_v2/XRKeyboard.h>
#include <RuntimeSystem_v2/XRRuntimeAppProfile.h>

#include <CorvexFoundation/QVAppIdentity.h>
#include <L10n/QVLocalizedString.h>
#include <Platform/Base/Bundle.h>
#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace {

namespace Plist = Platform::Plist;

#if defined(QV_TEST_EDITION_OSTRA)
constexpr TestEdition kEdition = TestEdition::Ostra;
#elif defined(QV_TEST_EDITION_VIREO)
constexpr TestEdition kEdition = TestEdition::Vireo;
#elif defined(QV_TEST_EDITION_NEXEL)
constexpr TestEdition kEdition = TestEdition::Nexel;
#else
constexpr TestEdition kEdition = TestEdition::Pipit;
#endif
// The missing-resources edition: its bundle holds no resources at all.
constexpr bool kHasResources = kEdition != TestEdition::Pipit;

// Error-level lines logged while the tree was built (by the first globalSystem call).
std::vector<std::string>& treeBuildErrors() {
    static std::vector<std::string> lines;
    return lines;
}

class TreeEnvironment : public testing::Environment {
public:
    void SetUp() override {
        QVCrashReporterLogClear();
        XRGlobal::globalSystem();
        treeBuildErrors() = QVCrashReporterLogLines();
    }
};
[[maybe_unused]] testing::Environment* const kTreeEnvironment = testing::AddGlobalTestEnvironment(new TreeEnvironment);

std::shared_ptr<XRGlobal> G() {
    return XRGlobal::globalSystem();
}

std::shared_ptr<QVRuntimeObject> objectAtPath(const std::string& path) {
    std::shared_ptr<QVRuntimeObject> object = G();
    size_t start = 0;
    while (object && start <= path.size()) {
        const size_t dot = path.find('.', start);
        const std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        auto system = std::dynamic_pointer_cast<QVRuntimeSystem>(object);
        object = system ? system->objectForIdentifier(part) : nullptr;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return object;
}

std::string parentPath(const std::string& path) {
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(0, dot);
}

std::string title(const char* key) {
    return QVLocalizedString(key);
}

TEST(GlobalTree, EditionOfThisProcess) {
    EXPECT_EQ(QuillonOstra(), kEdition == TestEdition::Ostra);
    EXPECT_EQ(QuillonVireo(), kEdition == TestEdition::Vireo);
    EXPECT_EQ(NexelView(), kEdition == TestEdition::Nexel);
    EXPECT_EQ(QuillonPipit(), kEdition == TestEdition::Pipit);
    EXPECT_EQ(G()->identifier(), "G");
    EXPECT_EQ(G(), XRGlobal::globalSystem());
}

TEST(GlobalTree, EveryIdentifierClassTruthStorageAndDefault) {
    const auto rows = globalTreeTable(kEdition, title("sidebar/magicGesture/eraserTitle"),
                                      title("sidebar/magicGesture/modKeyTitle") + " (\u2325)");
    std::map<std::string, std::set<std::string>> expectedChildren{{"", {}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const std::string parent = parentPath(row.path);
        expectedChildren[parent].insert(row.path.substr(parent.empty() ? 0 : parent.size() + 1));
        const auto object = objectAtPath(row.path);
        ASSERT_TRUE(object);
        EXPECT_EQ(object->className(), row.className);
        EXPECT_EQ(object->parent(), objectAtPath(parent) ? objectAtPath(parent) : G());
        if (auto system = std::dynamic_pointer_cast<QVRuntimeSystem>(object)) {
            expectedChildren.try_emplace(row.path);
            EXPECT_TRUE(system->isDefault());
            continue;
        }
        auto property = std::dynamic_pointer_cast<QVRuntimeProperty>(object);
        ASSERT_TRUE(property);
        EXPECT_EQ(int(property->truth()), row.truth);
        EXPECT_EQ(int(property->storage()), row.storage);
        EXPECT_TRUE(property->isDefault());
        if (!row.elementClass.empty()) {
            auto array = std::dynamic_pointer_cast<QVArrayProperty>(property);
            auto dictionary = std::dynamic_pointer_cast<QVDictionaryProperty>(property);
            ASSERT_TRUE(array || dictionary);
            EXPECT_EQ(array ? array->arrayObjectClass().name : dictionary->dictionaryObjectClass().name, row.elementClass);
        }
        if (row.checkDefault) {
            EXPECT_EQ(property->defaultPlistValue(), row.defaultValue);
            if (row.elementClass.empty()) {
                EXPECT_EQ(property->plistValue(), row.defaultValue);
            }
        }
    }
    // No child beyond the table, none missing.
    for (const auto& [path, children] : expectedChildren) {
        SCOPED_TRACE("children of G." + path);
        auto system = std::dynamic_pointer_cast<QVRuntimeSystem>(path.empty() ? G() : objectAtPath(path));
        ASSERT_TRUE(system);
        std::set<std::string> actual;
        for (const auto& child : system->allObjects()) actual.insert(child->identifier());
        EXPECT_EQ(actual, children);
    }
}

TEST(GlobalTree, GettersReturnTheChildren) {
    const auto root = G();
    const std::pair<std::shared_ptr<QVRuntimeObject>, const char*> subsystems[] = {
        {root->battery(), "battery"}, {root->connectivity(), "connectivity"}, {root->drawing(), "drawing"},
        {root->gesture(), "gesture"}, {root->keyboard(), "keyboard"},         {root->nexel(), "nexel"},
        {root->screen(), "screen"},   {root->wicket(), "wicket"},             {root->user(), "user"},
        {root->video(), "video"},     {root->workspace(), "workspace"}};
    for (const auto& [object, identifier] : subsystems) {
        ASSERT_TRUE(object) << identifier;
        EXPECT_EQ(object, root->objectForIdentifier(identifier));
    }
    EXPECT_EQ(root->video()->useColorSync(), objectAtPath("video.useColorSync"));
    EXPECT_EQ(root->drawing()->pressure()->customPressureCurve(), objectAtPath("drawing.pressure.customPressureCurve"));
    EXPECT_EQ(root->keyboard()->keymap(), objectAtPath("keyboard.keymap"));
    EXPECT_EQ(root->workspace()->frontmostApp(), objectAtPath("workspace.frontmostApp"));
}

TEST(GlobalTree, OptionalWorkspaceChildrenFollowTheEdition) {
    const auto workspace = G()->workspace();
    const bool profiles = kEdition == TestEdition::Ostra || kEdition == TestEdition::Vireo;
    const bool dock = kEdition == TestEdition::Vireo;
    EXPECT_EQ(workspace->appProfileRepository() != nullptr, profiles);
    EXPECT_EQ(workspace->dockMac() != nullptr, dock);
    const auto plist = workspace->plistValue();
    ASSERT_TRUE(plist);
    EXPECT_EQ(plist->find("appProfileRepository") != nullptr, profiles);
    EXPECT_EQ(plist->find("dockMac") != nullptr, dock);
    if (dock) {
        EXPECT_EQ(workspace->dockMac()->launchAppRequest(), objectAtPath("workspace.dockMac.launchAppRequest"));
    }
}

TEST(GlobalTree, BuildingLogsOnlyMissingResources) {
    const auto& lines = treeBuildErrors();
    auto count = [&](std::string_view ending) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(ending); });
    };
    const int missing = kHasResources ? 0 : 1;
    EXPECT_EQ(count("Missing default pressure curves"), missing);
    EXPECT_EQ(count("Cannot find default keymap list keymap.default.plist"), missing);
    // Nothing else: no assertion, no unreadable file; without resources, the magic-gesture titles
    // are missing from the (absent) English table as well.
    if (kHasResources) {
        EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
        EXPECT_EQ(count("missing from English strings, cannot recover"), 0);
    }
}

struct ScreenSpec {
    double minX, width;
    int64_t vendor;
};

void setScreens(std::initializer_list<ScreenSpec> screens) {
    Plist::Array list;
    int64_t id = 1;
    for (const auto& s : screens) {
        list.emplace_back(Plist::Dictionary{
            {"displayID", Plist::Value(id++)},
            {"frame", Plist::Value(QVStringWithFormat("{{%g, 0}, {%g, 900}}", s.minX, s.width))},
            {"vendor", Plist::Value(s.vendor)}});
    }
    G()->screen()->allScreens()->setPlistValue(Plist::Value(std::move(list)));
}

TEST(XRScreenSystem, SelectedScreen) {
    const auto screen = G()->screen();
    setScreens({{0, 100, 0}, {100, 100, 0}});
    struct Case {
        int64_t index;
        std::optional<int64_t> displayID;
    } cases[] = {{XRNotFound, std::nullopt}, {0, 1}, {1, 2}, {2, std::nullopt}, {-1, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        screen->selectedScreenIndex()->setValue(c.index);
        const auto selected = screen->selectedScreen();
        EXPECT_EQ(selected ? std::optional<int64_t>(selected->displayID()->value()) : std::nullopt, c.displayID);
    }
    screen->selectedScreenIndex()->resetToDefault();
    screen->allScreens()->resetToDefault();
    EXPECT_EQ(screen->selectedScreen(), nullptr);
}

TEST(XRScreenSystem, NexelScreenArrangement) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::initializer_list<ScreenSpec> screens;
        XRNexelScreenArrangement arrangement;
    } cases[] = {
        {"other screen to the right", {{0, 1000, -1}, {1000, 1440, 0}}, XRNexelScreenArrangementLeft},
        {"other screen to the left", {{0, 1000, -1}, {-1440, 1440, 0}}, XRNexelScreenArrangementRight},
        {"screens on both sides", {{-1440, 1440, 1}, {0, 1000, -1}, {1000, 800, 0}}, XRNexelScreenArrangementCustom},
        {"stacked above, overlapping", {{0, 1000, -1}, {200, 500, 0}}, XRNexelScreenArrangementCustom},
        {"only the device screen", {{0, 1000, -1}}, XRNexelScreenArrangementLeft},
        {"first device screen counts", {{5000, 10, 0}, {0, 1000, -1}, {-3000, 100, -1}}, XRNexelScreenArrangementLeft},
    };
    const auto screen = G()->screen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setScreens(c.screens);
        EXPECT_EQ(screen->nexelScreenArrangement(), c.arrangement);
    }
    // A NaN coordinate (set natively: the string form cannot carry it) clears nothing.
    setScreens({{0, 1000, -1}, {0, 100, 0}});
    std::dynamic_pointer_cast<XRRuntimeScreen>(screen->allScreens()->value()->at(1))->frame()->setValue(
        Platform::makeRect(nan, 0, nan, 900));
    EXPECT_EQ(screen->nexelScreenArrangement(), XRNexelScreenArrangementLeft);

    setScreens({{0, 1000, 0}, {1000, 1000, 1}});
    EXPECT_EQ(screen->nexelScreen(), nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(screen->nexelScreenArrangement(), XRNexelScreenArrangementNone);
    const std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (size_t at = out.find("No Nexel Screen. Can't determine Arrangement"); at != std::string::npos;
         at = out.find("No Nexel Screen. Can't determine Arrangement", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u);
    screen->allScreens()->resetToDefault();
}

TEST(XRPressureSystem, ActiveCurve) {
    const auto pressure = G()->drawing()->pressure();
    const auto curves = pressure->pressureCurveRepository()->value();
    const size_t count = curves ? curves->size() : 0;
    EXPECT_EQ(count, kHasResources ? 4u : 0u);

    pressure->activePressureCurveIndex()->setValue(XRNotFound);
    EXPECT_EQ(pressure->activePressureCurve(), pressure->customPressureCurve());
    for (int64_t index : {int64_t(0), int64_t(2), int64_t(99), int64_t(-1)}) {
        SCOPED_TRACE(index);
        pressure->activePressureCurveIndex()->setValue(index);
        const auto active = pressure->activePressureCurve();
        if (!count) {
            EXPECT_EQ(active, nullptr);
            continue;
        }
        const size_t expected = index >= 0 && size_t(index) < count ? size_t(index) : 0;
        EXPECT_EQ(active, (*curves)[expected]);
    }
    pressure->setActivePressureCurve(pressure->customPressureCurve());
    EXPECT_EQ(pressure->activePressureCurveIndex()->value(), XRNotFound);
    if (count > 2) {
        pressure->setActivePressureCurve(std::dynamic_pointer_cast<XRRuntimePressureCurve>((*curves)[2]->copy()));
        EXPECT_EQ(pressure->activePressureCurveIndex()->value(), 2);
    }
    pressure->activePressureCurveIndex()->resetToDefault();
}

TEST(XRDrawingSystem, SurfacePreviewColorStack) {
    const auto drawing = G()->drawing();
    const bool enabledByDefault = kEdition != TestEdition::Nexel;
    EXPECT_EQ(drawing->activeSurfacePreviewColor(), enabledByDefault ? drawing->strokePreviewColor() : nullptr);
    drawing->strokePreviewEnabled()->setValue(true);

    auto surface = QVColorProperty::initWithIdentifierTruthStorageDefaultValue("surface", QVRuntimePropertyTruthPrivate,
                                                                              QVRuntimePropertyStorageTransient,
                                                                              std::string("123456"));
    drawing->pushSurfacePreviewColor(surface);
    drawing->pushSurfacePreviewColor(nullptr);
    EXPECT_EQ(drawing->activeSurfacePreviewColor(), nullptr);
    drawing->popSurfacePreview();
    EXPECT_EQ(drawing->activeSurfacePreviewColor(), surface);
    drawing->popSurfacePreview();
    EXPECT_EQ(drawing->activeSurfacePreviewColor(), drawing->strokePreviewColor());
    drawing->strokePreviewLength()->setValue(0.0);
    EXPECT_EQ(drawing->activeSurfacePreviewColor(), nullptr);

    ErrorLines errors;
    drawing->popSurfacePreview();
    EXPECT_EQ(errors.count("push/pop not balanced"), 1);
    EXPECT_TRUE(drawing->surfaceStrokePreviewColorStack().empty());
    drawing->resetToDefault();
}

TEST(ShippedResources, PressureCurves) {
    if (!kHasResources) GTEST_SKIP() << "this edition's bundle holds no resources";
    const auto repository = G()->drawing()->pressure()->pressureCurveRepository();
    EXPECT_TRUE(repository->isReadOnly());
    const auto curves = repository->value();
    ASSERT_TRUE(curves);
    const char* labels[] = {"Linear", "Soft", "Firm", "Extra Firm"};
    ASSERT_EQ(curves->size(), std::size(labels));
    for (size_t i = 0; i < curves->size(); ++i) {
        auto curve = std::dynamic_pointer_cast<XRRuntimePressureCurve>((*curves)[i]);
        ASSERT_TRUE(curve);
        EXPECT_EQ(curve->identifier(), std::to_string(i));
        EXPECT_EQ(curve->label()->value(), labels[i]);
        const auto points = curve->dataPoints()->value();
        ASSERT_TRUE(points && points->size() >= 2);
        EXPECT_EQ(points->front()->plistValue(), Plist::Value("{0, 0}"));
        EXPECT_EQ(points->back()->plistValue(), Plist::Value("{1, 1}"));
    }
    // The default elements (copies) keep the localized labels: the repository is at its default,
    // so it is written as placeholders only.
    EXPECT_TRUE(repository->isDefault());
    const auto defaults = repository->defaultPlistValue();
    ASSERT_TRUE(defaults && defaults->array() && defaults->array()->size() == std::size(labels));
    for (size_t i = 0; i < std::size(labels); ++i) {
        const Plist::Value* label = (*defaults->array())[i].find("label");
        ASSERT_TRUE(label);
        EXPECT_EQ(*label, Plist::Value(labels[i]));
    }
    const auto soft = std::dynamic_pointer_cast<XRRuntimePressureCurve>((*curves)[1])->dataPoints()->value();
    ASSERT_TRUE(soft && soft->size() == 3);
    EXPECT_EQ((*soft)[1]->plistValue(), Plist::Value("{0.25, 0.5}"));
    // Neither sync nor storage can change the built-in curves.
    const auto before = repository->plistValue();
    G()->drawing()->pressure()->updateObjectPlistValues(
        Plist::Value(Plist::Dictionary{{"pressureCurveRepository", Plist::Value(Plist::Array{})}}));
    EXPECT_EQ(repository->plistValue(), before);
}

TEST(ShippedResources, KeyMap) {
    const auto keymap = G()->keyboard()->keymap();
    if (!kHasResources) {
        EXPECT_EQ(keymap->normalMapping()->plistValue(), std::nullopt);
        EXPECT_EQ(XRKeyboard::keyCodeForDisplayString("a"), XRKeyboard::kNoKeyCode);
        return;
    }
    EXPECT_TRUE(keymap->isDefault());
    // The special keys' labels, the same in both mappings and for every layout.
    std::map<int, std::string> special = {
        {36, "\u21A9"}, {48, "\u21E5"}, {49, "\u22A1"}, {51, "\u232B"}, {53, "\u238B"}, {55, "\u2318"},
        {56, "\u21E7"}, {60, "\u21E7"}, {57, "\u21EA"}, {58, "\u2325"}, {61, "\u2325"}, {59, "\u2303"},
        {62, "\u2303"}, {63, "FN"},     {114, "?\u20DD"}, {115, "\u2196"}, {116, "\u21DE"}, {117, "\u2326"},
        {119, "\u2198"}, {121, "\u21DF"}, {123, "\u2190"}, {124, "\u2192"}, {125, "\u2193"}, {126, "\u2191"},
        {102, "\u82F1\u6570"}, {104, "\u304B\u306A"}};
    const int functionKeys[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113, 106, 64, 79, 80, 90};
    for (int n = 0; n < 20; ++n) {
        std::string circled;
        const char32_t c = U'\u2460' + char32_t(n);
        circled += char(0xE0 | (c >> 12));
        circled += char(0x80 | ((c >> 6) & 0x3F));
        circled += char(0x80 | (c & 0x3F));
        special[functionKeys[n]] = circled;
        EXPECT_EQ(XRRuntimeShortcut::displayStringForKeys({circled}), "F" + std::to_string(n + 1));
    }
    ASSERT_EQ(special.size(), 46u);
    for (const auto& [code, label] : special) {
        SCOPED_TRACE(code);
        EXPECT_EQ(keymap->normalKeyForKeyCode(uint64_t(code)), label);
        EXPECT_EQ(keymap->shiftKeyForKeyCode(uint64_t(code)), label);
    }
    const std::tuple<int, const char*, const char*> typed[] = {
        {0, "a", "A"}, {50, "`", "~"}, {18, "1", "!"}, {24, "=", "+"}, {42, "\\", "|"}, {83, "Pad 1", "Pad 1"}, {92, "Pad 9", "Pad 9"}};
    for (const auto& [code, normal, shifted] : typed) {
        SCOPED_TRACE(code);
        EXPECT_EQ(keymap->normalKeyForKeyCode(uint64_t(code)), normal);
        EXPECT_EQ(keymap->shiftKeyForKeyCode(uint64_t(code)), shifted);
    }
    EXPECT_EQ(keymap->normalKeyForKeyCode(54), std::nullopt);  // right command: no label
    EXPECT_EQ(XRKeyboard::keyCodeForDisplayString("A"), 0);
    EXPECT_EQ(XRKeyboard::keyCodeForDisplayString("\u21E7"), 56);
}

TEST(ShippedResources, DefaultAppProfileIsReadOncePerProcess) {
    if (kEdition != TestEdition::Ostra && kEdition != TestEdition::Vireo) GTEST_SKIP() << "no profiles in this edition";
    const std::string file = kEdition == TestEdition::Ostra ? "XRAppProfile.default.Ostra.plist" : "XRAppProfile.default.Vireo.plist";
    // A private copy of the bundle whose profile file goes away after the first profile.
    TempFolder folder;
    const auto bundle = folder.path() / "Edition.bundle";
    std::filesystem::copy(Platform::Bundle::main().bundlePath(), bundle, std::filesystem::copy_options::recursive);
    Platform::Bundle::setMainBundlePathForTesting(bundle);
    auto first = QVRuntimeSystem::initWithIdentifier<XRRuntimeAppProfile>("first");
    std::filesystem::remove(bundle / "Resources" / file);
    auto second = QVRuntimeSystem::initWithIdentifier<XRRuntimeAppProfile>("second");
    Platform::Bundle::setMainBundlePathForTesting({});

    EXPECT_EQ(second->plistValue(), first->plistValue());
    EXPECT_EQ(second->defaultPlistValue(), first->defaultPlistValue());
    const auto shortcuts = second->sidebarShortcuts()->value();
    ASSERT_TRUE(shortcuts);
    ASSERT_GE(shortcuts->size(), 3u);
    EXPECT_TRUE(XRRuntimeShortcut::isSeparatorShortcut(*std::dynamic_pointer_cast<XRRuntimeShortcut>((*shortcuts)[2])));
    EXPECT_EQ(second->twoFingerTapShortcut()->label()->value(), "Undo");
    EXPECT_EQ(second->twoFingerTapShortcut()->displayKeys(), "\u2318 Z");
    EXPECT_TRUE(second->isDefault());
}

}  // namespace

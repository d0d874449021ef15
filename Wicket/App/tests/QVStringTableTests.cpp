// Every key the product code and its interface files look up is in the English table that the
// program loads from its own bundle. The source tree is scanned when the test runs: a lookup
// added without its string fails here. Lookups whose key is not written at the call are listed
// below with the keys they can receive.
#include <CorvexFoundation/QVAppIdentity.h>
#include <L10n/QVL10n.h>
#include <L10n/QVLocalizedString.h>
#include <Platform/Base/Bundle.h>
#include <Platform/PropertyList/PlistValue.h>

#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---- Reading C++ sources ----

bool isIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// A source file with its comments blanked (`text`), and the same with the contents of its string
// and character literals blanked too (`code`, where names are searched). Line feeds and offsets
// are kept, so an offset gives the line and serves both.
struct LexedSource {
    std::string text;
    std::string code;
};

LexedSource lexed(std::string_view source) {
    LexedSource out{std::string(source), std::string(source)};
    std::string& text = out.text;
    const auto blank = [&](size_t from, size_t to, bool inText) {
        for (size_t k = from; k < to && k < text.size(); ++k) {
            if (text[k] == '\n') continue;
            out.code[k] = ' ';
            if (inText) text[k] = ' ';
        }
    };
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\'' && i > 0 && isIdentifierChar(text[i - 1])) {
            // A digit separator (1'000) unless the run before it is a literal's prefix (u8'x').
            size_t run = i;
            while (run > 0 && isIdentifierChar(text[run - 1])) --run;
            if (std::isdigit(static_cast<unsigned char>(text[run]))) {
                ++i;
                continue;
            }
        }
        if (c == '"' && i > 0 && text[i - 1] == 'R') {
            // A raw string's body may hold anything up to its delimiter.
            const size_t open = text.find('(', i);
            const std::string closing = open == std::string::npos ? "" : ")" + text.substr(i + 1, open - i - 1) + "\"";
            const size_t end = open == std::string::npos ? std::string::npos : text.find(closing, open);
            const size_t stop = end == std::string::npos ? text.size() : end + closing.size();
            blank(i + 1, stop - 1, false);
            i = stop;
        } else if (c == '"' || c == '\'') {
            size_t k = i + 1;
            for (; k < text.size() && text[k] != c && text[k] != '\n'; ++k)
                if (text[k] == '\\') ++k;
            blank(i + 1, k, false);
            i = k + 1;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            const size_t end = std::min(text.find('\n', i), text.size());
            blank(i, end, true);
            i = end;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const size_t end = text.find("*/", i + 2);
            const size_t stop = end == std::string::npos ? text.size() : end + 2;
            blank(i, stop, true);
            i = stop;
        } else {
            ++i;
        }
    }
    return out;
}

// The arguments of the call whose "(" is at `open`, split at top-level commas and trimmed, as
// `text` has them; none when the parentheses do not close. The structure is read from `code`,
// where no literal's content can hold a bracket or a comma.
std::optional<std::vector<std::string>> callArguments(const LexedSource& source, size_t open) {
    const std::string& code = source.code;
    std::vector<std::string> arguments;
    int depth = 0;
    size_t start = open + 1;
    for (size_t i = open; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
        if ((c == ',' && depth == 1) || depth == 0) {
            std::string argument = source.text.substr(start, i - start);
            const auto first = argument.find_first_not_of(" \t\n");
            const auto last = argument.find_last_not_of(" \t\n");
            argument = first == std::string::npos ? "" : argument.substr(first, last - first + 1);
            if (!argument.empty() || !arguments.empty() || c == ',') arguments.push_back(std::move(argument));
            start = i + 1;
            if (depth == 0) return arguments;
        }
    }
    return std::nullopt;
}

// Whether the name at `at` is declared or defined there rather than called: the token before it
// (past any "Class::" qualifiers) is a type, or a directive such as "define".
bool isDeclaration(std::string_view text, size_t at) {
    size_t i = at;
    for (;;) {
        while (i > 0 && std::isspace(static_cast<unsigned char>(text[i - 1]))) --i;
        if (i >= 2 && text[i - 1] == ':' && text[i - 2] == ':') {
            i -= 2;
            while (i > 0 && isIdentifierChar(text[i - 1])) --i;
            continue;
        }
        break;
    }
    if (i == 0) return false;
    const char before = text[i - 1];
    if (before == '&' || before == '*' || before == '>') {
        const std::string_view head = text.substr(0, i);
        return !head.ends_with("->") && !head.ends_with("&&");
    }
    if (!isIdentifierChar(before)) return false;
    size_t word = i;
    while (word > 0 && isIdentifierChar(text[word - 1])) --word;
    const std::string_view token = text.substr(word, i - word);
    return token != "return" && token != "case" && token != "else" && token != "co_return";
}

// The texts of a string-literal expression: one literal, adjacent literals (joined), or a choice
// "condition ? literal : literal"; none for anything else.
std::optional<std::vector<std::string>> literalKeys(const std::string& expression) {
    static const std::string literal = R"re("((?:[^"\\]|\\.)*)")re";
    static const std::regex single("^(?:" + literal + R"(\s*)+$)");
    static const std::regex choice(R"(^[^"?]*\?\s*)" + literal + R"(\s*:\s*)" + literal + "$");
    static const std::regex oneLiteral(literal);
    std::smatch match;
    if (std::regex_match(expression, match, choice)) return std::vector<std::string>{match[1], match[2]};
    if (!std::regex_match(expression, single)) return std::nullopt;
    std::string joined;
    for (auto it = std::sregex_iterator(expression.begin(), expression.end(), oneLiteral); it != std::sregex_iterator(); ++it)
        joined += (*it)[1];
    return std::vector<std::string>{joined};
}

std::string collapsedSpaces(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// A function or call that takes a localisation key, and which of its arguments it is. An empty
// file applies everywhere; otherwise only in that source file (a helper of that file's own).
struct LookupEntry {
    const char* name;
    size_t keyArgument;
    const char* file = "";
};

const LookupEntry kLookupEntries[] = {
    {"QVLocalizedString", 0},
    {"QVLocalizedStringHere", 0},
    {"QVLocalizedStringLookup", 0},
    {"QVAlertText::key", 0},
    {"setFullscreenItemTitle", 0},
    {"QVL10nSetL10n", 1},
    {"setProperty", 1},  // only with the "l10n" property name, see below
    {"addItem", 2, "Wicket/App/Shell/QVAppShell.cpp"},
    {"addSubmenu", 3, "Wicket/App/Shell/QVAppShell.cpp"},
    {"QVQRCodeLocalizedWithObject", 0},
    {"localized", 0, "libs/QRCode/ServerUI/QVQRCodeServerWindowController.cpp"},
};

struct LookupSite {
    std::string file;  // relative to the source tree
    int line = 0;
    std::string expression;  // the key argument, spaces collapsed
    std::optional<std::vector<std::string>> keys;  // when the key is written at the call
};

std::vector<LookupSite> lookupSites(const std::string& file, std::string_view source) {
    const LexedSource lexedSource = lexed(source);
    const std::string& code = lexedSource.code;
    std::vector<LookupSite> sites;
    for (const LookupEntry& entry : kLookupEntries) {
        if (*entry.file && file != entry.file) continue;
        const std::string_view name = entry.name;
        for (size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
            if (at > 0 && isIdentifierChar(code[at - 1])) continue;
            size_t open = at + name.size();
            if (open < code.size() && isIdentifierChar(code[open])) continue;
            while (open < code.size() && std::isspace(static_cast<unsigned char>(code[open]))) ++open;
            if (open >= code.size() || code[open] != '(' || isDeclaration(code, at)) continue;
            const auto arguments = callArguments(lexedSource, open);
            if (!arguments || arguments->size() <= entry.keyArgument) continue;
            if (name == "setProperty") {
                const std::string& property = (*arguments)[0];
                if (property != "QVL10nPropertyName" && property != "\"l10n\"") continue;
            }
            LookupSite site;
            site.file = file;
            site.line = 1 + static_cast<int>(std::count(code.begin(), code.begin() + static_cast<long>(at), '\n'));
            site.expression = collapsedSpaces((*arguments)[entry.keyArgument]);
            site.keys = literalKeys(site.expression);
            sites.push_back(std::move(site));
        }
    }
    return sites;
}

// The keys an interface file's objects are localised with when it is loaded: "l10n" on objects
// with a text of their own (containers that have none, menus, tab views, boxes and inner plain
// views, are never looked up), "l10nTab" on a tab's page and the comma-separated "l10nItems" of
// a pop-up. Numbers are not keys.
std::vector<std::string> interfaceFileKeys(const std::string& text) {
    std::map<std::string, std::string> extends;
    static const std::regex custom(R"(<customwidget>\s*<class>([^<]+)</class>\s*<extends>([^<]+)</extends>)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), custom); it != std::sregex_iterator(); ++it)
        extends[(*it)[1]] = (*it)[2];
    const auto qtClass = [&](std::string name) {
        for (int depth = 0; depth < 16 && extends.contains(name); ++depth) name = extends[name];
        return name;
    };
    static const std::regex token(
        R"re(<(/?)(widget|action)\b([^>]*?)(/?)>|<property\s+name="(l10n|l10nTab|l10nItems)"[^>]*>\s*<string>([^<]*)</string>)re");
    static const std::regex classAttribute(R"re(\bclass="([^"]*)")re");
    struct Element {
        std::string qtClass;
        bool root = false;
    };
    std::vector<Element> open;
    bool seenWidget = false;
    std::vector<std::string> keys;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), token); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (m[2].matched) {
            if (m[1] == "/") {
                if (!open.empty()) open.pop_back();
                continue;
            }
            Element element;
            std::smatch attribute;
            const std::string attributes = m[3];
            if (m[2] == "action") element.qtClass = "QAction";
            else if (std::regex_search(attributes, attribute, classAttribute)) element.qtClass = qtClass(attribute[1]);
            element.root = m[2] == "widget" && !seenWidget;
            seenWidget = seenWidget || m[2] == "widget";
            if (m[4] != "/") open.push_back(element);
            continue;
        }
        const std::string property = m[5], value = m[6];
        if (property == "l10nItems") {
            std::string item;
            for (size_t start = 0; start <= value.size();) {
                const size_t comma = std::min(value.find(',', start), value.size());
                item = collapsedSpaces(value.substr(start, comma - start));
                if (!item.empty()) keys.push_back(item);
                start = comma + 1;
            }
        } else if (property == "l10nTab") {
            keys.push_back(value);
        } else if (!open.empty()) {
            const Element& owner = open.back();
            static const std::set<std::string> textless = {"QMenu", "QTabWidget", "QGroupBox"};
            if (textless.contains(owner.qtClass) || (owner.qtClass == "QWidget" && !owner.root)) continue;
            keys.push_back(value);
        }
    }
    return keys;
}

// ---- The tree ----

// Folders that hold no product code: tests, fuzz targets, benchmarks, build trees.
bool isOutsideTheProduct(const fs::path& folder) {
    const std::string name = folder.filename().string();
    static const std::set<std::string> skipped = {"tests", "fuzz", "benchmarks", "build", "docs", "scripts", "cmake"};
    return name.starts_with('.') || skipped.contains(name) || fs::exists(folder / "CMakeCache.txt");
}

// Calls `visit` with each product source or interface file, its path relative to the tree.
void forEachProductFile(const fs::path& root, const std::function<void(const fs::path&, const std::string&)>& visit) {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory()) {
            if (isOutsideTheProduct(it->path())) it.disable_recursion_pending();
            continue;
        }
        const std::string extension = it->path().extension().string();
        if (extension == ".cpp" || extension == ".h" || extension == ".ui")
            visit(it->path(), fs::relative(it->path(), root).generic_string());
    }
}

// ---- Lookups whose key is not written at the call ----

// The keys a labelled entry of a property-list resource names under "label".
std::vector<std::string> plistLabels(const fs::path& file) {
    std::vector<std::string> labels;
    const auto value = Platform::Plist::readFile(file);
    if (!value) return labels;
    std::function<void(const Platform::Plist::Value&)> walk = [&](const Platform::Plist::Value& node) {
        if (const auto* dictionary = node.dictionary()) {
            for (const auto& [key, child] : *dictionary) {
                if (key == "label" && child.string()) labels.push_back(*child.string());
                walk(child);
            }
        } else if (const auto* array = node.array()) {
            for (const auto& child : *array) walk(child);
        }
    };
    walk(*value);
    return labels;
}

struct DynamicLookup {
    std::string file;
    std::string expression;
    std::vector<std::string> keys;  // empty: the keys come from the calls that feed it
};

std::vector<DynamicLookup> dynamicLookups(const fs::path& root) {
    const auto retina = [](const std::string& outcome) {
        return std::vector<std::string>{"mainMenu/help/uninstallRetina/success" + outcome,
                                        "mainMenu/help/uninstallRetina/failed" + outcome,
                                        "mainMenu/help/uninstallRetina/notInstalled" + outcome};
    };
    const auto version = [](const std::string& leaf) {
        return std::vector<std::string>{"serverVersionError/useOstra/" + leaf, "serverVersionError/useVireo/" + leaf};
    };
    return {
        // The lookup itself and the engine of interface-file keys: fed by the calls below and by
        // the interface files' "l10n" properties.
        {"libs/L10n/Foundation/QVLocalizedString.h", "(key)", {}},
        {"libs/L10n/Foundation/QVLocalizedString.cpp", "key", {}},
        {"libs/L10n/Foundation/macOS/L10n_macOS/QVL10nWidgets.cpp", "k", {}},
        {"libs/L10n/Foundation/macOS/L10n_macOS/QVL10nWidgets.cpp", "key", {}},
        {"libs/L10n/Foundation/macOS/L10n_macOS/QVL10nWidgets.cpp", "value", {}},
        {"libs/L10n/Foundation/macOS/L10n_macOS/QVL10nWidgets.cpp", "QVariant()", {}},
        // The shell's alerts (fed by QVAlertText::key), menu helpers (addItem, addSubmenu) and the
        // full-screen item (setFullscreenItemTitle).
        {"Wicket/App/Shell/QVAppShell.cpp", "text.text", {}},
        {"libs/QRCode/ServerUI/QVQRCodeServerWindowController.cpp", "key", {}},
        {"libs/QRCode/ServerUI/QVQRCodeText.h", "key", {}},
        {"Wicket/App/Shell/QVAppShell.cpp", "key", {}},
        {"Wicket/App/Shell/QVAppShell.cpp", "QString::fromLatin1(key)", {}},
        {"Wicket/App/Shell/QVAppShell.cpp", "QString::fromStdString(key)", {}},
        // Keys made at the call.
        {"Wicket/Wicket/QVAppDelegate+Nexel.cpp", "\"mainMenu/help/uninstallRetina/\" + result + \"Title\"", retina("Title")},
        {"Wicket/Wicket/QVAppDelegate+Nexel.cpp", "\"mainMenu/help/uninstallRetina/\" + result + \"InfoText\"",
         retina("InfoText")},
        {"Wicket/Wicket/QVAppDelegate.cpp", "\"serverVersionError/\" + edition + \"/title\"", version("title")},
        {"Wicket/Wicket/QVAppDelegate.cpp", "\"serverVersionError/\" + edition + \"/message\"", version("message")},
        {"Wicket/Wicket/QVAppDelegate.cpp", "\"serverVersionError/\" + edition + \"/download\"", version("download")},
        // Keys handed over by the panes' subclasses.
        {"libs/ServerBoardingUI_v2/NexelPanes/JXRetinaViewControllers.cpp", "errorTitleKey_",
         {"serverBoardingNexel/enableRetina/errorTitle", "serverBoardingNexel/disableRetina/errorTitle"}},
        {"libs/ServerBoardingUI_v2/QuillonPanes/QVPermissionsViewController.cpp", "texts.title",
         {"serverBoardingAccessibility/titleSuccess", "serverBoardingScreenPermission/success/leftTitle"}},
        {"libs/ServerBoardingUI_v2/QuillonPanes/QVPermissionsViewController.cpp", "texts.subtitle",
         {"serverBoardingAccessibility/successSubtitle", "serverBoardingScreenPermission/success/rightTitle"}},
        {"libs/ServerBoardingUI_v2/QuillonPanes/QVPermissionsViewController.cpp", "texts.detail",
         {"serverBoardingAccessibility/successDetails", "serverBoardingScreenPermission/success/rightSubtitle"}},
        // The pressure curves' labels, from the curves the program ships.
        {"libs/RuntimeSystem_v2/Global/Entity/XRRuntimePressureCurve.cpp", "*labelEntry->string()",
         plistLabels(root / "resources" / "XRPressureCurve.default.plist")},
    };
}

// ---- The scanner itself ----

struct ScanCase {
    const char* source;
    std::vector<std::string> expressions;              // key arguments found, in order
    std::vector<std::optional<std::vector<std::string>>> keys;
};

class LookupScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(LookupScanTest, FindsTheKeyArgumentOfEachCall) {
    const ScanCase& c = GetParam();
    const auto sites = lookupSites("Sample.cpp", c.source);
    std::vector<std::string> expressions;
    std::vector<std::optional<std::vector<std::string>>> keys;
    for (const auto& site : sites) {
        expressions.push_back(site.expression);
        keys.push_back(site.keys);
    }
    EXPECT_EQ(expressions, c.expressions);
    EXPECT_EQ(keys, c.keys);
}

using Keys = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Sources, LookupScanTest,
    ::testing::Values(
        ScanCase{"label->setText(QVLocalizedString(\"about/title\"));", {"\"about/title\""}, {Keys{"about/title"}}},
        ScanCase{"x = QVLocalizedString(\n  \"a/\"\n  \"b\", \"comment, with (parens)\");", {"\"a/\" \"b\""}, {Keys{"a/b"}}},
        ScanCase{"t = QVLocalizedString(office ? \"o/title\" : \"title\");",
                 {"office ? \"o/title\" : \"title\""},
                 {Keys{"o/title", "title"}}},
        ScanCase{"m = QVAlertText::key(\"serverAllowAlert/titleFormat\", {name});",
                 {"\"serverAllowAlert/titleFormat\""},
                 {Keys{"serverAllowAlert/titleFormat"}}},
        ScanCase{"m = QVAlertText::key(\"a/\" + edition + \"/title\");", {"\"a/\" + edition + \"/title\""}, {std::nullopt}},
        ScanCase{"return QVLocalizedString(texts.title);", {"texts.title"}, {std::nullopt}},
        ScanCase{"QVL10nSetL10n(item, QString::fromStdString(key));", {"QString::fromStdString(key)"}, {std::nullopt}},
        ScanCase{"item->setProperty(QVL10nPropertyName, QString(\"k\")); w->setProperty(\"other\", 1);",
                 {"QString(\"k\")"},
                 {std::nullopt}},
        // Declarations, definitions, comments, strings and longer names are not calls.
        ScanCase{"std::string QVLocalizedString(std::string_view key);\n"
                 "void QVAppShell::setFullscreenItemTitle(const std::string& key) {}\n"
                 "std::optional<std::string> QVLocalizedStringLookup(std::string_view key, bool* used);\n"
                 "#define QVLocalizedStringHere(key, comment) X\n"
                 "// QVLocalizedString(\"commented/out\")\n"
                 "/* QVLocalizedString(\"blocked/out\") */\n"
                 "log(\"QVLocalizedString(\\\"in/text\\\")\");\n"
                 "QVLocalizedStringLookupInTables(tables, \"x\");\n"
                 "constexpr int64_t kMax = 104'857'600; char quote = '\"'; QVLocalizedString(\"after/quotes\");",
                 {"\"after/quotes\""},
                 {Keys{"after/quotes"}}}));

TEST(StringTableScanTest, InterfaceFilesGiveTheKeysTheirObjectsAreLookedUpWith) {
    const std::string ui = R"(<ui version="4.0">
 <widget class="QWidget" name="_window">
  <property name="l10n" stdset="0"><string>pane/window</string></property>
  <widget class="QWidget" name="_inner">
   <property name="l10n" stdset="0"><string>pane/innerView</string></property>
   <widget class="QVRoundButton" name="_next">
    <property name="l10n" stdset="0"><string>pane/next</string></property>
   </widget>
  </widget>
  <widget class="QTabWidget" name="_tabs">
   <property name="l10n" stdset="0"><string>pane/tabView</string></property>
   <widget class="QWidget" name="_page">
    <property name="l10nTab" stdset="0"><string>pane/firstTab</string></property>
    <widget class="QLabel" name="_title"><property name="l10n" stdset="0"><string>pane/title</string></property></widget>
    <widget class="QTabWidget" name="_numbered"><property name="l10n" stdset="0"><number>3</number></property></widget>
   </widget>
  </widget>
  <widget class="QComboBox" name="_popUp">
   <property name="l10nItems" stdset="0"><string>pane/choose, ,pane/friend</string></property>
  </widget>
  <widget class="QVBoxView" name="_box"><property name="l10n" stdset="0"><string>pane/box</string></property></widget>
  <property name="text"><string>Not a key</string></property>
 </widget>
 <widget class="QMenu" name="_menu">
  <property name="l10n" stdset="0"><string>pane/menu</string></property>
  <addaction name="_item"/>
 </widget>
 <action name="_item"><property name="l10n" stdset="0"><string>pane/item</string></property></action>
 <customwidgets>
  <customwidget><class>QVRoundButton</class><extends>QVBaseButton</extends></customwidget>
  <customwidget><class>QVBaseButton</class><extends>QAbstractButton</extends></customwidget>
  <customwidget><class>QVBoxView</class><extends>QGroupBox</extends></customwidget>
 </customwidgets>
</ui>)";
    EXPECT_EQ(interfaceFileKeys(ui),
              (Keys{"pane/window", "pane/next", "pane/firstTab", "pane/title", "pane/choose", "pane/friend", "pane/item"}));
}

// ---- The program's table ----

TEST(StringTableTest, TheProgramsEnglishTableHoldsEveryKeyTheProductLooksUp) {
    // The main bundle here is the program's own, built as it ships.
    const Platform::Bundle& bundle = Platform::Bundle::main();
    ASSERT_EQ(bundle.bundlePath().filename(), "Nexel View.bundle");
    const fs::path root = QV_SOURCE_TREE;
    const auto programInfo = Platform::Plist::readFile(root / "Wicket/App/resources/Info.plist");
    ASSERT_TRUE(programInfo && programInfo->dictionary());
    const auto identifier = programInfo->dictionary()->find("CFBundleIdentifier");
    ASSERT_NE(identifier, programInfo->dictionary()->end());
    ASSERT_EQ(bundle.bundleIdentifier(), *identifier->second.string());
    ASSERT_EQ(QVL10nActiveLanguage(), "en");
    ASSERT_TRUE(NexelView());
    const auto table = QVL10nStringsForLanguage("en");
    ASSERT_TRUE(table) << "the program's English table does not parse";

    // Each key with the places that look it up.
    std::map<std::string, std::set<std::string>> keys;
    std::vector<std::string> unlisted;
    const std::vector<DynamicLookup> dynamic = dynamicLookups(root);
    std::vector<bool> dynamicUsed(dynamic.size(), false);
    size_t sites = 0, interfaceFiles = 0;
    forEachProductFile(root, [&](const fs::path& path, const std::string& relative) {
        const std::string text = readFile(path);
        if (path.extension() == ".ui") {
            for (const std::string& key : interfaceFileKeys(text)) keys[key].insert(relative);
            ++interfaceFiles;
            return;
        }
        for (const LookupSite& site : lookupSites(relative, text)) {
            ++sites;
            const std::string where = site.file + ":" + std::to_string(site.line);
            if (site.keys) {
                for (const std::string& key : *site.keys) keys[key].insert(where);
                continue;
            }
            bool listed = false;
            for (size_t i = 0; i < dynamic.size(); ++i) {
                if (dynamic[i].file != site.file || dynamic[i].expression != site.expression) continue;
                listed = dynamicUsed[i] = true;
                for (const std::string& key : dynamic[i].keys) keys[key].insert(where);
            }
            if (!listed) unlisted.push_back(where + ": " + site.expression);
        }
    });

    EXPECT_GT(sites, 50u);
    EXPECT_GT(interfaceFiles, 10u);
    EXPECT_TRUE(keys.contains("about/title"));
    EXPECT_TRUE(keys.contains("nexelPrefs/launchOnPlug"));
    EXPECT_TRUE(keys.contains("pressureCurve/linearTitle"));
    EXPECT_TRUE(unlisted.empty()) << "Lookups whose key is not written at the call; list the keys they can receive:\n"
                                  << ::testing::PrintToString(unlisted);
    for (size_t i = 0; i < dynamic.size(); ++i)
        EXPECT_TRUE(dynamicUsed[i]) << "no longer in the sources: " << dynamic[i].file << ": " << dynamic[i].expression;

    std::string missing;
    for (const auto& [key, places] : keys) {
        const auto text = QVLocalizedStringLookup(key);
        if (text && !text->empty()) continue;
        missing += "\"" + QVL10nEscapeForStrings(key) + "\" = \"\";  // " + *places.begin();
        if (places.size() > 1) missing += " and " + std::to_string(places.size() - 1) + " more";
        missing += "\n";
    }
    EXPECT_TRUE(missing.empty()) << "Missing from the program's English table:\n" << missing;
}

}  // namespace

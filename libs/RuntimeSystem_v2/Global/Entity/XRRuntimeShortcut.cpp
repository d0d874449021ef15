#include "XRRuntimeShortcut.h"

#include "../XRAssertChildren.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>

const char XRRuntimeShortcutSeparatorLabel[] = "com.nexelview.separator";

namespace {

namespace Plist = Platform::Plist;

// Keys shown under another name: the shift glyph as the upward arrow in text presentation, and
// the circled numbers by which the key map writes the function keys.
const std::map<std::string, std::string, std::less<>>& displayMap() {
    static const auto& map = *[] {
        auto* m = new std::map<std::string, std::string, std::less<>>;
        (*m)["\u21E7"] = "\u2B06\uFE0E";
        for (int n = 1; n <= 20; ++n) {
            std::string circled;
            icu::UnicodeString(UChar32(0x2460 + n - 1)).toUTF8String(circled);
            (*m)[circled] = "F" + std::to_string(n);
        }
        return m;
    }();
    return map;
}

void appendDisplayForm(const std::string& key, std::string& out) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(key);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> sequences(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !sequences) {
        // Without the break data the whole key counts as one sequence.
        icu::UnicodeString(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
        return;
    }
    sequences->setText(text);
    for (int32_t start = sequences->first(), end = sequences->next(); end != icu::BreakIterator::DONE;
         start = end, end = sequences->next()) {
        icu::UnicodeString sequence(text, start, end - start);
        std::string utf8;
        sequence.toUTF8String(utf8);
        if (auto it = displayMap().find(utf8); it != displayMap().end()) out += it->second;
        else sequence.toUpper(icu::Locale::getRoot()).toUTF8String(out);
    }
}

}  // namespace

Plist::Value XRStringArrayPlist(const std::vector<std::string>& strings) {
    Plist::Array array;
    array.reserve(strings.size());
    for (const auto& s : strings) array.emplace_back(s);
    return Plist::Value(std::move(array));
}

std::shared_ptr<XRRuntimeShortcut> XRRuntimeShortcut::shortcutWithIdentifierDefaultLabelDefaultKeys(
    std::string identifier, const std::optional<std::string>& defaultLabel,
    const std::optional<std::vector<std::string>>& defaultKeys) {
    auto shortcut = initWithIdentifier<XRRuntimeShortcut>(std::move(identifier));
    if (defaultLabel) shortcut->label()->setDefaultPlistValue(Plist::Value(*defaultLabel));
    if (defaultKeys) shortcut->keys()->setDefaultPlistValue(XRStringArrayPlist(*defaultKeys));
    return shortcut;
}

std::shared_ptr<XRRuntimeShortcut> XRRuntimeShortcut::separatorShortcut() {
    return shortcutWithIdentifierDefaultLabelDefaultKeys("s", std::string(XRRuntimeShortcutSeparatorLabel), std::nullopt);
}

bool XRRuntimeShortcut::isSeparatorShortcut(const XRRuntimeShortcut& shortcut) {
    return shortcut.label()->value() == XRRuntimeShortcutSeparatorLabel;
}

std::optional<std::vector<std::string>> XRRuntimeShortcut::keyStrings() const {
    const auto list = keys()->plistValue();
    if (!list || !list->array()) return std::nullopt;
    std::vector<std::string> strings;
    for (const auto& key : *list->array())
        if (const std::string* s = key.string()) strings.push_back(*s);
    return strings;
}

std::string XRRuntimeShortcut::displayKeys() const {
    return displayStringForKeys(keyStrings().value_or(std::vector<std::string>{}));
}

std::string XRRuntimeShortcut::displayStringForKeys(const std::vector<std::string>& keys) {
    std::string out;
    for (size_t i = 0; i < keys.size(); ++i) {
        appendDisplayForm(keys[i], out);
        if (i + 1 < keys.size()) out += ' ';
    }
    return out;
}

void XRRuntimeShortcut::overrideObjectDefaultPlistValues(const QVPlistValue& dictionary) {
    if (dictionary && dictionary->dictionary()) {
        if (const Plist::Value* keysEntry = dictionary->find("keys"); keysEntry && keysEntry->string()) {
            Plist::Value adjusted = *dictionary;
            (*adjusted.dictionary())["keys"] = Plist::Value(Plist::Array{*keysEntry});
            QVRuntimeSystem::overrideObjectDefaultPlistValues(adjusted);
            return;
        }
    }
    QVRuntimeSystem::overrideObjectDefaultPlistValues(dictionary);
}

void XRRuntimeShortcut::childrenDidSetUp() {
    setAtomic(true);
    XRAssertChildrenNotNil(*this, label_, keys_);
}

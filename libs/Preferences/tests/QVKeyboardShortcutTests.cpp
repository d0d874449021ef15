// The shortcut's display string: modifier glyphs, then the key's character upper-cased as Unicode
// does it, whatever the process's locale.
#include <Preferences/QVKeyboardShortcut.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <RuntimeSystem_v2/XRKeyboardSystem.h>
#include <RuntimeSystem_v2/XRRuntimeKeymap.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

TEST(QVKeyboardShortcut, DisplayStringUpperCasesTheKeyAsUnicodeDoes) {
    const auto mapping = XRGlobal::globalSystem()->keyboard()->keymap()->normalMapping();
    const auto saved = mapping->plistValue();
    mapping->setPlistValue(Value(Dictionary{{"0", Value("a")},
                                            {"1", Value("\u00e9")},
                                            {"2", Value("\u00df")},
                                            {"3", Value("\u03c9")},
                                            {"4", Value("1")}}));
    const struct {
        uint16_t keyCode;
        uint32_t flags;
        std::optional<std::string> shown;
    } cases[] = {
        {0, 0x100000, "\u2318A"},
        {1, 0x100000 | 0x20000, "\u2318\u21E7\u00c9"},  // é → É
        {2, 0, "SS"},                                      // ß → SS
        {3, 0x80000, "\u2325\u03a9"},                    // ω → Ω
        {4, 0, "1"},
        {5, 0x100000, std::nullopt},                       // unmapped
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVKeyboardShortcut(c.keyCode, c.flags).localizedDisplayString(), c.shown) << c.keyCode;
    mapping->setPlistValue(saved);
}

}  // namespace

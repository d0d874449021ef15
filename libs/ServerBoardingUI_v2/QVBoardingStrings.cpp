#include "QVBoardingStrings.h"

#include "QVBoardingEdition.h"
#include "bundle/QVBoardingBundle.h"

#include <L10n/QVL10n.h>
#include <L10n/QVLocalizedString.h>
#include <Platform/Device/JXConstants.h>

#include <optional>

namespace {

const Platform::Plist::Dictionary& boardingTable() {
    // Read once: the bundle's files do not change while the program runs.
    static const Platform::Plist::Dictionary* table = [] {
        std::optional<Platform::Plist::Dictionary> loaded;
        if (const auto path = QVBoardingBundle().pathForResource("Localizable", "strings"))
            loaded = QVL10nLoadStringsAtURL(*path);
        return new Platform::Plist::Dictionary(loaded.value_or(Platform::Plist::Dictionary{}));
    }();
    return *table;
}

}  // namespace

std::string QVBoardingLocalizedString(std::string_view key) {
    if (auto text = QVLocalizedStringLookup(key)) return *std::move(text);
    const QVBoardingEdition edition = QVBoardingEdition::current();
    QVL10nLookupTables tables;
    tables.table = &boardingTable();
    tables.english = &boardingTable();
    tables.variantFormat = edition.quillonVireo ? "%@.vireo" : edition.nexelView ? "%@.nexel" : "";
    if (auto text = QVLocalizedStringLookupInTables(tables, key)) return *std::move(text);
    return QVLocalizedString(key);
}

std::string QVNexelBoardingErrorText(const QVError& error) {
    if (error.domain == JXDeviceErrorDomain && error.code == JXDeviceErrorDoesNotFit)
        return QVBoardingLocalizedString("serverBoardingNexelError/doesNotFit");
    return error.description;
}

#include "QVQRCodeTerminalPrinter.h"

#include "QVQRCodeText.h"

#include <utility>

QVQRCodeTerminalPrinter::QVQRCodeTerminalPrinter(PrintLine printLine, bool ansiColours, QVQRCodeImageRep::Sources sources)
    : printLine_(std::move(printLine)), ansiColours_(ansiColours), sources_(std::move(sources)) {}

bool QVQRCodeTerminalPrinter::printWhenAvailable() {
    if (printedCode_) return true;
    QVQRCodeImageRep rep(sources_);
    rep.reload();
    const auto& payload = rep.payloadString();
    const auto symbol = payload ? QVQRCodeEncode(*payload) : std::nullopt;
    if (!payload || !symbol) {
        const bool noSecret = rep.unavailableReason() == QVQRCodeUnavailable::NoPairingSecret;
        printReason(QVLocalizedString(noSecret ? "pairingCode/terminal/noSecret" : "pairingCode/terminal/noAddress"));
        return false;
    }
    printedCode_ = true;
    printLine_("");
    printLine_(QVLocalizedString("pairingCode/terminal/heading"));
    for (const std::string& line : QVQRCodeTerminalLines(*symbol, kQuietZone, ansiColours_)) printLine_(line);
    printLine_(QVLocalizedString("pairingCode/terminal/codeLabel") + " " + *payload);
    const auto main = rep.mainInteface();
    printLine_(QVQRCodeLocalizedWithObject("pairingCode/terminal/instructions", main ? main->second : std::string("-")));
    printLine_("");
    return true;
}

void QVQRCodeTerminalPrinter::printReason(const std::string& text) {
    if (printedCode_ || text == lastReason_) return;
    lastReason_ = text;
    printLine_(text);
}

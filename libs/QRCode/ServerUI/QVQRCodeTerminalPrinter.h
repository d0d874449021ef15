#pragma once
// The manual-pairing code on standard output, for a program run without a display: the QR code
// drawn in the terminal, the code as text, and one line on how a tablet pairs; until a code can
// be made, why not. Each reason is printed once while it holds; the code is printed once. The
// lines carry the pairing secret: they go to the given printer (standard output), never to the
// log. Main thread (any single thread).
#include <QRCode/QVQRCodeImageRep.h>

#include <functional>
#include <string>

class QVQRCodeTerminalPrinter {
public:
    using PrintLine = std::function<void(const std::string& line)>;
    static constexpr int kQuietZone = 4;

    QVQRCodeTerminalPrinter(PrintLine printLine, bool ansiColours,
                            QVQRCodeImageRep::Sources sources = QVQRCodeImageRep::Sources::system());

    // Prints the code when one can be made and was not printed yet; otherwise prints why not
    // (unless that reason was the last printed). True once the code is printed.
    bool printWhenAvailable();
    // Prints a reason the caller knows (the network held off or off), unless it was the last
    // printed; nothing once the code is printed.
    void printReason(const std::string& text);
    bool printedCode() const { return printedCode_; }

private:
    PrintLine printLine_;
    bool ansiColours_;
    QVQRCodeImageRep::Sources sources_;
    std::string lastReason_;
    bool printedCode_ = false;
};

#pragma once
// Facts about this machine vended to the tablet (QVServerStateProtocol: "model"; "name" is never
// set), and the machine's analytics at every connect: its model, what other software is
// installed, and its screens. Presence tests look at a replaceable table of paths; each answer is
// decided once (until the table is replaced). Made on the main thread at boot; trackAnalytics
// runs where the state service delivers its connect. Nothing here goes to the network.
#include <StateSystem/QVVendableState.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QVServerState : public QVVendableState {
public:
    // Paths whose existence answers each question (any one exists: yes).
    struct PresencePaths {
        std::vector<std::string> wacomDriver;
        std::vector<std::string> dadiApplication;   // the other screen-extension app (no Linux form)
        std::vector<std::string> dadiPreferences;   // its preferences file, left after removal
    };
    static PresencePaths defaultPresencePaths();
    // Replaces the table and forgets the answers; nullopt restores the default table.
    static void setPresencePathsForTesting(std::optional<PresencePaths> paths);

    QVServerState();

    // The hardware model ("hw.model"), read on first use and kept; none while the system gives none.
    std::optional<std::string> model();
    std::optional<std::string> name() const { return std::nullopt; }

    void trackAnalytics() override;

    // "en_US" style: the process's locale from LC_ALL, LC_MESSAGES or LANG ("en_US_POSIX" for C).
    static std::string currentLocaleIdentifier();

private:
    static bool wacomDriverInstalled();
    static bool metalSupported();
    // 1 installed, -1 only its preferences remain, 0 neither.
    static int dadiAppState();

    std::mutex modelLock_;
    std::optional<std::string> model_;
};

#pragma once
// The user interface played by the tests: records every call as a line, answers modal alerts
// from a script, and keeps non-modal alerts open until the test presses a button or closes them.
#include <Wicket/QVAppUI.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class RecordingAppUI final : public QVAppUI {
public:
    struct Alert final : QVAppAlert {
        QVAlertSpec spec;
        std::function<void(long)> completion;
        bool open = true;
        // Completes once, as a real alert does.
        void finish(long index) {
            if (!open) return;
            open = false;
            if (auto done = std::exchange(completion, nullptr)) done(index);
        }
        void press(long index) { finish(index); }
        void close() override { finish(QVAlertNotFound); }
    };

    uint64_t modifiers = 0;
    bool active = true;
    std::deque<long> modalAnswers;  // answers of the next modal alerts (default: the first button)
    std::vector<std::string> calls;
    std::vector<QVAlertSpec> modalAlerts;
    std::vector<std::shared_ptr<Alert>> alerts;

    uint64_t modifierFlags() const override { return modifiers; }
    long runModalAlert(const QVAlertSpec& alert) override {
        calls.push_back("modal " + alert.message.text);
        modalAlerts.push_back(alert);
        if (modalAnswers.empty()) return QVAlertFirstButtonReturn;
        const long answer = modalAnswers.front();
        modalAnswers.pop_front();
        return answer;
    }
    std::shared_ptr<QVAppAlert> runAlertOverWicket(const QVAlertSpec& spec, std::function<void(long)> completion) override {
        calls.push_back("alert " + spec.message.text);
        auto alert = std::make_shared<Alert>();
        alert->spec = spec;
        alert->completion = std::move(completion);
        alerts.push_back(alert);
        return alert;
    }
    bool isActive() const override { return active; }
    void activateIgnoringOtherApps() override { calls.push_back("activate"); }
    void terminate() override { calls.push_back("terminate"); }
    void beep() override { calls.push_back("beep"); }
    void makeMainWindowInvisible() override { calls.push_back("mainWindowInvisible"); }
    void setStartRecordingItemEnabled(bool enabled) override {
        calls.push_back(std::string("startRecordingItem ") + (enabled ? "on" : "off"));
    }
    void setStopRecordingItemEnabled(bool enabled) override {
        calls.push_back(std::string("stopRecordingItem ") + (enabled ? "on" : "off"));
    }
    std::string mainMenuDescription() const override { return "<main menu>"; }
    std::string sizeMainMenuItemDescription() const override { return "<size item>"; }
    void removeSizeMainMenuItem() override { calls.push_back("removeSizeMainMenuItem"); }
    void setFullscreenItemTitle(const std::string& key) override { calls.push_back("fullscreenTitle " + key); }
    static std::string name(QVAppWindow window) {
        switch (window) {
        case QVAppWindow::Preferences: return "Preferences";
        case QVAppWindow::About: return "About";
        case QVAppWindow::Feedback: return "Feedback";
        case QVAppWindow::ManualConnection: return "ManualConnection";
        }
        return "?";
    }
    void appendL10nMenu() override { calls.push_back("appendL10nMenu"); }
    void setL10nMenuService(std::shared_ptr<QVL10nService> service) override {
        calls.push_back(std::string("l10nMenuService ") + (service ? "set" : "none"));
    }
    void appendNexelMenu() override { calls.push_back("appendNexelMenu"); }
    void appendNexelTestMenu() override { calls.push_back("appendNexelTestMenu"); }
    void showUninstallRetinaDriverItem() override { calls.push_back("showUninstallRetinaDriverItem"); }
    void showAppWindow(QVAppWindow window) override { calls.push_back("show " + name(window)); }
    bool reverses = false;  // whether this UI shows windows inside the reverse window
    bool reverseAppWindow(QVAppWindow window, QVScreenManager&) override {
        if (reverses) calls.push_back("reverse " + name(window));
        return reverses;
    }
    void closeAppWindow(QVAppWindow window) override { calls.push_back("close " + name(window)); }

    size_t count(const std::string& call) const {
        size_t n = 0;
        for (const auto& c : calls) n += c == call;
        return n;
    }
    long indexOf(const std::string& call) const {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i] == call) return long(i);
        return -1;
    }
};

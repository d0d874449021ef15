#pragma once
// Replays a sidebar button (type 42) as the key combination the user set for it
// ("serverButton%ldShortcut"), through the key-combination unit. Main thread only.
#include <Event/QVKeyUnit.h>
#include <Event/QVWicketEventRenderUnit.h>

#include <Preferences/QVPreferencesService.h>

#include <memory>

class QVSidebarButtonUnit : public QVWicketEventRenderUnit {
public:
    std::vector<uint8_t> compatibleEventTypes() const override { return {QVEventButton}; }
    void renderEvent(const QVEventStruct* event) override;
    const char* className() const override { return "QVSidebarButtonUnit"; }

    const std::shared_ptr<QVPreferencesService>& preferencesService() const { return preferencesService_; }
    void setPreferencesService(std::shared_ptr<QVPreferencesService> service) { preferencesService_ = std::move(service); }
    const std::shared_ptr<QVKeyComboUnit>& keyComboRenderUnit() const { return keyComboRenderUnit_; }
    void setKeyComboRenderUnit(std::shared_ptr<QVKeyComboUnit> unit) { keyComboRenderUnit_ = std::move(unit); }

private:
    std::shared_ptr<QVPreferencesService> preferencesService_;
    std::shared_ptr<QVKeyComboUnit> keyComboRenderUnit_;
    QVLogThrottle log_;
};

// Shows where pen events land (types 1 to 3) through the screen manager's debug event window.
// Starts disabled. Main thread only.
class QVScreenManager;

class QVCursorUnit : public QVWicketEventRenderUnit {
public:
    QVCursorUnit() { QVWicketEventRenderUnit::setDisabled(true); }
    std::vector<uint8_t> compatibleEventTypes() const override { return {1, 2, 3}; }
    void renderEvent(const QVEventStruct* event) override;
    const char* className() const override { return "QVCursorUnit"; }

    QVScreenManager* screenManager() const { return screenManager_; }
    // Stores the manager and shows its debug cursor while the unit is enabled.
    void setScreenManager(QVScreenManager* manager);
    void setDisabled(bool disabled) override;

private:
    QVScreenManager* screenManager_ = nullptr;
    QVLogThrottle log_;
};

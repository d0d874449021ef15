#include "QVLinuxBacklight.h"

#ifdef QV_HAVE_DDCUTIL
#include <ddcutil_c_api.h>
#include <ddcutil_status_codes.h>
#endif

#include <mutex>

#ifdef QV_HAVE_DDCUTIL
namespace {

constexpr DDCA_Vcp_Feature_Code kBrightness = 0x10;

// libddcutil's display list, detected once; calls are serialised (the library opens one bus at a
// time and refuses a display another thread holds).
class DdcutilDisplays final : public QVDDCDisplays {
public:
    ~DdcutilDisplays() override {
        if (list_) ddca_free_display_info_list(list_);
    }

    std::vector<std::vector<uint8_t>> edids() override {
        std::lock_guard lock(mutex_);
        detect();
        std::vector<std::vector<uint8_t>> out;
        for (int i = 0; list_ && i < list_->ct; ++i)
            out.emplace_back(list_->info[i].edid_bytes, list_->info[i].edid_bytes + sizeof list_->info[i].edid_bytes);
        return out;
    }

    std::optional<std::pair<uint16_t, uint16_t>> brightness(size_t index, std::string* reason) override {
        std::lock_guard lock(mutex_);
        std::optional<std::pair<uint16_t, uint16_t>> result;
        withDisplay(index, reason, [&](DDCA_Display_Handle handle) {
            DDCA_Non_Table_Vcp_Value value{};
            const DDCA_Status status = ddca_get_non_table_vcp_value(handle, kBrightness, &value);
            if (status != 0) return describe(status, reason);
            result = std::pair{uint16_t(value.sh << 8 | value.sl), uint16_t(value.mh << 8 | value.ml)};
            return true;
        });
        return result;
    }

    bool setBrightness(size_t index, uint16_t value, std::string* reason) override {
        std::lock_guard lock(mutex_);
        return withDisplay(index, reason, [&](DDCA_Display_Handle handle) {
            const DDCA_Status status = ddca_set_non_table_vcp_value(handle, kBrightness, uint8_t(value >> 8), uint8_t(value & 0xff));
            return status == 0 || describe(status, reason);
        });
    }

private:
    void detect() {
        if (detected_) return;
        detected_ = true;
        ddca_get_display_info_list2(false, &list_);
    }

    template <class F>
    bool withDisplay(size_t index, std::string* reason, F&& use) {
        detect();
        if (!list_ || index >= size_t(list_->ct)) {
            if (reason) *reason = "no such DDC/CI display";
            return false;
        }
        DDCA_Display_Handle handle = nullptr;
        if (const DDCA_Status status = ddca_open_display2(list_->info[index].dref, false, &handle); status != 0)
            return describe(status, reason);
        const bool ok = use(handle);
        ddca_close_display(handle);
        return ok;
    }

    static bool describe(DDCA_Status status, std::string* reason) {
        if (reason) *reason = std::string("DDC/CI: ") + (ddca_rc_name(status) ? ddca_rc_name(status) : "error");
        return false;
    }

    std::mutex mutex_;
    bool detected_ = false;
    DDCA_Display_Info_List* list_ = nullptr;
};

}  // namespace
#endif

std::shared_ptr<QVDDCDisplays> QVDDCDisplays::ddcutil() {
#ifdef QV_HAVE_DDCUTIL
    static std::mutex mutex;
    static std::weak_ptr<QVDDCDisplays> shared;
    std::lock_guard lock(mutex);
    auto displays = shared.lock();
    if (!displays) shared = displays = std::make_shared<DdcutilDisplays>();
    return displays;
#else
    return nullptr;
#endif
}

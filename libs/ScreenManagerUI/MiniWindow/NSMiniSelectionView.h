#pragma once
// The mini window's one control. Pointing at it (the controller's tracking) switches it to edit
// mode, which draws a marching-ants border and "Edit". A press followed by drags moves the
// panel; a release sends the edit action unless the press lasted at least 0.15 s and dragged
// the panel (a shorter press is a click even when the pointer moved). Owned by the panel's
// content view; main thread.
#include <Platform/Kit/View.h>

#include <functional>
#include <memory>

class QPainter;

class NSMiniSelectionView final : public Platform::Kit::View {
public:
    static constexpr double clickDurationLimit = 0.15;
    using Action = std::function<void(NSMiniSelectionView&)>;

    explicit NSMiniSelectionView(const Platform::Rect& frame);

    bool edit() const { return edit_; }
    void setEdit(bool edit);
    // The edit action goes to the edit target (held strongly); either missing: logged, nothing sent.
    const std::shared_ptr<void>& editTarget() const { return editTarget_; }
    void setEditTarget(std::shared_ptr<void> target) { editTarget_ = std::move(target); }
    void setEditAction(Action action) { editAction_ = std::move(action); }
    // The plain target-action pair of the control (clicks never send it).
    void setAction(Action action) { action_ = std::move(action); }
    void sendAction();

    bool isButtonDown() const { return buttonDown_; }
    bool isDragged() const { return dragged_; }

    bool acceptsFirstMouse() const override { return true; }
    void mouseDown(const Platform::Kit::MouseEvent& event) override;
    void mouseDragged(const Platform::Kit::MouseEvent& event) override;
    void mouseUp(const Platform::Kit::MouseEvent& event) override;

private:
    void draw(QPainter& painter) const;
    // The pointer in global points, the panel's origin then.
    Platform::Point screenLocation(const Platform::Kit::MouseEvent& event) const;
    void movePanel(const Platform::Kit::MouseEvent& event);
    void sendEditAction();

    bool buttonDown_ = false;
    Platform::Point mouseDownLocation_;
    Platform::Point windowDownOrigin_;
    double mouseDownTimestamp_ = 0;
    bool dragged_ = false;
    bool edit_ = false;
    std::shared_ptr<void> editTarget_;
    Action editAction_;
    Action action_;
};

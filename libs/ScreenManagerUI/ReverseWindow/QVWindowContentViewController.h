#pragma once
// What the reverse window shows: a view with a title. QVWindowContentViewController wraps one of
// the application's windows: it takes the window's contents as its view and owns the window,
// which it closes and frees, with the contents, exactly once when it goes. Main thread.
#include <Platform/Kit/View.h>
#include <Platform/Kit/Window.h>

#include <memory>
#include <string>

class QVViewController {
public:
    virtual ~QVViewController() = default;
    virtual std::shared_ptr<Platform::Kit::View> view() const = 0;
    virtual std::string title() const = 0;
};

class QVWindowContentViewController final : public QVViewController {
public:
    // A null window logs the assertion failure and gives a controller without a view.
    explicit QVWindowContentViewController(std::shared_ptr<Platform::Kit::Window> windowController);
    ~QVWindowContentViewController() override;

    const std::shared_ptr<Platform::Kit::Window>& windowController() const { return windowController_; }
    std::shared_ptr<Platform::Kit::View> view() const override { return view_; }
    std::string title() const override { return title_; }

private:
    std::shared_ptr<Platform::Kit::Window> windowController_;
    std::shared_ptr<Platform::Kit::View> view_;
    std::string title_;
};

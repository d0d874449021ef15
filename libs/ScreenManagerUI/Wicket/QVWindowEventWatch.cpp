#include "QVWindowEventWatch.h"

#include <Platform/Kit/OverlayWindow.h>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <algorithm>

struct QVWindowEventWatch::Filter final : QObject {
    QPointer<QWidget> widget;
    std::vector<QEvent::Type> types;
    Handler handler;

    bool eventFilter(QObject* object, QEvent* event) override {
        if (object == widget && std::find(types.begin(), types.end(), event->type()) != types.end() && handler)
            handler(event->type());
        return false;
    }
};

QVWindowEventWatch::QVWindowEventWatch(Platform::Kit::OverlayWindow& window, std::vector<QEvent::Type> types,
                                       Handler handler)
    : filter_(std::make_unique<Filter>()) {
    filter_->widget = window.widget();
    filter_->types = std::move(types);
    filter_->handler = std::move(handler);
    if (filter_->widget) filter_->widget->installEventFilter(filter_.get());
}

QVWindowEventWatch::~QVWindowEventWatch() {
    if (filter_->widget) filter_->widget->removeEventFilter(filter_.get());
}

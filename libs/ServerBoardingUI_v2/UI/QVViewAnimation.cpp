#include "QVViewAnimation.h"

#include <Platform/Base/RunLoop.h>
#include <Platform/Base/UserDefaults.h>
#include <Platform/Kit/Animation.h>

#include <QGraphicsOpacityEffect>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* alphaProperty = "qvAlpha";

double lerp(double from, double to, double progress) {
    return progress >= 1.0 ? to : from + (to - from) * progress;
}

class GroupAnimation final : public Platform::Kit::Animation {
public:
    GroupAnimation(std::shared_ptr<QVAnimationGroup> group, std::function<void()> completion)
        : Animation(group->duration(), BlockingMode::NonBlocking), group_(std::move(group)),
          completion_(std::move(completion)) {}
    void setCurrentProgress(double progress) override {
        Animation::setCurrentProgress(progress);
        group_->apply(progress);
        if (progress >= 1.0 && completion_) {
            auto completion = std::move(completion_);
            completion_ = nullptr;
            completion();
        }
    }

private:
    std::shared_ptr<QVAnimationGroup> group_;
    std::function<void()> completion_;
};

}  // namespace

void QVAnimationGroup::animateValue(std::function<double()> get, std::function<void(double)> set, double to) {
    const double from = get ? get() : to;
    steps_.push_back([set = std::move(set), from, to](double progress) { set(lerp(from, to, progress)); });
}

void QVAnimationGroup::animateAlpha(QWidget* widget, double to) {
    if (!widget) return;
    QPointer<QWidget> guarded(widget);
    const double from = QVWidgetAlpha(widget);
    steps_.push_back([guarded, from, to](double progress) {
        if (guarded) QVSetWidgetAlpha(guarded, lerp(from, to, progress));
    });
}

void QVAnimationGroup::animateFrame(QWidget* widget, const QRect& to) {
    if (!widget) return;
    QPointer<QWidget> guarded(widget);
    const QRect from = widget->geometry();
    steps_.push_back([guarded, from, to](double progress) {
        if (!guarded) return;
        auto at = [progress](int a, int b) { return static_cast<int>(std::lround(lerp(a, b, progress))); };
        guarded->setGeometry(at(from.x(), to.x()), at(from.y(), to.y()), at(from.width(), to.width()),
                             at(from.height(), to.height()));
    });
}

void QVAnimationGroup::animate(std::function<void(double)> step) {
    if (step) steps_.push_back(std::move(step));
}

void QVAnimationGroup::apply(double progress) const {
    for (const auto& step : steps_) step(progress);
}

void animateWithDurationDelayAnimationsCompletion(double duration, double delay,
                                                  std::function<void(QVAnimationGroup&)> animations,
                                                  std::function<void()> completion) {
    auto run = [duration, animations = std::move(animations), completion = std::move(completion)]() mutable {
        auto group = std::make_shared<QVAnimationGroup>(duration);
        if (animations) animations(*group);
        if (group->duration() <= 0) {
            group->apply(1.0);
            if (completion) Platform::RunLoop::main().post(std::move(completion));
            return;
        }
        std::make_shared<GroupAnimation>(group, std::move(completion))->startAnimation();
    };
    Platform::RunLoop::main().postAfter(Platform::secondsDuration(delay), std::move(run));
}

double QVWidgetAlpha(const QWidget* widget) {
    if (!widget) return 0;
    const QVariant value = widget->property(alphaProperty);
    return value.isValid() ? value.toDouble() : 1.0;
}

void QVSetWidgetAlpha(QWidget* widget, double alpha) {
    if (!widget) return;
    alpha = std::clamp(std::isnan(alpha) ? 1.0 : alpha, 0.0, 1.0);
    widget->setProperty(alphaProperty, alpha);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (alpha >= 1.0) {
        // An effect renders through an offscreen pixmap: drop it when the widget is opaque.
        if (effect) widget->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha);
}

double QVBoardingTime(double seconds) {
    return Platform::UserDefaults::standard().objectForKey("QVFastAnimations") ? seconds * 0.1 : seconds;
}

QColor QVQColor(const Platform::Kit::Color& color) {
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

QImage QVImageTintedWithColor(const QImage& image, const std::optional<Platform::Kit::Color>& color) {
    QImage copy = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!color || copy.isNull()) return copy;
    QPainter painter(&copy);
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(copy.rect(), QVQColor(*color));
    return copy;
}

QString QVQColorName(const Platform::Kit::Color& color) {
    return QVQColor(color).name(QColor::HexRgb);
}

void QVAnimateWidgetsAlpha(double duration, double delay, std::vector<QWidget*> widgets, double alpha,
                           std::function<void()> completion) {
    std::vector<QPointer<QWidget>> guarded(widgets.begin(), widgets.end());
    animateWithDurationDelayAnimationsCompletion(
        duration, delay,
        [guarded = std::move(guarded), alpha](QVAnimationGroup& group) {
            for (const auto& widget : guarded) group.animateAlpha(widget, alpha);
        },
        std::move(completion));
}

#pragma once
// The configuration protocol both rate-control algorithms share (QVKalmanFilterConfig,
// QVRegressionAnalysisConfig), a fixed configuration, and the USB configuration with its
// quickstart. Owned by one algorithm and used under its lock.
#include <RateControl/QVRateControlTypes.h>

#include <cstdint>

class QVRateControlConfig {
public:
    virtual ~QVRateControlConfig() = default;
    virtual double initialThroughput() const = 0;            // bytes per second
    virtual double additiveIncrease() const = 0;             // bytes per second
    virtual double multiplicativeDecrease() const = 0;       // factor
    virtual double significantThroughputChange() const = 0;  // units of 1,024 bytes per second
    virtual double significantRttChange() const = 0;         // milliseconds
    virtual bool shouldOverrideDecision(QVRateControlDecision decision) = 0;
    virtual QVRateControlDecision overriddenDecisionForDecision(QVRateControlDecision decision) = 0;
    // Optional callbacks; implementsX() says whether the configuration has them.
    virtual bool implementsMinThroughputReached() const { return false; }
    virtual void minThroughputReached() {}
    virtual bool implementsMaxThroughputReached() const { return false; }
    virtual void maxThroughputReached() {}
};

struct QVRateControlConfigValues {
    double initialThroughput;
    double additiveIncrease;  // the USB quickstart's base amount
    double multiplicativeDecrease;
    double significantThroughputChange;
    double significantRttChange;
};

// Constant values, decisions passed through unchanged.
class QVFixedRateControlConfig : public QVRateControlConfig {
public:
    explicit QVFixedRateControlConfig(const QVRateControlConfigValues& values) : values_(values) {}
    double initialThroughput() const override { return values_.initialThroughput; }
    double additiveIncrease() const override { return values_.additiveIncrease; }
    double multiplicativeDecrease() const override { return values_.multiplicativeDecrease; }
    double significantThroughputChange() const override { return values_.significantThroughputChange; }
    double significantRttChange() const override { return values_.significantRttChange; }
    bool shouldOverrideDecision(QVRateControlDecision) override { return false; }
    QVRateControlDecision overriddenDecisionForDecision(QVRateControlDecision decision) override { return decision; }

private:
    const QVRateControlConfigValues values_;
};

// The USB configuration: while the quickstart runs every decision is overridden: an increase or a
// hold becomes an increase 1.2 times the one before, and the tenth decrease (or reaching the
// maximum rate) finishes the quickstart.
class QVUsbQuickstartConfig : public QVRateControlConfig {
public:
    static constexpr double kQuickstartGrowth = 1.2;
    static constexpr int64_t kQuickstartDecreaseLimit = 10;

    // Logs "USB Quickstart Go!".
    explicit QVUsbQuickstartConfig(const QVRateControlConfigValues& values);

    double initialThroughput() const override { return values_.initialThroughput; }
    double additiveIncrease() const override { return additiveIncrease_; }
    double multiplicativeDecrease() const override { return values_.multiplicativeDecrease; }
    double significantThroughputChange() const override { return values_.significantThroughputChange; }
    double significantRttChange() const override { return values_.significantRttChange; }
    bool shouldOverrideDecision(QVRateControlDecision) override { return !quickstartFinished_; }
    QVRateControlDecision overriddenDecisionForDecision(QVRateControlDecision decision) override;
    bool implementsMaxThroughputReached() const override { return true; }
    void maxThroughputReached() override;

    bool quickstartFinished() const { return quickstartFinished_; }
    // YES also puts the additive increase back to its base amount.
    void setQuickstartFinished(bool finished);
    int64_t quickstartDecreaseCount() const { return quickstartDecreaseCount_; }
    void setQuickstartDecreaseCount(int64_t count) { quickstartDecreaseCount_ = count; }
    void setAdditiveIncrease(double amount) { additiveIncrease_ = amount; }
    // Runs the quickstart again; the decrease count is kept.
    void enableQuickstart() { quickstartFinished_ = false; }

private:
    const QVRateControlConfigValues values_;
    bool quickstartFinished_ = false;
    int64_t quickstartDecreaseCount_ = 0;
    double additiveIncrease_;
};

#include "KalmanFilter.h"

KalmanFilter::KalmanFilter()
    : F_(Matrix::Zero()), B_(Matrix::Zero()), H_(Matrix::Zero()), x_(Vector::Zero()), P_(Matrix::Zero()),
      Q_(Matrix::Zero()), R_(Matrix::Zero()), K_(Matrix::Zero()) {}

KalmanFilter::KalmanFilter(double t0, double dt) : KalmanFilter() {
    F_ = Matrix::Identity();
    setTimeStep(dt);
    B_.diagonal() << 0, 0, 1, 1;
    H_ = Matrix::Identity();
    P_ = Matrix::Identity();
    Q_ = 0.01 * Matrix::Identity();
    R_ = 0.01 * Matrix::Identity();
    x_ << 2 * t0, t0, 0, 0;
}

KalmanFilter::KalmanFilter(const Matrix& F, const Matrix& B, const Matrix& H, const Vector& x, const Matrix& P,
                           const Matrix& Q, const Matrix& R)
    : F_(F), B_(B), H_(H), x_(x), P_(P), Q_(Q), R_(R), K_(Matrix::Zero()) {}

void KalmanFilter::setTimeStep(double dt) {
    F_(0, 1) = dt;
    F_(2, 3) = dt;
}

void KalmanFilter::setMeasurementNoise(double r0, double r1, double r2) {
    R_ = Matrix::Zero();
    R_.diagonal() << r0, r1, r2, r2;
}

void KalmanFilter::predict(const Vector& u) {
    x_ = F_ * x_ + B_ * u;
    P_ = F_ * P_ * F_.transpose() + Q_;
}

void KalmanFilter::update(const Vector& z) {
    const Vector y = z - H_ * x_;
    const Matrix S = H_ * P_ * H_.transpose() + R_;
    K_ = P_ * H_.transpose() * S.inverse();
    x_ = x_ + K_ * y;
    P_ = (Matrix::Identity() - K_ * H_) * P_;
}

bool KalmanFilter::isFinite() const { return x_.allFinite() && P_.allFinite(); }

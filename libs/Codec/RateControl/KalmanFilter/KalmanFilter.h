#pragma once
// Linear Kalman filter over four states: throughput, throughput change, latency, latency change.
// A plain value: no lock, no clock; owned and stepped by one thread at a time.
#include <Eigen/Dense>

class KalmanFilter {
public:
    using Matrix = Eigen::Matrix4d;
    using Vector = Eigen::Vector4d;

    // Everything zero.
    KalmanFilter();
    // Starting model for an initial throughput t0 (bytes per second) and a time step dt (seconds):
    // x = (2 t0, t0, 0, 0), P = I, Q = R = 0.01 I, H = I, B = diag(0, 0, 1, 1).
    KalmanFilter(double t0, double dt);
    KalmanFilter(const Matrix& F, const Matrix& B, const Matrix& H, const Vector& x, const Matrix& P,
                 const Matrix& Q, const Matrix& R);

    // Rewrites the transition matrix's two time-step entries.
    void setTimeStep(double dt);
    // R = diag(r0, r1, r2, r2).
    void setMeasurementNoise(double r0, double r1, double r2);
    // x = F x + B u; P = F P Fᵀ + Q.
    void predict(const Vector& u);
    // y = z − H x; S = H P Hᵀ + R; K = P Hᵀ S⁻¹; x = x + K y; P = (I − K H) P.
    void update(const Vector& z);

    // Whether the state and covariance are all finite numbers.
    bool isFinite() const;

    const Matrix& F() const { return F_; }
    const Matrix& B() const { return B_; }
    const Matrix& H() const { return H_; }
    const Vector& x() const { return x_; }
    const Matrix& P() const { return P_; }
    const Matrix& Q() const { return Q_; }
    const Matrix& R() const { return R_; }
    const Matrix& K() const { return K_; }

private:
    Matrix F_, B_, H_;
    Vector x_;
    Matrix P_, Q_, R_, K_;
};

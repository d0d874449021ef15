#include <RateControl/KalmanFilter.h>

#include <gtest/gtest.h>

#include <array>

namespace {

// Plain 4×4 arithmetic, independent of Eigen.
using M = std::array<std::array<double, 4>, 4>;
using V = std::array<double, 4>;

M mul(const M& a, const M& b) {
    M r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}
V mul(const M& a, const V& v) {
    V r{};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) r[i] += a[i][k] * v[k];
    return r;
}
M transpose(const M& a) {
    M r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r[i][j] = a[j][i];
    return r;
}
M add(const M& a, const M& b, double sign = 1) {
    M r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r[i][j] = a[i][j] + sign * b[i][j];
    return r;
}
M identity(double s = 1) {
    M r{};
    for (int i = 0; i < 4; ++i) r[i][i] = s;
    return r;
}
// Gauss-Jordan with partial pivoting.
M inverse(M a) {
    M inv = identity();
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::abs(a[r][c]) > std::abs(a[p][c])) p = r;
        std::swap(a[c], a[p]);
        std::swap(inv[c], inv[p]);
        const double d = a[c][c];
        for (int j = 0; j < 4; ++j) a[c][j] /= d, inv[c][j] /= d;
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            const double f = a[r][c];
            for (int j = 0; j < 4; ++j) a[r][j] -= f * a[c][j], inv[r][j] -= f * inv[c][j];
        }
    }
    return inv;
}

}  // namespace

TEST(KalmanFilter, StartingModel) {
    KalmanFilter filter(1000, 0.25);
    EXPECT_EQ(filter.x(), KalmanFilter::Vector(2000, 1000, 0, 0));
    KalmanFilter::Matrix F = KalmanFilter::Matrix::Identity();
    F(0, 1) = F(2, 3) = 0.25;
    EXPECT_EQ(filter.F(), F);
    EXPECT_EQ(filter.B(), KalmanFilter::Vector(0, 0, 1, 1).asDiagonal().toDenseMatrix());
    EXPECT_EQ(filter.Q(), 0.01 * KalmanFilter::Matrix::Identity());
    filter.setMeasurementNoise(1, 2, 3);
    EXPECT_EQ(filter.R(), KalmanFilter::Vector(1, 2, 3, 3).asDiagonal().toDenseMatrix());
}

TEST(KalmanFilter, StepsMatchAnIndependentComputation) {
    KalmanFilter filter(1000, 0.01);
    filter.setMeasurementNoise(0.01, 0.01, 0.1);
    M F = identity(), P = identity(), Q = identity(0.01), R{}, H = identity();
    R[0][0] = R[1][1] = 0.01, R[2][2] = R[3][3] = 0.1;
    V x{2000, 1000, 0, 0};
    const std::array<std::pair<double, V>, 3> steps{{{0.02, {1500, -500, 0.02, 0.02}},
                                                    {0.5, {1700, 200, 0.5, 0.48}},
                                                    {0.03, {1650, -50, 0.03, -0.47}}}};
    for (const auto& [dt, z] : steps) {
        filter.setTimeStep(dt);
        filter.predict(KalmanFilter::Vector::Zero());
        filter.update(KalmanFilter::Vector(z[0], z[1], z[2], z[3]));

        F[0][1] = F[2][3] = dt;
        x = mul(F, x);
        P = add(mul(mul(F, P), transpose(F)), Q);
        V y;
        const V hx = mul(H, x);
        for (int i = 0; i < 4; ++i) y[i] = z[i] - hx[i];
        const M S = add(mul(mul(H, P), transpose(H)), R);
        const M K = mul(mul(P, transpose(H)), inverse(S));
        const V ky = mul(K, y);
        for (int i = 0; i < 4; ++i) x[i] += ky[i];
        P = mul(add(identity(), mul(K, H), -1), P);

        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(filter.x()(i), x[i], 1e-9 * (1 + std::abs(x[i]))) << "dt " << dt << " x" << i;
            for (int j = 0; j < 4; ++j) {
                EXPECT_NEAR(filter.P()(i, j), P[i][j], 1e-12) << i << "," << j;
                EXPECT_NEAR(filter.K()(i, j), K[i][j], 1e-12) << i << "," << j;
            }
        }
    }
}

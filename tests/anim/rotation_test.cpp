// Rotation conversions checked against Eigen's axis rotations and slerp.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <random>

#include "kxport/anim/pose.h"

namespace {

using namespace kxport::anim;

// Serves both as an absolute bound on single elements and as the relative precision handed to
// Eigen's isApprox.
constexpr float kPeerTolerance = 1e-5f;

// The axis must be 0, 1 or 2, and angles are in whole turns, so 0.25 becomes a quarter of kTwoPi
// radians.
Eigen::Matrix3f axisRotation(int axis, float turns) {
    const Eigen::Vector3f axes[3] = {Eigen::Vector3f::UnitX(), Eigen::Vector3f::UnitY(), Eigen::Vector3f::UnitZ()};
    return Eigen::AngleAxisf(turns * kTwoPi, axes[axis]).toRotationMatrix();
}

// Eigen's product of the three axis rotations, the first applied rightmost.
Eigen::Matrix3f peerEuler(ChannelKind kind, const float* turns) {
    Eigen::Matrix3f m = Eigen::Matrix3f::Identity();
    // The angles are indexed by axis, not by place in the order, so turns[0] belongs to x whatever
    // the kind.
    for (int axis : kRotationAxisOrder[rotationOrderIndex(kind)]) m = axisRotation(axis, turns[axis]) * m;
    return m;
}

// Eigen stores matrices column by column by default, so the nine floats map without a transpose.
// Returning by value copies them, so the result does not refer to m.
Eigen::Matrix3f fromColumnMajor(const Matrix3& m) { return Eigen::Map<const Eigen::Matrix3f>(m.data()); }

TEST(Rotation, EulerToMatrixMatchesTheAxisProductInEveryOrder) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> turns(-1.0f, 1.0f);
    for (const ChannelKind kind : kRotationKinds) {
        for (int round = 0; round < 200; ++round) {
            const float a[3] = {turns(rng), turns(rng), turns(rng)};
            Matrix3 m;
            eulerToMatrix(kind, a, m);
            const Eigen::Matrix3f expected = peerEuler(kind, a);
            // isApprox scales its tolerance by the Frobenius norm, which is sqrt(3) for a
            // rotation, while the second test bounds each element. Passing either is enough.
            EXPECT_TRUE(fromColumnMajor(m).isApprox(expected, kPeerTolerance) ||
                        (fromColumnMajor(m) - expected).cwiseAbs().maxCoeff() < kPeerTolerance)
                << "kind " << int(kind) << "\nactual\n" << fromColumnMajor(m) << "\nexpected\n" << expected;
        }
    }
}

TEST(Rotation, KnownOrdersAndZeroAngles) {
    const float zero[3] = {0, 0, 0};
    for (const ChannelKind kind : kRotationKinds) {
        Matrix3 m;
        eulerToMatrix(kind, zero, m);
        // Compared without a tolerance: zero angles must give the identity exactly.
        EXPECT_EQ(m, (Matrix3{1, 0, 0, 0, 1, 0, 0, 0, 1})) << int(kind);
    }
    // A quarter turn about z maps x to y: column 0 is (0, 1, 0).
    const float quarterZ[3] = {0, 0, 0.25f};
    Matrix3 m;
    eulerToMatrix(ChannelKind::RotationXYZ, quarterZ, m);
    EXPECT_NEAR(m[0], 0.0f, kPeerTolerance);
    EXPECT_NEAR(m[1], 1.0f, kPeerTolerance);
}

TEST(Rotation, MatrixToQuaternionRoundTripsInEveryBranch) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> turns(-1.0f, 1.0f);
    // Half turns about each axis reach the three non-trace branches.
    const float special[][3] = {{0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.5f}, {0, 0, 0}, {0.25f, 0.25f, 0.25f}};
    auto check = [](const float* a) {
        Matrix3 m;
        eulerToMatrix(ChannelKind::RotationXYZ, a, m);
        const Quaternion q = matrixToQuaternion(m);
        EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1.0f, kPeerTolerance);
        // The round trip is judged on the matrices because q and -q describe the same rotation.
        const Matrix3 back = quaternionToMatrix(q);
        for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(back[k], m[k], kPeerTolerance) << "element " << k;
        // Eigen agrees up to the quaternion's sign.
        const Eigen::Quaternionf peer(fromColumnMajor(m));
        // For unit quaternions the dot product is 1 or -1 when the rotations agree. It changes
        // little for small differences, so the element comparison above is the stricter check.
        EXPECT_NEAR(std::fabs(peer.w() * q.w + peer.x() * q.x + peer.y() * q.y + peer.z() * q.z), 1.0f, kPeerTolerance);
    };
    // For example, the half turn about x has the diagonal 1, -1, -1 and so the trace -1, while the
    // zero angles give the trace 3.
    for (const auto& a : special) check(a);
    for (int round = 0; round < 500; ++round) {
        const float a[3] = {turns(rng), turns(rng), turns(rng)};
        check(a);
    }
}

TEST(Rotation, SlerpMatchesEigenAwayFromTheParallelBranch) {
    std::mt19937 rng(5);
    // Four independent normal components, once normalised, give directions spread evenly over the
    // unit quaternions.
    std::normal_distribution<float> component(0.0f, 1.0f);
    std::uniform_real_distribution<float> weight(0.0f, 1.0f);
    int compared = 0;
    while (compared < 500) {
        Eigen::Quaternionf p(component(rng), component(rng), component(rng), component(rng));
        Eigen::Quaternionf r(component(rng), component(rng), component(rng), component(rng));
        p.normalize();
        r.normalize();
        // Skipped pairs are not counted, so 500 real comparisons still take place. The absolute
        // value also drops nearly opposite pairs, which are nearly the same rotation.
        if (std::fabs(p.dot(r)) >= 0.999f) continue;
        const float t = weight(rng);
        // Eigen's constructor takes w first, although it stores w last, so components are passed
        // by name.
        const Quaternion ours = slerp({p.w(), p.x(), p.y(), p.z()}, {r.w(), r.x(), r.y(), r.z()}, t);
        const Eigen::Quaternionf peer = p.slerp(t, r);  // Eigen also takes the shorter arc
        EXPECT_NEAR(ours.w, peer.w(), kPeerTolerance);
        EXPECT_NEAR(ours.x, peer.x(), kPeerTolerance);
        EXPECT_NEAR(ours.y, peer.y(), kPeerTolerance);
        EXPECT_NEAR(ours.z, peer.z(), kPeerTolerance);
        ++compared;
    }
}

TEST(Rotation, SlerpOfNearlyParallelQuaternionsIsLinear) {
    const Quaternion q{1, 0, 0, 0};
    // Unit length to float precision, with a dot product of 0.99999 with q.
    const Quaternion r{0.99999f, 0.0044721f, 0, 0};
    const Quaternion mid = slerp(q, r, 0.5f);
    // The spherical midpoint would have w near 0.9999975, but the plain average is 0.999995, so
    // this also fails if the result is renormalised.
    EXPECT_FLOAT_EQ(mid.w, 0.5f * 1.0f + 0.5f * 0.99999f);
    EXPECT_FLOAT_EQ(mid.x, 0.5f * 0.0044721f);
}

}  // namespace

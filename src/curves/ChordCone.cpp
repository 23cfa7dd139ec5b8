#include "curves/ChordCone.h"

#include <cmath>
#include <initializer_list>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;

// Relative margin by which each point's tolerance is shrunk. The distance test rounds at the
// level of 1e-14 of the coordinates involved, the angle functions at the level of 1e-15 rad;
// 1e-9 covers both with room to spare.
constexpr double kMargin = 1e-9;

// An angle difference in (-2 pi, 2 pi) brought into (-pi/2, pi/2] modulo pi.
double reduceHalfTurn(double a) {
    while (a > kPi / 2) a -= kPi;
    while (a <= -kPi / 2) a += kPi;
    return a;
}

}  // namespace

void ChordCone::reset(double tolerance) {
    m_tol = tolerance;
    m_hasRef = false;
    m_lo = m_hi = m_ref = 0.0;
    m_broken = !(tolerance > 0.0 && tolerance < INFINITY);
}

void ChordCone::add(double px, double py) {
    if (m_broken) return;
    if (!std::isfinite(px) || !std::isfinite(py)) {
        m_broken = true;
        return;
    }
    const double rho = std::sqrt(px * px + py * py);
    const double r = m_tol - kMargin * (m_tol + rho + 1.0);
    if (!(r > 0.0)) {
        m_broken = true;
        return;
    }
    if (rho <= r) return;  // within tolerance of every line through the apex
    const double phi = std::atan2(py, px);
    const double alpha = std::asin(r / rho);  // < pi/2 since r < rho
    if (!m_hasRef) {
        m_ref = phi;
        m_lo = -alpha;
        m_hi = alpha;
        m_hasRef = true;
        return;
    }
    const double d = reduceHalfTurn(phi - m_ref);
    // The point's cone, modulo pi, is [d - alpha, d + alpha] + k pi. Keep the longest piece of
    // the current interval inside one of its copies (a subset of the true intersection).
    double bestLo = 0.0, bestHi = -1.0;
    for (double shift : {0.0, kPi, -kPi}) {
        const double lo = std::fmax(m_lo, d - alpha + shift);
        const double hi = std::fmin(m_hi, d + alpha + shift);
        if (hi >= lo && (bestHi < bestLo || hi - lo > bestHi - bestLo)) {
            bestLo = lo;
            bestHi = hi;
        }
    }
    if (bestHi < bestLo) {
        m_broken = true;
        return;
    }
    m_lo = bestLo;
    m_hi = bestHi;
}

bool ChordCone::certifies(double ex, double ey) const {
    if (m_broken) return false;
    if (!std::isfinite(ex) || !std::isfinite(ey) || (ex == 0.0 && ey == 0.0)) return false;
    if (!m_hasRef) return true;
    const double d = reduceHalfTurn(std::atan2(ey, ex) - m_ref);
    for (double shift : {0.0, kPi, -kPi}) {
        const double a = d + shift;
        if (a >= m_lo && a <= m_hi) return true;
    }
    return false;
}

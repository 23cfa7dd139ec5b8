// Midpoint-step smoothing: two moving averages over windows of steps and a penalised
// least-squares (Whittaker) smoother. Every filter leaves the steps with zero mean, so the path
// they describe stays closed. Index arithmetic on the step arrays wraps by length, in 64 bits.
#include <cmath>

#include "curves/CurveConverter.h"
#include "curves/CurveData.h"
#include "records/Walker.h"

void CurveData::windowSums(double* copyX, double* copyY) {
    // S[j] = A[j] + ... + A[j + W - 1] as a running sum over a copy of A.
    const int n = length;
    const int64_t w = filterWindow;
    HeapArray<double>* arrays[2] = {&midStepX, &midStepY};
    double* copies[2] = {copyX, copyY};
    for (int a = 0; a < 2; ++a) {
        double* A = copies[a];
        double* S = arrays[a]->get();
        for (int i = 0; i < n; ++i) A[i] = S[i];
        double s = A[0];
        int idx = 0;
        for (int64_t t = 1; t < w; ++t) {
            if (++idx == n) idx = 0;
            s += A[idx];
        }
        for (int j = 0; j < n; ++j) {
            S[j] = s;
            s += A[wrapIndex(w + j)] - A[j];
        }
    }
}

bool CurveData::forwardIsSmoother(int i, const double* cX, const double* cY) const {
    const int64_t w = filterWindow;
    const int i1 = wrapIndex(int64_t(i) + 1), i2 = wrapIndex(int64_t(i) + 2);
    const int b0 = wrapIndex(i - w + 1), b1 = wrapIndex(i - w), b2 = wrapIndex(i - w - 1);
    auto sq = [](double v) { return v * v; };
    const double forward =
        sq(cX[i] - cX[i1]) + sq(cY[i] - cY[i1]) + sq(cX[i] - cX[i2]) + sq(cY[i] - cY[i2]);
    const double backward =
        sq(cX[b0] - cX[b1]) + sq(cY[b0] - cY[b1]) + sq(cX[b0] - cX[b2]) + sq(cY[b0] - cY[b2]);
    return backward >= forward;
}

void CurveData::protectiveAverage(double* cX, double* cY) {
    // Near a corner the window that does not straddle it varies less, so each step is
    // averaged over the side of the corner it belongs to and the corner stays sharp.
    const int n = length;
    const double w = filterWindow;
    for (int i = 0; i < n; ++i) {
        cX[i] = midStepX[i];
        cY[i] = midStepY[i];
    }
    for (int i = 0; i < n; ++i) {
        if (forwardIsSmoother(i, cX, cY)) {
            midStepX[i] = cX[i] / w;
            midStepY[i] = cY[i] / w;
        } else {
            const int b = wrapIndex(int64_t(i) - filterWindow + 1);
            midStepX[i] = cX[b] / w;
            midStepY[i] = cY[b] / w;
        }
    }
    recentreSteps();
}

void CurveData::centredAverage(double* cX, double* cY) {
    const int n = length;
    const double both = double(filterWindow + filterWindow);
    for (int i = 0; i < n; ++i) {
        cX[i] = midStepX[i];
        cY[i] = midStepY[i];
    }
    for (int i = 0; i < n; ++i) {
        const int b = wrapIndex(int64_t(i) - filterWindow);
        midStepX[i] = (cX[i] + cX[b]) / both;
        midStepY[i] = (cY[i] + cY[b]) / both;
    }
    recentreSteps();
}

void CurveData::recentreSteps() {
    const int n = length;
    if (n < 1 || !midStepX || !midStepY) return;
    for (HeapArray<double>* a : {&midStepX, &midStepY}) {
        double sum = 0.0;
        for (int i = 0; i < n; ++i) sum += (*a)[i];
        const double mean = sum / double(n);
        for (int i = 0; i < n; ++i) (*a)[i] -= mean;
    }
}

bool CurveData::smoothSteps(double lambda) {
    const int n = length;
    if (!valid || n < 1) return false;
    HeapArray<double> dev, corr;
    if (!dev.allocate(size_t(n) + 1) || !corr.allocate(size_t(n) + 1)) return false;
    const Walker walker(0);
    for (int axis = 0; axis < 2; ++axis) {
        HeapArray<double>& step = axis == 0 ? midStepX : midStepY;
        const int32_t* unit = axis == 0 ? walker.dx : walker.dy;
        // How far the path through the outline pixels is from the midpoint path after i + 1
        // steps.
        double acc = 0.0, raw = 0.0;
        dev[0] = 0.0;
        for (int i = 0; i < n; ++i) {
            acc += step[i];
            raw += unit[codes[i] & 3];
            dev[i + 1] = raw - acc;
        }
        for (int i = 0; i <= n; ++i) corr[i] = 0.0;
        if (!whittakerSolve(dev.get(), corr.get(), n, lambda)) return false;
        // The midpoint path moves towards the pixel path by the smoothed deviation.
        for (int i = 0; i < n; ++i) step[i] += corr[i + 1] - corr[i];
    }
    recentreSteps();
    return true;
}

bool CurveData::whittakerSolve(const double* y, double* z, int m, double lambda) {
    // Solves (I + lambda D'D) z = y for the second-difference matrix D by the elimination for
    // its pentadiagonal matrix; y and z are used from index 1 to m.
    if (m < 6) return true;
    HeapArray<double> dArr, cArr, eArr;
    if (!dArr.allocate(size_t(m) + 1) || !cArr.allocate(size_t(m) + 1) ||
        !eArr.allocate(size_t(m) + 1))
        return false;
    double* d = dArr.get();
    double* c = cArr.get();
    double* e = eArr.get();
    const double l = lambda;
    auto zero = [](double v) { return CurveConverter::IS_ZERO(v) != 0; };

    d[1] = 1 + l;
    c[1] = -2 * l / d[1];
    e[1] = l / d[1];
    z[1] = y[1];

    d[2] = 1 + 5 * l - d[1] * (c[1] * c[1]);
    if (zero(d[2])) return false;
    c[2] = (-4 * l - d[1] * c[1] * e[1]) / d[2];
    e[2] = l / d[2];
    z[2] = y[2] - c[1] * z[1];

    for (int i = 3; i <= m - 2; ++i) {
        d[i] = 1 + 6 * l - c[i - 1] * c[i - 1] * d[i - 1] - e[i - 2] * e[i - 2] * d[i - 2];
        if (zero(d[i])) return false;
        c[i] = (-4 * l - d[i - 1] * c[i - 1] * e[i - 1]) / d[i];
        e[i] = l / d[i];
        z[i] = y[i] - c[i - 1] * z[i - 1] - e[i - 2] * z[i - 2];
    }

    const int m1 = m - 1;
    d[m1] = 1 + 5 * l - c[m1 - 1] * c[m1 - 1] * d[m1 - 1] - e[m1 - 2] * e[m1 - 2] * d[m1 - 2];
    if (zero(d[m1])) return false;
    c[m1] = (-2 * l - d[m1 - 1] * c[m1 - 1] * e[m1 - 1]) / d[m1];
    z[m1] = y[m1] - c[m1 - 1] * z[m1 - 1] - e[m1 - 2] * z[m1 - 2];

    d[m] = 1 + l - c[m1] * c[m1] * d[m1] - e[m - 2] * e[m - 2] * d[m - 2];
    if (zero(d[m])) return false;
    z[m] = (y[m] - c[m1] * z[m1] - e[m - 2] * z[m - 2]) / d[m];

    z[m1] = z[m1] / d[m1] - c[m1] * z[m];
    for (int i = m - 2; i >= 1; --i) {
        if (zero(d[i])) return false;
        z[i] = z[i] / d[i] - c[i] * z[i + 1] - e[i] * z[i + 2];
    }
    return true;
}

// ---- Converter entries ----

namespace {

// Windows from 2^30 on are refused: their sums would need more index range than the
// filters are meant for, and their running sums take time in proportion to the window.
constexpr int64_t kWindowLimit = int64_t(1) << 30;

}  // namespace

bool CurveConverter::cornerProtectiveFilter(int window) {
    if (window < 2) return true;
    if (!m_data || !m_data->valid || window >= kWindowLimit) return false;
    HeapArray<double> workX, workY;
    const size_t n = size_t(m_data->length);
    if (!workX.allocate(n) || !workY.allocate(n)) return false;
    m_data->filterWindow = window;
    m_data->windowSums(workX.get(), workY.get());
    m_data->protectiveAverage(workX.get(), workY.get());
    return true;
}

bool CurveConverter::AverFilter(int window) {
    if (window < 2) return true;
    if (!m_data || !m_data->valid || window >= kWindowLimit) return false;
    HeapArray<double> workX, workY;
    const size_t n = size_t(m_data->length);
    if (!workX.allocate(n) || !workY.allocate(n)) return false;
    m_data->filterWindow = window;
    m_data->windowSums(workX.get(), workY.get());
    m_data->centredAverage(workX.get(), workY.get());
    return true;
}

bool CurveConverter::convertBmCurveToBezier(const unsigned char*, int,
                                            const CurveCnvrtParam& param) {
    return cornerProtectiveFilter(param.window);
}

bool CurveConverter::smoothFiniteDiff(double lambda) {
    if (!m_data || !m_data->valid) return false;
    if (!(lambda >= 0.0) || std::isinf(lambda)) return false;
    return m_data->smoothSteps(lambda);
}

/*
 * Owns one working record that takes an outline from direction codes to Bezier segments, and
 * leaves the geometry to it. Loading codes replaces the record, placing vertices comes next, and
 * editing straight lines then fills the segment list. Without a record the stages report false, do
 * nothing or give an empty list.
 */
#include "curves/CurveConverter.h"

#include <cmath>
#include <new>

#include "curves/CurveData.h"

CurveConverter::CurveConverter() = default;

CurveConverter::CurveConverter(double lineTolerance) : m_lineTolerance(lineTolerance) {}

CurveConverter::~CurveConverter() = default;

CurveConverter::CurveConverter(const CurveConverter& other)
    : m_data(other.m_data ? other.m_data->clone() : nullptr),
      m_lineTolerance(other.m_lineTolerance) {}

CurveConverter& CurveConverter::operator=(const CurveConverter& other) {
    if (this != &other) {
        m_data = other.m_data ? other.m_data->clone() : nullptr;
        m_lineTolerance = other.m_lineTolerance;
    }
    return *this;
}

CurveConverter::CurveConverter(CurveConverter&& other) noexcept = default;
CurveConverter& CurveConverter::operator=(CurveConverter&& other) noexcept = default;

int CurveConverter::IS_ZERO(double v) { return std::fabs(v) < 1e-8 ? 1 : 0; }

bool CurveConverter::getCurveData(const unsigned char* codes, int n, POINT start) {
    if (n < 1) return true;
    if (!codes) return false;
    // Checked in full before anything is built, so a bad code leaves the current record in place.
    for (int i = 0; i < n; ++i) {
        if (codes[i] > 3) return false;  // they index the 4-entry direction tables
    }
    // The new record is complete before the old one goes, so codes that alias the old data
    // are still readable while they are copied.
    std::unique_ptr<CurveData> next(new (std::nothrow)
                                        CurveData(codes, n, start.x, start.y, m_lineTolerance));
    // Assigned even when null, so a failed allocation of the record drops the old one and returns
    // false.
    m_data = std::move(next);
    return m_data != nullptr;
}

bool CurveConverter::dropSmartMedian() {
    if (!m_data) return false;
    m_data->placeRunVertices();
    return true;
}

void CurveConverter::editStraightLines() {
    if (m_data) m_data->editStraightLines();
}

const std::list<BezierSegment>& CurveConverter::segments() const {
    static const std::list<BezierSegment> kNone;
    return m_data ? m_data->segments : kNone;
}

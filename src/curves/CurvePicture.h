// CurvePicture: an 8-bit picture of converted outlines that shows where the converter put its
// vertices and corners, drawn with the converter's vertex-polygon painter.
//
// Each outline is converted as the output stage converts it (getCurveData, dropSmartMedian,
// editStraightLines with the given line tolerance) and its kept vertices are painted: a 9 x 9
// square of kCorner at every corner, a 5 x 5 square of kVertex at every other vertex, and the
// sides of the vertex polygon in kLine. Each square is painted before the side that ends at
// its vertex, so the sides run through the squares (except at the polygon's last vertex, whose
// square is painted after the closing side).
//
// The picture has the outline's frame: pixel (x, y) is value x + y * width, x along a row and y
// in the order of the rows in which the outline was traced (the image's storage rows). Vertex
// coordinates are the converter's, without the +1.0 of the Bezier segments.
#pragma once

#include <cstdint>

#include "curves/HeapArray.h"
#include "limn/platform.h"

namespace limn {

class CurvePicture {
public:
    static constexpr unsigned char kBackground = 0;
    static constexpr unsigned char kLine = 1;
    static constexpr unsigned char kVertex = 5;
    static constexpr unsigned char kCorner = 9;

    // An empty picture (all kBackground). valid() is false for a width or height of 0 or less
    // and when the memory cannot be had.
    CurvePicture(int width, int height);

    bool valid() const { return bool(m_bits); }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // width * height values, row-major; null when not valid.
    const unsigned char* bits() const { return m_bits.get(); }

    // Converts one outline (|n| codes 0..3 walked from |start|) and paints its vertex polygon.
    // False when the picture is not valid or the outline is refused by the converter (codes
    // above 3, no memory); an outline that yields no segment paints nothing and gives true.
    bool addOutline(const unsigned char* codes, int n, POINT start, double lineTolerance);

    // Outlines painted so far, and the vertices and corners among their kept vertices.
    int outlineCount() const { return m_outlines; }
    int64_t vertexCount() const { return m_vertices; }
    int64_t cornerCount() const { return m_corners; }

    // Lays the picture over a 32-bit buffer of the same size: kLine pixels get |line|, kVertex
    // pixels |vertex|, kCorner pixels |corner|; other pixels keep their value. False when the
    // picture is not valid or |pixels| is null.
    bool composeInto(RGBQUAD* pixels, RGBQUAD line, RGBQUAD vertex, RGBQUAD corner) const;

private:
    int m_width = 0;
    int m_height = 0;
    HeapArray<unsigned char> m_bits;
    int m_outlines = 0;
    int64_t m_vertices = 0;
    int64_t m_corners = 0;
};

}  // namespace limn

#include "io/PageWriter.h"

#ifndef LIMN_PAGE_NO_DEFLATE
#include <zlib.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "interface/ExactOutput.h"
#include "io/PaintPlan.h"
#include "io/SvgWriter.h"

namespace limn::io {
namespace {

enum class Language { Pdf, PostScript };

// The decimals of the coordinates (in image pixels, whatever the page's scale), and of the
// page's own numbers (its scale and size in points).
constexpr int kDecimals = 2;
constexpr int kPageDecimals = 6;

// The page's drawing: the same text in both languages but for a few operators (the EPS
// prolog defines PDF's short names, and "ef" and "eB" for the even-odd fills).
struct Drawing {
    Language language;
    bool evenOdd;
    bool stroked;

    void number(std::string& s, double v, int decimals = kDecimals) const {
        char buf[48];
        s.append(buf, size_t(formatCoordinate(v, buf, decimals)));
    }
    void point(std::string& s, const Point& p) const {
        number(s, p.x);
        s += ' ';
        number(s, p.y);
    }
    // "r g b rg" (and "RG", the stroke's, in PDF), each channel in three decimals.
    void color(std::string& s, uint32_t rgb) const {
        const size_t from = s.size();
        for (int shift : {16, 8, 0}) {
            number(s, double((rgb >> shift) & 0xFF) / 255.0, 3);
            s += ' ';
        }
        if (stroked && language == Language::Pdf) {
            const std::string channels = s.substr(from);  // the stroke's colour too
            s += "rg\n";
            s += channels;
            s += "RG\n";
        } else {
            s += "rg\n";
        }
    }
    // A closed chain of its complete cubic segments.
    void ring(std::string& s, std::span<const Point> p) const {
        point(s, p[0]);
        s += " m\n";
        for (size_t i = 1; i + 2 < p.size(); i += 3) {
            point(s, p[i]);
            s += ' ';
            point(s, p[i + 1]);
            s += ' ';
            point(s, p[i + 2]);
            s += " c\n";
        }
        s += "h\n";
    }
    void fill(std::string& s) const {
        const bool pdf = language == Language::Pdf;
        if (stroked)
            s += evenOdd ? (pdf ? "B*\n" : "eB\n") : "B\n";
        else
            s += evenOdd ? (pdf ? "f*\n" : "ef\n") : "f\n";
    }
    // The page's coordinates are the image's pixels, y down; the line settings of the strokes.
    void open(std::string& s, double scale, double pageHeight, double strokeWidth,
              bool roundJoins) const {
        if (language == Language::Pdf) {
            number(s, scale, kPageDecimals);
            s += " 0 0 ";
            number(s, -scale, kPageDecimals);
            s += " 0 ";
            number(s, pageHeight, kPageDecimals);
            s += " cm\n";
        } else {
            s += "0 ";
            number(s, pageHeight, kPageDecimals);
            s += " translate ";
            number(s, scale, kPageDecimals);
            s += ' ';
            number(s, -scale, kPageDecimals);
            s += " scale\n";
        }
        if (stroked) {
            number(s, strokeWidth, kPageDecimals);
            s += language == Language::Pdf ? " w " : " setlinewidth ";
            s += roundJoins ? '1' : '0';
            s += language == Language::Pdf ? " j\n" : " setlinejoin\n";
        }
    }
    void canvas(std::string& s, uint32_t rgb, int width, int height) const {
        color(s, rgb);
        s += "0 0 " + std::to_string(width) + ' ' + std::to_string(height);
        s += language == Language::Pdf ? " re f\n" : " rectfill\n";
    }
};

// Where the bytes go: the stream, with their count (the PDF's table of places needs it).
struct Sink {
    std::ostream& out;
    uint64_t written = 0;
    void put(const char* data, size_t n) {
        out.write(data, std::streamsize(n));
        written += n;
    }
    void put(const std::string& s) { put(s.data(), s.size()); }
};

#ifndef LIMN_PAGE_NO_DEFLATE
// The PDF's content stream, deflated as it is made.
class ContentStream {
public:
    explicit ContentStream(Sink& sink) : m_sink(sink) {
        if (deflateInit(&m_z, Z_BEST_SPEED) != Z_OK) m_failed = true;
    }
    ~ContentStream() { deflateEnd(&m_z); }
    ContentStream(const ContentStream&) = delete;
    ContentStream& operator=(const ContentStream&) = delete;

    bool put(const std::string& s) { return run(s.data(), s.size(), Z_NO_FLUSH); }
    bool finish() { return run(nullptr, 0, Z_FINISH); }
    uint64_t length() const { return m_compressed; }
    static constexpr const char* kFilter = " /Filter /FlateDecode";
    static constexpr const char* kBinaryMark = "%\xE2\xE3\xCF\xD3\n";

private:
    bool run(const char* data, size_t n, int flush) {
        if (m_failed) return false;
        // (zlib counts in 32 bits: very large pieces go in parts.)
        do {
            const size_t part = std::min<size_t>(n, 1u << 30);
            m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            m_z.avail_in = uInt(part);
            const int mode = part == n ? flush : Z_NO_FLUSH;
            int status = Z_OK;
            do {
                m_z.next_out = m_buffer;
                m_z.avail_out = sizeof m_buffer;
                status = deflate(&m_z, mode);
                if (status == Z_STREAM_ERROR) {
                    m_failed = true;
                    return false;
                }
                const size_t have = sizeof m_buffer - m_z.avail_out;
                m_sink.put(reinterpret_cast<const char*>(m_buffer), have);
                m_compressed += have;
            } while (m_z.avail_out == 0 || (mode == Z_FINISH && status != Z_STREAM_END));
            data += part;
            n -= part;
        } while (n > 0);
        return bool(m_sink.out);
    }

    Sink& m_sink;
    z_stream m_z{};
    Bytef m_buffer[1 << 16];
    uint64_t m_compressed = 0;
    bool m_failed = false;
};
#else
// The PDF's content stream as it is made, where the build has no zlib (the WebAssembly page):
// then the whole document is ASCII.
class ContentStream {
public:
    explicit ContentStream(Sink& sink) : m_sink(sink) {}
    bool put(const std::string& s) {
        m_sink.put(s);
        m_length += s.size();
        return bool(m_sink.out);
    }
    bool finish() { return bool(m_sink.out); }
    uint64_t length() const { return m_length; }
    static constexpr const char* kFilter = "";
    static constexpr const char* kBinaryMark = "";

private:
    Sink& m_sink;
    uint64_t m_length = 0;
};
#endif

// Calls |put| with the page's drawing a piece at a time: the canvas, then each shape of the
// paint plan in order. A result whose curves are deferred gives its shapes from the records,
// fitted and formatted a batch at a time on the threads; held, from the plan.
bool drawPage(const Result& result, const VectorPageOptions& options, Language language,
              double scale, double pageHeight, const std::function<bool(const std::string&)>& put) {
    const limn::SvgOptions& o = options.paint;
    std::string text;
    if (const DeferredExact* d = deferredCurves(result)) {
        // Exact geometry: no canvas and no strokes, as the plan has it.
        const Drawing draw{language, o.mode == SvgMode::Cutout, false};
        draw.open(text, scale, pageHeight, 0, true);
        if (!put(text)) return false;
        DeferredExact::Wants wants;
        wants.regionHoles = draw.evenOdd;
        bool ok = true;
        d->forEachRecord(
            o.threads, wants,
            [&](DeferredExact::Record& r) {
                if (r.isFrame || !r.usable) return;
                draw.color(r.text, r.color);
                draw.ring(r.text, r.points);
                for (const std::vector<Point>& h : r.holes)
                    if (drawableChain(h)) draw.ring(r.text, h);
                draw.fill(r.text);
            },
            [&](const DeferredExact::Record& r) {
                ok = r.text.empty() || put(r.text);
                return ok;
            });
        return ok;
    }
    const PaintPlan plan = planPaint(result, o);
    const Drawing draw{language, plan.evenOdd, plan.strokeWidth > 0};
    draw.open(text, scale, pageHeight, plan.strokeWidth, plan.roundJoins);
    if (plan.hasCanvas) draw.canvas(text, plan.canvasColor, result.width(), result.height());
    for (const PaintShape& s : plan.shapes) {
        draw.color(text, s.color);
        for (std::span<const Point> ring : s.rings) draw.ring(text, ring);
        draw.fill(text);
        if (text.size() >= (1u << 16)) {
            if (!put(text)) return false;
            text.clear();
        }
    }
    return put(text);
}

struct PageSize {
    double scale;   // points per pixel
    double width, height;  // in points
};
PageSize pageSize(const Result& result, const VectorPageOptions& options) {
    const double dpi = std::isfinite(options.dpi) && options.dpi > 0 ? options.dpi : 72.0;
    const double scale = 72.0 / dpi;
    return {scale, std::max(1, result.width()) * scale, std::max(1, result.height()) * scale};
}

std::string decimal(double v) {
    char buf[48];
    return std::string(buf, size_t(formatCoordinate(v, buf, kPageDecimals)));
}

}  // namespace

bool writePdf(std::ostream& out, const Result& result, const VectorPageOptions& options) {
    try {
        const PageSize page = pageSize(result, options);
        Sink sink{out};
        std::vector<uint64_t> places;  // of objects 1, 2, ...
        auto object = [&](const std::string& body) {
            places.push_back(sink.written);
            sink.put(std::to_string(places.size()) + " 0 obj\n" + body + "\nendobj\n");
        };
        sink.put(std::string("%PDF-1.5\n") + ContentStream::kBinaryMark);
        object("<< /Type /Catalog /Pages 2 0 R >>");
        object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + decimal(page.width) + ' ' +
               decimal(page.height) + "] /Resources << >> /Contents 4 0 R >>");
        // The content stream; its length, known only once it is written, is object 5.
        places.push_back(sink.written);
        sink.put(std::string("4 0 obj\n<< /Length 5 0 R") + ContentStream::kFilter +
                 " >>\nstream\n");
        uint64_t length = 0;
        {
            ContentStream content(sink);
            if (!drawPage(result, options, Language::Pdf, page.scale, page.height,
                          [&](const std::string& s) { return content.put(s); }) ||
                !content.finish())
                return false;
            length = content.length();
        }
        sink.put("\nendstream\nendobj\n");
        object(std::to_string(length));
        object("<< /Producer (limn) >>");
        const uint64_t table = sink.written;
        std::string xref = "xref\n0 " + std::to_string(places.size() + 1) + "\n0000000000 65535 f \n";
        for (uint64_t at : places) {
            char line[32];
            std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(at));
            xref += line;
        }
        xref += "trailer\n<< /Size " + std::to_string(places.size() + 1) +
                " /Root 1 0 R /Info " + std::to_string(places.size()) + " 0 R >>\nstartxref\n" +
                std::to_string(table) + "\n%%EOF\n";
        sink.put(xref);
        out.flush();
        return bool(out);
    } catch (...) {
        return false;
    }
}

bool writeEps(std::ostream& out, const Result& result, const VectorPageOptions& options) {
    try {
        const PageSize page = pageSize(result, options);
        Sink sink{out};
        sink.put("%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: limn\n%%LanguageLevel: 2\n%%BoundingBox: 0 0 " +
                 std::to_string(int64_t(std::ceil(page.width))) + ' ' +
                 std::to_string(int64_t(std::ceil(page.height))) + "\n%%HiResBoundingBox: 0 0 " +
                 decimal(page.width) + ' ' + decimal(page.height) +
                 "\n%%Pages: 1\n%%EndComments\n%%BeginProlog\n"
                 "/m {moveto} bind def /c {curveto} bind def /h {closepath} bind def\n"
                 "/f {fill} bind def /ef {eofill} bind def /rg {setrgbcolor} bind def\n"
                 "/B {gsave fill grestore stroke} bind def\n"
                 "/eB {gsave eofill grestore stroke} bind def\n"
                 "%%EndProlog\n%%Page: 1 1\nsave\n");
        if (!drawPage(result, options, Language::PostScript, page.scale, page.height,
                      [&](const std::string& s) {
                          sink.put(s);
                          return bool(out);
                      }))
            return false;
        sink.put("restore\nshowpage\n%%Trailer\n%%EOF\n");
        out.flush();
        return bool(out);
    } catch (...) {
        return false;
    }
}

}  // namespace limn::io

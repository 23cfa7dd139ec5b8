/*
 * Converts Python keyword arguments into the library's option structs and puts the library's
 * complaints into Python's terms. Small readers convert one value each and raise if it does not
 * fit; two loops pick the reader by key. For a trace, all values are stored first and the
 * library's validate() judges the ranges, while writer options are range-checked here, one by one.
 * The defaults go the opposite way, from struct to dict. Everything handles Python objects, so the
 * GIL must be held throughout.
 */
#include "OptionsInput.h"

#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "Errors.h"
#include "io/Color.h"

namespace py = pybind11;

namespace limn::python {
namespace {

std::string reprOf(py::handle value) { return py::repr(value).cast<std::string>(); }

// A whole number (bool excluded). Values beyond an int are stored as INT_MAX / INT_MIN, which
// every range check refuses; |got| then keeps the real value for the message.
int readInt(const char* name, py::handle value, std::optional<std::string>& got) {
    // Python's bool is a kind of int, so True would pass as 1 without the first test. The second
    // admits anything with __index__, such as NumPy integers, but not 3.0.
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be a whole number (got " + reprOf(value) +
                             ")");
    // PyNumber_Index returns a new reference, so it is stolen, not borrowed. It is null if the
    // object's own __index__ raised, and that exception is passed on.
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    // |overflow| must be tested too: for a number beyond long long the call returns -1, which
    // would otherwise pass as a valid value.
    if (overflow == 0 && v >= INT_MIN && v <= INT_MAX) return int(v);
    got = py::str(index).cast<std::string>();
    // 3000000000 fits a long long, so its sign decides and it becomes INT_MAX; -10**30 sets
    // |overflow| to -1 and becomes INT_MIN.
    return (overflow > 0 || (overflow == 0 && v > 0)) ? INT_MAX : INT_MIN;
}

// Accepts just the two bool objects, so 1, 0 and None raise TypeError.
bool readBool(const char* name, py::handle value) {
    if (!PyBool_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be True or False (got " + reprOf(value) +
                             ")");
    return value.ptr() == Py_True;
}

// Checks the type but not the range. NaN and infinity come through, so callers must test in a way
// that refuses them.
double readNumber(const char* name, py::handle value) {
    if (PyBool_Check(value.ptr()) || !PyNumber_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be a number (got " + reprOf(value) + ")");
    return py::float_(py::reinterpret_borrow<py::object>(value));
}

Geometry readGeometry(py::handle value) {
    if (py::isinstance<py::str>(value)) {
        const std::string s = value.cast<std::string>();
        if (s == "exact") return Geometry::Exact;
        if (s == "pixel-centres" || s == "pixel_centres") return Geometry::PixelCentres;
    }
    // Strings that match nothing and values that are no strings both end here, with the same
    // message.
    raiseOptionError("geometry must be 'exact' or 'pixel-centres' (got " + reprOf(value) + ")");
}

CurveFit readFit(py::handle value) {
    if (py::isinstance<py::str>(value)) {
        const std::string s = value.cast<std::string>();
        if (s == "smooth") return CurveFit::Smooth;
        if (s == "shared") return CurveFit::Shared;
    }
    raiseOptionError("fit must be 'smooth' or 'shared' (got " + reprOf(value) + ")");
}

Rgb readColor(py::handle value) {
    // Built in advance because every refusal below uses it.
    const std::string why =
        "background must be a colour: '#rrggbb', '#rgb', a name such as 'white' or 'black', or "
        "an (r, g, b) tuple of 0 .. 255 (got " +
        reprOf(value) + ")";
    if (py::isinstance<py::str>(value)) {
        RGBQUAD q{};
        if (!io::parseColor(value.cast<std::string>(), q)) raiseOptionError(why);
        // Copied field by field, since an RGBQUAD stores blue first.
        return Rgb{q.rgbRed, q.rgbGreen, q.rgbBlue};
    }
    if (py::isinstance<py::tuple>(value) || py::isinstance<py::list>(value)) {
        py::sequence seq = py::reinterpret_borrow<py::sequence>(value);
        if (seq.size() != 3) raiseOptionError(why);
        std::uint8_t c[3];
        for (size_t i = 0; i < 3; ++i) {
            py::handle item = seq[i];
            // Stricter than readInt(): items must be real Python ints, so (1.0, 0, 0) and (True,
            // 0, 0) are both refused.
            if (PyBool_Check(item.ptr()) || !PyLong_Check(item.ptr())) raiseOptionError(why);
            const long v = item.cast<long>();
            // Has to precede the narrowing below, which would turn 256 into 0.
            if (v < 0 || v > 255) raiseOptionError(why);
            c[i] = std::uint8_t(v);
        }
        return Rgb{c[0], c[1], c[2]};
    }
    raiseOptionError(why);
}

// Combines the names into a bit set: None or an empty list gives 0, and a name given twice counts
// once.
unsigned readPreviews(py::handle value) {
    auto bit = [](py::handle name) -> unsigned {
        if (py::isinstance<py::str>(name)) {
            const std::string s = name.cast<std::string>();
            if (s == "regions") return PreviewRegions;
            if (s == "outlines") return PreviewOutlines;
            if (s == "curves") return PreviewCurves;
        }
        raiseOptionError("previews must name 'regions', 'outlines' or 'curves' (got " +
                         reprOf(name) + ")");
    };
    if (value.is_none()) return 0;
    // Must come before the loop: a str can be iterated too, and 'regions' would be read as the
    // names 'r', 'e' and so on.
    if (py::isinstance<py::str>(value)) return bit(value);
    unsigned bits = 0;
    try {
        for (py::handle item : value) bits |= bit(item);
    } catch (const py::error_already_set& e) {
        // A value that cannot be iterated, such as 5, raises TypeError, which is reworded below.
        // Other exceptions, for instance from a caller's generator, pass unchanged.
        if (!e.matches(PyExc_TypeError)) throw;
        raiseOptionError("previews must be a name or a list of names of 'regions', 'outlines' "
                         "and 'curves' (got " +
                         reprOf(value) + ")");
    }
    return bits;
}

}  // namespace

const char* geometryName(Geometry geometry) {
    return geometry == Geometry::PixelCentres ? "pixel-centres" : "exact";
}

// Options not named in |kwargs| keep the value they have in |out|. Values are stored as they are
// read, so after an exception |out| may be partly filled and should be dropped.
void readTraceOptions(const py::dict& kwargs, Options& out) {
    struct IntOption {
        const char* python;
        const char* library;
        // A pointer to the member lets one loop serve every integer option. A new one needs a row
        // in the table, a place in the message for unknown options and an entry in
        // traceDefaults().
        int Options::*slot;
    };
    static const IntOption kInts[] = {
        {"tolerance", "tolerance", &Options::tolerance},
        {"min_length", "minLength", &Options::minLength},
        {"max_outlines", "maxOutlines", &Options::maxOutlines},
        {"curve_tolerance", "curveTolerance", &Options::curveTolerance},
        {"speckle", "speckle", &Options::speckle},
        {"threads", "threads", &Options::threads},
        {"tile_size", "tileSize", &Options::tileSize},
    };
    // The library's message for an out-of-range value ends "(got N)"; a value too large for
    // an int is reported as given.
    struct Overflow {
        const char* library;
        std::string got;
    };
    std::vector<Overflow> overflows;
    for (auto item : kwargs) {
        const std::string key = py::str(item.first).cast<std::string>();
        py::handle value = item.second;
        bool known = false;
        for (const IntOption& o : kInts) {
            if (key != o.python) continue;
            std::optional<std::string> got;
            out.*o.slot = readInt(o.python, value, got);
            if (got) overflows.push_back({o.library, *got});
            known = true;
        }
        if (known) continue;
        if (key == "geometry") {
            out.geometry = readGeometry(value);
        } else if (key == "fit") {
            out.fit = readFit(value);
        } else if (key == "background") {
            out.background = readColor(value);
        } else if (key == "previews") {
            out.previews = readPreviews(value);
        } else {
            throw py::type_error("unknown option '" + key +
                                 "' (the options are tolerance, min_length, max_outlines, "
                                 "curve_tolerance, speckle, geometry, fit, background, threads, "
                                 "tile_size, previews)");
        }
    }
    // Checked once, after the loop, so the outcome does not depend on the order of the keywords.
    std::string why = validate(out);
    if (why.empty()) return;
    for (const Overflow& o : overflows) {
        const size_t n = std::strlen(o.library);
        const size_t got = why.rfind("(got ");
        // With tolerance=3000000000 the message starts with "tolerance " and ends "(got
        // 2147483647)"; the tail becomes "(got 3000000000)". The test for a space keeps a name
        // from matching a longer one that begins with it.
        if (why.compare(0, n, o.library) == 0 && why[n] == ' ' && got != std::string::npos)
            why = why.substr(0, got) + "(got " + o.got + ")";
    }
    // Renaming comes last, because the comparison above needs the library's spelling, such as
    // minLength.
    raiseOptionError(pythonNames(why));
}

py::dict traceDefaults() {
    // Read from a fresh Options, so the defaults are not written down a second time. The dict uses
    // the same keys and value forms that readTraceOptions() accepts.
    const Options o;
    py::dict d;
    d["tolerance"] = o.tolerance;
    d["min_length"] = o.minLength;
    d["max_outlines"] = o.maxOutlines;
    d["curve_tolerance"] = o.curveTolerance;
    // A negative value stands for the library's choice, so the number actually used is shown
    // instead.
    d["speckle"] = o.speckle < 0 ? defaultSpeckle() : o.speckle;
    d["geometry"] = geometryName(o.geometry);
    d["fit"] = o.fit == CurveFit::Shared ? "shared" : "smooth";
    d["background"] = (o.background.r == 255 && o.background.g == 255 && o.background.b == 255)
                          ? py::object(py::str("white"))
                          : py::object(py::make_tuple(o.background.r, o.background.g,
                                                      o.background.b));
    d["threads"] = o.threads;
    d["tile_size"] = o.tileSize;
    d["previews"] = py::tuple();
    return d;
}

// Starts from the defaults and changes what is named in |kwargs|. Each branch tests the writer
// along with the key, so an option meant for another writer, such as dpi for "svg", falls through
// to the TypeError at the end.
io::WriterOptions readWriterOptions(const char* writerName, const py::dict& kwargs) {
    io::WriterOptions w;
    const std::string name = writerName;
    // Which options each writer reads: SVG all of its own; PDF and EPS the SVG paint and the
    // page's resolution; DXF and GeoJSON the decimals; JSON its own decimals.
    const bool svg = name == "svg", page = name == "pdf" || name == "eps";
    const bool decimals = svg || name == "dxf" || name == "geojson";
    const bool paint = svg || page;
    for (auto item : kwargs) {
        const std::string key = py::str(item.first).cast<std::string>();
        py::handle value = item.second;
        std::optional<std::string> got;
        if (paint && key == "mode") {
            // A value that is no str becomes "", which matches neither mode and so gets the same
            // error as a wrong name.
            const std::string mode = py::isinstance<py::str>(value) ? value.cast<std::string>() : "";
            if (mode == "stacked") {
                w.svg.mode = SvgMode::Stacked;
            } else if (mode == "cutout") {
                w.svg.mode = SvgMode::Cutout;
            } else {
                raiseOptionError("mode must be 'stacked' or 'cutout' (got " + reprOf(value) + ")");
            }
        } else if (svg && key == "group_colors") {
            w.svg.groupColors = readBool("group_colors", value);
        } else if (decimals && key == "precision") {
            // DXF and GeoJSON take their decimals from this SVG field as well; JSON has its own,
            // with another range.
            w.svg.precision = readInt("precision", value, got);
            if (got || w.svg.precision < 0 || w.svg.precision > 8)
                raiseOptionError("precision must be between 0 and 8 (got " +
                                 (got ? *got : std::to_string(w.svg.precision)) + ")");
        } else if (svg && key == "id_prefix") {
            if (!py::isinstance<py::str>(value))
                throw py::type_error("id_prefix must be a str (got " + reprOf(value) + ")");
            w.svg.idPrefix = value.cast<std::string>();
        } else if (paint && key == "background_rect") {
            w.svg.backgroundRect = readBool("background_rect", value);
        } else if (paint && key == "stroke_width") {
            const double v = readNumber("stroke_width", value);
            // Written as a negated range because NaN fails both comparisons and is thus refused; v
            // < 0 || v > 1000 would let it through. The dpi test does the same.
            if (!(v >= 0.0 && v <= 1000.0))
                raiseOptionError("stroke_width must be between 0 and 1000 (got " + reprOf(value) +
                                 ")");
            w.svg.strokeWidth = v;
        } else if (paint && key == "round_joins") {
            w.svg.roundJoins = readBool("round_joins", value);
        } else if (page && key == "dpi") {
            const double v = readNumber("dpi", value);
            if (!(v >= 1.0 && v <= 100000.0))
                raiseOptionError("dpi must be between 1 and 100000 (got " + reprOf(value) + ")");
            w.dpi = v;
        } else if (name == "json" && key == "precision") {
            w.json.precision = readInt("precision", value, got);
            if (got || w.json.precision < -1 || w.json.precision > 17)
                raiseOptionError("precision must be between -1 and 17 (got " +
                                 (got ? *got : std::to_string(w.json.precision)) + ")");
        } else {
            throw py::type_error("the " + name + " writer has no option '" + key + "'");
        }
    }
    return w;
}

}  // namespace limn::python

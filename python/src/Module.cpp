// limn._limn: the library's trace, result and writers for Python. The package limn (limn/
// __init__.py) wraps these with keyword signatures and documentation.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "Errors.h"
#include "ImageInput.h"
#include "OptionsInput.h"
#include "io/Color.h"
#include "io/Formats.h"
#include "io/PngWriter.h"
#include "limn/limn.hpp"

namespace py = pybind11;

namespace limn::python {
namespace {

// A trace result owned by its Python object; regions and arrays refer back to that object.
struct PyResult {
    // The region and preview arrays handed to Python point into this object instead of copying
    // from it, so nothing may replace or change it once the Python object exists.
    Result result;
};

// A light handle that stores no record data: each property looks its record up again through
// get(). It has no Python constructor, so regions come only from indexing a Result or from its
// regions list.
struct PyRegion {
    py::object owner;  // the PyResult's Python object
    // Points into the PyResult that owner holds, so it stays valid just as long as owner is held.
    // Keep the two together when copying or building a PyRegion.
    const Result* result;
    std::size_t index;
    Region get() const { return (*result)[index]; }
};

// The progress of a running trace as the callback sees it.
struct PyProgress {
    std::string stage;
    double fraction;
    int attempt;
    int outlines;
};

// Calls the Python progress callback from the tracing threads, holding the GIL while it runs.
// Without a callback it only checks, on the calling thread and at most every 50 ms, for a
// pending signal, so Ctrl-C stops a long trace. The first exception the callback raises
// cancels the trace and is raised again by trace().
class ProgressBridge {
public:
    // Must be constructed on the thread that calls the tracer, with the GIL held: that thread's id
    // is what later decides who may check for signals.
    explicit ProgressBridge(py::object callback)
        : callback_(std::move(callback)),
          hasCallback_(!callback_.is_none()),
          caller_(std::this_thread::get_id()) {}

    // Returns true to go on and false to cancel the trace. It may be called from several threads
    // at once. With a callback, everything it changes is changed under the GIL, which serves as
    // the lock here.
    bool operator()(const ProgressInfo& info) {
        if (!hasCallback_) {
            // Python runs signal handlers only in its main thread, so a check from a worker would
            // achieve nothing. This return also leaves lastCheck_ to a single thread, which is why
            // it needs no lock.
            if (std::this_thread::get_id() != caller_) return true;
            const auto now = std::chrono::steady_clock::now();
            // Keeps the GIL from being taken on every progress report. With a check at 100 ms,
            // reports at 120 and 149 ms return here and one at 150 ms checks again.
            if (now - lastCheck_ < std::chrono::milliseconds(50)) return true;
            lastCheck_ = now;
        }
        // The tracing runs with the GIL released, so it has to be taken before error_ is read or
        // any Python object is touched, and it is held until the return.
        py::gil_scoped_acquire locked;
        // Once one thread has stored an exception, the others stop here, so the callback is not
        // called again and the first exception is not overwritten.
        if (error_) return false;
        try {
            if (!hasCallback_) {
                // A signal handler that raises, as the default one for Ctrl-C does with
                // KeyboardInterrupt, leaves a Python error set. Throwing it as error_already_set
                // sends it down the same path as an exception from the callback.
                if (PyErr_CheckSignals() != 0) throw py::error_already_set();
                return true;
            }
            py::object answer =
                callback_(PyProgress{info.stage, info.fraction, info.attempt, info.outlines});
            // Compares identity with the False object, not truth. A callback that returns nothing
            // (None) or 0 lets the trace go on, and only a real False cancels it.
            return answer.ptr() != Py_False;
        } catch (py::error_already_set& e) {
            // Kept for rethrow() because the exception must not travel through the library's
            // tracing threads. The move happens while the GIL is still held, as the exception owns
            // Python references.
            error_ = std::move(e);
        } catch (...) {
            error_.reset();
        }
        return false;
    }

    // Raises the callback's exception, if it raised one. GIL held.
    void rethrow() {
        if (error_) {
            // Moved out and cleared first, so the bridge no longer holds the exception's Python
            // references while it is being thrown.
            py::error_already_set e = std::move(*error_);
            error_.reset();
            throw e;
        }
    }

private:
    // Must stay declared before hasCallback_: members are initialised in declaration order, and
    // hasCallback_ is computed from the callback already moved in here.
    py::object callback_;
    // Fixed at construction, so tracing threads can read it before they hold the GIL.
    bool hasCallback_;
    std::thread::id caller_;
    std::chrono::steady_clock::time_point lastCheck_{};
    // Written and read only with the GIL held. Empty means that nothing has been raised so far.
    std::optional<py::error_already_set> error_;
};

// Runs one trace from option reading to a finished result. Options and the callback are checked
// before any pixel is read, so a bad argument fails without the cost of decoding. The result is
// returned by value and pybind11 moves it into its new Python object.
PyResult traceImpl(py::handle image, const py::dict& options, py::object progress,
                   const std::string& channels) {
    Options o;
    readTraceOptions(options, o);
    // Checked here so that a wrong argument raises a TypeError at once, instead of failing at the
    // first progress report in the middle of the trace.
    if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
        throw py::type_error("progress must be a callable or None");
    // Lives until the function returns. The lambdas stored in o.progress refer to it by reference,
    // so it must outlast the trace call that uses them.
    ProgressBridge bridge(std::move(progress));
    PyResult out;
    if (isImageFile(image) && o.threads != 1) {
        // A file: traced while it decodes (on a thread of its own, so not on one thread).
        if (!channels.empty()) raiseImageError("channels applies to arrays, not to image files");
        o.progress = [&bridge](const ProgressInfo& info) { return bridge(info); };
        // Called with the GIL held, unlike trace() below, because traceDecoding reads the Python
        // object first and releases the GIL itself.
        out.result = traceDecoding(image, o.background, o);
    } else {
        // Declared outside the GIL release below and so destroyed after it: the GIL is back by the
        // time keep drops its reference to the caller's array. Swapping the two would release a
        // Python object without the GIL.
        Pixels pixels;
        readPixels(image, channels, o.background, pixels);
        o.progress = [&bridge](const ProgressInfo& info) { return bridge(info); };
        // Lets other Python threads run during the trace and is what allows ProgressBridge to take
        // the GIL from the tracing threads. If it stayed held, a worker waiting for it would block
        // while this thread waits for the worker.
        py::gil_scoped_release unlocked;
        out.result = trace(pixels.view, o);
    }
    // Comes before the status check: a callback that raised has also cancelled the trace, and the
    // caller should see its own exception rather than the status of a cancelled trace.
    bridge.rethrow();
    if (!out.result.ok()) raiseStatus(out.result.status(), out.result.message());
    return out;
}

// Looks a writer up by name and raises an option error that lists the known names when there is
// none, so callers can use the reference without a check.
const io::FormatWriter& writerNamed(const std::string& name) {
    const io::FormatWriter* w = io::findWriter(name);
    if (!w) {
        std::string names;
        for (const io::FormatWriter& f : io::writers()) names += (names.empty() ? "" : ", ") + std::string(f.name);
        raiseOptionError("unknown format '" + name + "' (the formats are " + names + ")");
    }
    return *w;
}

// Formats whose documents are not text.
bool isBinary(const io::FormatWriter& w) { return std::string_view(w.name) == "pdf"; }

// Builds the whole document in memory with the GIL released, so it must not touch Python objects.
// The options have already been read into wo by the caller while the GIL was held.
std::string render(const Result& r, const io::FormatWriter& writer, const io::WriterOptions& wo) {
    std::ostringstream out;
    bool ok;
    {
        py::gil_scoped_release unlocked;
        ok = writer.write(out, r, wo);
    }
    // pybind11 turns this into a MemoryError. It is thrown after the inner block has ended, when
    // the GIL is held again.
    if (!ok) throw std::bad_alloc();
    return std::move(out).str();
}

Preview previewKind(const std::string& kind) {
    if (kind == "regions") return PreviewRegions;
    if (kind == "outlines") return PreviewOutlines;
    if (kind == "curves") return PreviewCurves;
    raiseOptionError("preview must be 'regions', 'outlines' or 'curves' (got '" + kind + "')");
}

// The reference points into the result, so it is valid only while self lives. An unknown kind and
// a known kind that was not requested for the trace give different messages.
const PreviewImage& previewOf(const PyResult& self, const std::string& kind) {
    const PreviewImage* img = self.result.preview(previewKind(kind));
    if (!img)
        raiseOptionError("the " + kind + " preview was not rendered (trace with previews=['" +
                         kind + "'])");
    return *img;
}

// os.fsdecode accepts str, bytes and os.PathLike objects such as pathlib.Path, and raises
// TypeError for anything else. The GIL must be held.
std::string fsPath(py::handle path) {
    return py::module_::import("os").attr("fsdecode")(path).cast<std::string>();
}

// Builds the OSError from one string, so Python code catching it finds the text but no errno. The
// GIL must be held.
[[noreturn]] void raiseWrite(const std::string& path, const std::string& message) {
    PyErr_SetString(PyExc_OSError, (path + ": " + message).c_str());
    throw py::error_already_set();
}

std::string hexOf(std::uint32_t color) {
    // Exactly enough for '#', six digits and the closing zero. The mask below keeps the number to
    // six digits: 0xFF00FF80 becomes 0x00FF80 and prints as #00ff80.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06x", unsigned(color & 0xFFFFFFu));
    return buf;
}

}  // namespace
}  // namespace limn::python

PYBIND11_MODULE(_limn, m) {
    using namespace limn;
    using namespace limn::python;
    m.doc() = "The compiled part of limn; use the package limn.";
    registerErrors(m);

    // Registering the type is what lets ProgressBridge pass a PyProgress to the callback. Each
    // report is a separate object with its own copy of the values, so the callback may keep it
    // after it returns.
    py::class_<PyProgress>(m, "Progress", "Progress of a running trace, as the callback gets it.")
        .def_readonly("stage", &PyProgress::stage,
                      "'trace' (growing regions), 'regions' or 'curves'")
        .def_readonly("fraction", &PyProgress::fraction, "0 .. 1 within the stage")
        .def_readonly("attempt", &PyProgress::attempt, "seed attempt of the tracer (0 .. 8)")
        .def_readonly("outlines", &PyProgress::outlines, "outlines recorded so far")
        .def("__repr__", [](const PyProgress& p) {
            // The fraction goes through Python's own repr, so a half prints as 0.5, where
            // std::to_string would give 0.500000.
            return "limn.Progress(stage='" + p.stage + "', fraction=" +
                   py::repr(py::float_(p.fraction)).cast<std::string>() +
                   ", attempt=" + std::to_string(p.attempt) +
                   ", outlines=" + std::to_string(p.outlines) + ")";
        });

    py::class_<PyRegion>(m, "Region",
                         "One closed outline of a result: a region, or a frame (the boundary of "
                         "a hole, filled by the records nested in it).")
        .def_property_readonly("index", [](const PyRegion& r) { return r.index; },
                               "position in Result.regions (pre-order)")
        .def_property_readonly("color", [](const PyRegion& r) { return r.get().color; },
                               "colour as 0xRRGGBB; a frame has the colour of the region "
                               "around it")
        .def_property_readonly("hex", [](const PyRegion& r) { return hexOf(r.get().color); },
                               "colour as '#rrggbb'")
        .def_property_readonly("is_frame", [](const PyRegion& r) { return r.get().isFrame; },
                               "True for a frame (a hole's boundary, not painted itself)")
        .def_property_readonly("parent", [](const PyRegion& r) { return r.get().parent; },
                               "index of the record this one is nested in; -1 for the root")
        .def_property_readonly("depth", [](const PyRegion& r) { return r.get().depth; },
                               "nesting depth, 0 for the root")
        .def_property_readonly(
            "holes",
            [](const PyRegion& r) {
                const Region g = r.get();
                // Copied into a vector that pybind11 converts to a fresh Python list, so changing
                // that list does not affect the result.
                return std::vector<int>(g.holes.begin(), g.holes.end());
            },
            "indices (into Result.regions) of the records nested directly inside this one")
        .def_property_readonly(
            "points",
            [](const PyRegion& r) {
                const Region g = r.get();
                // No points are copied: the array looks straight into the result, with rows
                // sizeof(Point) apart and x and y as neighbouring doubles. Passing r.owner as the
                // base keeps the result alive for as long as the array. An empty chain has no
                // first element to take an address from, hence the nullptr.
                py::array_t<double> a({py::ssize_t(g.points.size()), py::ssize_t(2)},
                                      {py::ssize_t(sizeof(Point)), py::ssize_t(sizeof(double))},
                                      g.points.empty() ? nullptr : &g.points.data()->x, r.owner);
                // pybind11 makes an array over foreign memory writable by default. Without this,
                // Python code could change the result behind the other regions and the writers.
                a.attr("setflags")(py::arg("write") = false);
                return a;
            },
            "the closed chain of cubic Bezier segments as a read-only N x 2 float64 array "
            "(N = 3n + 1: the start, then each segment's two control points and end point; the "
            "last point equals the first). Origin top-left, y down, pixel (x, y) covers "
            "[x, x+1] x [y, y+1].")
        .def_property_readonly(
            "start", [](const PyRegion& r) { return py::make_tuple(r.get().startX, r.get().startY); },
            "(x, y) where the pixel outline starts")
        .def_property_readonly(
            "steps",
            [](const PyRegion& r) {
                const Region g = r.get();
                // Unlike points, this copies the steps, as a bytes object owns its data.
                return py::bytes(reinterpret_cast<const char*>(g.steps.data()), g.steps.size());
            },
            "the pixel outline's steps, one byte each: 0 +x, 1 +y, 2 -x, 3 -y")
        .def_property_readonly("area", [](const PyRegion& r) { return r.get().area; },
                               "pixels the region owns (exact geometry), else 0")
        .def("__repr__", [](const PyRegion& r) {
            const Region g = r.get();
            return std::string("limn.Region(index=") + std::to_string(r.index) +
                   ", color='" + hexOf(g.color) + "', is_frame=" + (g.isFrame ? "True" : "False") +
                   ", points=" + std::to_string(g.points.size()) +
                   ", holes=" + std::to_string(g.holes.size()) + ")";
        });

    py::class_<PyResult>(m, "Result", "The outlines of one traced image.")
        .def_property_readonly("width", [](const PyResult& r) { return r.result.width(); },
                               "image width in pixels")
        .def_property_readonly("height", [](const PyResult& r) { return r.result.height(); },
                               "image height in pixels")
        .def_property_readonly("geometry",
                               [](const PyResult& r) { return geometryName(r.result.geometry()); },
                               "'exact' or 'pixel-centres'")
        .def_property_readonly("region_count",
                               [](const PyResult& r) { return r.result.regionCount(); },
                               "region records (frames excluded)")
        .def_property_readonly("segment_count",
                               [](const PyResult& r) { return r.result.segmentCount(); },
                               "Bezier segments over all records")
        .def_property_readonly("tile_count",
                               [](const PyResult& r) { return r.result.tileCount(); },
                               "how many tiles the image was traced in (1: one piece)")
        .def("__len__", [](const PyResult& r) { return r.result.size(); })
        .def(
            "__getitem__",
            [](py::object self, py::ssize_t i) {
                // self is taken as a Python object and not as a PyResult reference, because the
                // region needs it as the owner that keeps the result alive.
                const PyResult& r = self.cast<const PyResult&>();
                const py::ssize_t n = py::ssize_t(r.result.size());
                // Negative indices count from the end as in a list: with 5 records, -1 becomes 4,
                // while -6 becomes -1 and is refused below.
                if (i < 0) i += n;
                // The IndexError is also what ends a Python for loop over a Result, since the
                // class defines no __iter__ and Python then counts indices upwards until it is
                // raised.
                if (i < 0 || i >= n) throw py::index_error("region index out of range");
                return PyRegion{self, &r.result, std::size_t(i)};
            })
        .def_property_readonly(
            "regions",
            [](py::object self) {
                const PyResult& r = self.cast<const PyResult&>();
                // A new list of new region objects is built at each access. Code that needs one
                // record is better off indexing the Result, and a loop should fetch the list once.
                py::list out;
                for (std::size_t i = 0; i < r.result.size(); ++i)
                    out.append(py::cast(PyRegion{self, &r.result, i}));
                return out;
            },
            "every record in pre-order (a record before what is nested in it); regions[0] is "
            "the root")
        .def(
            "to_svg",
            [](const PyResult& r, const py::kwargs& kw) {
                // The writer options are read while the GIL is held, as part of evaluating the
                // arguments. render() releases it only afterwards.
                return render(r.result, writerNamed("svg"), readWriterOptions("svg", kw));
            },
            "SVG 1.1 document (str). Options: mode='stacked' | 'cutout', group_colors=False, "
            "precision=2 (0 .. 8 decimals), id_prefix='', and for pixel-centre geometry "
            "background_rect=True, stroke_width=0.7, round_joins=True.")
        .def(
            "to_json",
            [](const PyResult& r, const py::kwargs& kw) {
                return render(r.result, writerNamed("json"), readWriterOptions("json", kw));
            },
            "JSON document (str) of the contour tree. Option: precision=-1 (decimals, 0 .. 17; "
            "-1 every digit).")
        .def(
            "to_pdf",
            [](const PyResult& r, const py::kwargs& kw) {
                // A std::string returned to Python is decoded as UTF-8, which binary PDF data
                // would fail, so the document is wrapped as bytes.
                return py::bytes(
                    render(r.result, writerNamed("pdf"), readWriterOptions("pdf", kw)));
            },
            "PDF document (bytes): one page of the image's size at dpi=72 pixels per inch, "
            "vector paths. Options: dpi, and the paint of to_svg (mode, background_rect, "
            "stroke_width, round_joins).")
        .def(
            "to_eps",
            [](const PyResult& r, const py::kwargs& kw) {
                return render(r.result, writerNamed("eps"), readWriterOptions("eps", kw));
            },
            "Encapsulated PostScript (str) of the same page as to_pdf, with the same options.")
        .def(
            "to_dxf",
            [](const PyResult& r, const py::kwargs& kw) {
                return render(r.result, writerNamed("dxf"), readWriterOptions("dxf", kw));
            },
            "DXF R12 drawing (str): closed polylines, a layer per colour, y up. Option: "
            "precision=2 (0 .. 8 decimals).")
        .def(
            "to_geojson",
            [](const PyResult& r, const py::kwargs& kw) {
                return render(r.result, writerNamed("geojson"), readWriterOptions("geojson", kw));
            },
            "GeoJSON (str): a Polygon Feature with its holes per region, y up. Option: "
            "precision=2 (0 .. 8 decimals).")
        .def(
            "dumps",
            [](const PyResult& r, const std::string& format, const py::kwargs& kw) -> py::object {
                // An unknown format is reported before the keyword options are looked at, as those
                // can only be judged once the writer is known.
                const io::FormatWriter& w = writerNamed(format);
                std::string doc = render(r.result, w, readWriterOptions(w.name, kw));
                if (isBinary(w)) return py::bytes(doc);
                return py::str(doc);
            },
            py::arg("format"),
            "The document of any writer (limn.formats()): a str, or bytes for a binary format "
            "(PDF).")
        .def(
            "write",
            [](const PyResult& r, py::handle path, py::object format, const py::kwargs& kw) {
                const std::string p = fsPath(path);
                const io::FormatWriter* w = nullptr;
                // An explicit format wins over the extension, so format='json' writes JSON even to
                // a path ending in .svg.
                if (!format.is_none()) {
                    w = &writerNamed(format.cast<std::string>());
                } else {
                    // Three outcomes: a known extension picks its writer, an unknown one such as
                    // out.xyz is an error, and a path with none, such as out, falls back to SVG.
                    // An extension is detected by whether removing it changes the path.
                    w = io::writerForPath(p);
                    if (!w && io::replaceExtension(p, "") != p)
                        raiseOptionError(p + ": unknown output extension (pass format=)");
                    if (!w) w = &writerNamed("svg");
                }
                const io::WriterOptions wo = readWriterOptions(w->name, kw);
                // Declared outside the unlocked block so that the outcome is examined, and a
                // Python exception raised, only once the GIL is held again.
                io::WriteResult written;
                {
                    py::gil_scoped_release unlocked;
                    written = io::writeResult(p, *w, r.result, wo);
                }
                if (!written.ok) raiseWrite(p, written.message);
                return w->name;
            },
            py::arg("path"), py::arg("format") = py::none(),
            "Writes the document to path, replacing the file only once it is complete. The "
            "format comes from format= or the extension (.svg, .json, ...; none: svg). Returns "
            "the format's name.")
        .def(
            "preview",
            [](py::object self, const std::string& kind) {
                const PreviewImage& img = previewOf(self.cast<const PyResult&>(), kind);
                // Shape is rows first: an image 640 wide and 480 high becomes (480, 640, 4). No
                // strides are given, so the rows must be packed without padding. With self as the
                // base the pixels are shared, not copied, and the result stays alive.
                py::array_t<std::uint8_t> a({py::ssize_t(img.height), py::ssize_t(img.width),
                                             py::ssize_t(4)},
                                            img.rgba.data(), self);
                // The pixels belong to the result and are also what write_preview saves, so Python
                // gets no write access to them.
                a.attr("setflags")(py::arg("write") = false);
                return a;
            },
            py::arg("kind"),
            "A preview requested with previews= as a read-only H x W x 4 RGBA uint8 array: "
            "'regions' (every region flooded with its colour), 'outlines' (the outlines on "
            "white) or 'curves' (vertex polygons with their corners).")
        .def(
            "write_preview",
            [](const PyResult& r, const std::string& kind, py::handle path) {
                const PreviewImage& img = previewOf(r, kind);
                const std::string p = fsPath(path);
                io::WriteResult written;
                {
                    py::gil_scoped_release unlocked;
                    written = io::writePngFile(p, img);
                }
                if (!written.ok) raiseWrite(p, written.message);
            },
            py::arg("kind"), py::arg("path"), "Writes a preview (see preview()) as a PNG file.")
        .def("__repr__", [](const PyResult& r) {
            return "<limn.Result " + std::to_string(r.result.width()) + " x " +
                   std::to_string(r.result.height()) + ", " +
                   std::to_string(r.result.regionCount()) + " regions, " +
                   std::to_string(r.result.size()) + " records, geometry='" +
                   geometryName(r.result.geometry()) + "'>";
        });

    // None of the four arguments has a default, so the calling Python code must pass them all,
    // with None for no callback and an empty string for channels to be told from the shape.
    m.def("trace", &traceImpl, py::arg("image"), py::arg("options"), py::arg("progress"),
          py::arg("channels"));
    m.def(
        "validate",
        [](const py::dict& options) {
            // Filled and thrown away: the call is made for the exception it raises on a bad
            // option.
            Options o;
            readTraceOptions(options, o);
        },
        py::arg("options"));
    m.def("defaults", &traceDefaults);
    m.def("formats", [] {
        py::list out;
        for (const io::FormatWriter& w : io::writers())
            out.append(py::make_tuple(w.name, w.extension, w.description));
        return out;
    });
    m.def(
        "load_image",
        [](py::handle path, py::handle background) {
            Options o;
            py::dict d;
            // Passed through the trace option reader as a dictionary with one key, so a background
            // is understood and refused exactly as it is for trace().
            d["background"] = background;
            readTraceOptions(d, o);
            return loadImageArray(path, o.background);
        },
        py::arg("path"), py::arg("background"));
    m.def("version", [] { return std::string(limn::version()); });
}

/*
 * Turns the image argument of a Python call into pixels the tracer can read, or straight into a
 * finished trace. Paths and image bytes go through decodeWith, which runs a reader without the GIL
 * and raises a failed read as a Python exception once the GIL is held again. Arrays are checked
 * and then either viewed in place or copied into packed rows. readPixels leaves a view that
 * borrows from the Pixels it fills, so that object has to outlive every use of the view.
 * traceDecoding traces from inside the reader's callback where it can and otherwise traces the
 * decoded image afterwards.
 */
#include "ImageInput.h"

#include <pybind11/numpy.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "Errors.h"
#include "interface/TraceArriving.h"
#include "io/Formats.h"
#include "records/RowFeed.h"

namespace py = pybind11;

namespace limn::python {
namespace {

std::string sizeText(py::ssize_t width, py::ssize_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// Raises the Python error of a failed read of |label| (a path, or "image bytes").
[[noreturn]] void raiseRead(const io::ReadResult& read, const std::string& label,
                            py::handle path) {
    const std::string text = label + ": " + read.message;
    switch (read.status) {
        case io::ReadStatus::NotFound: {
            // Three arguments make Python fill errno, strerror and filename, so the caller sees
            // the path as given by fsdecode and not only a text.
            py::object e = py::module_::import("builtins")
                               .attr("FileNotFoundError")(ENOENT, read.message, path);
            PyErr_SetObject(PyExc_FileNotFoundError, e.ptr());
            // error_already_set takes over the Python error that is pending, so the error has to
            // be set before this is constructed.
            throw py::error_already_set();
        }
        case io::ReadStatus::Unreadable: {
            PyErr_SetString(PyExc_OSError, text.c_str());
            throw py::error_already_set();
        }
        case io::ReadStatus::OutOfMemory:
            // pybind11 translates bad_alloc into MemoryError.
            throw std::bad_alloc();
        default:
            raiseImageError(text);
    }
}

io::ReadOptions readOptions(Rgb background) {
    io::ReadOptions ro;
    // RGBQUAD stores blue first, hence the reversed order of the initialisers.
    ro.background = RGBQUAD{background.b, background.g, background.r, 0};
    return ro;
}

// A path (str or os.PathLike) or image bytes, decoded by |read| (GIL released) into the
// caller's |decoded|; raises the Python error of a failed read.
template <class Read>
void decodeWith(py::handle image, Rgb background, io::Image& decoded, Read&& read) {
    const io::ReadOptions ro = readOptions(background);
    io::ReadResult result;
    if (PyBytes_Check(image.ptr()) || PyByteArray_Check(image.ptr())) {
        // The bytes stay referenced by the caller's argument while the GIL is released, and
        // neither kind can be resized while a buffer view of it is held.
        py::buffer_info info = py::reinterpret_borrow<py::buffer>(image).request();
        {
            // The inner scope ends before the status is checked, because raiseRead creates Python
            // objects and needs the GIL back. The reader itself must not touch Python objects.
            py::gil_scoped_release unlocked;
            result = read(nullptr, static_cast<const uint8_t*>(info.ptr), size_t(info.size), ro,
                          decoded);
        }
        if (!result.ok()) raiseRead(result, "image bytes", py::none());
    } else {
        // fsdecode accepts str, bytes and os.PathLike and raises TypeError for anything else,
        // which propagates from here as a C++ exception.
        py::object fs = py::module_::import("os").attr("fsdecode")(image);
        const std::string path = fs.cast<std::string>();
        // A Python str may contain NUL, and an interface taking C strings would cut the path there
        // and open a different file.
        if (path.find('\0') != std::string::npos) raiseImageError("the path holds a NUL character");
        {
            py::gil_scoped_release unlocked;
            result = read(&path, nullptr, 0, ro, decoded);
        }
        if (!result.ok()) raiseRead(result, path, fs);
    }
}

// Reads a path (str or os.PathLike) or image bytes into |decoded|.
void decode(py::handle image, Rgb background, io::Image& decoded) {
    decodeWith(image, background, decoded,
               [](const std::string* path, const uint8_t* data, size_t size,
                  const io::ReadOptions& ro, io::Image& into) {
                   // A null path selects the memory reader; decodeWith passes exactly one of the
                   // two sources.
                   io::ReadResult read =
                       path ? io::readImage(*path, ro) : io::readImageMemory(data, size, ro);
                   // The pixels move to the caller's image, and the returned result is left with a
                   // fresh empty one, so only status and message travel back.
                   into = std::move(read.image);
                   read.image = io::Image{};
                   return read;
               });
}

bool isPath(py::handle image) {
    return py::isinstance<py::str>(image) || py::hasattr(image, "__fspath__");
}

struct Layout {
    const char* name;
    int channels;
    PixelFormat format;  // the library's format of a packed copy
    bool swapRb;         // red and blue swapped in the copy (BGR has no format of its own)
};

// Order matters: with no channel name given, the first row with a matching count wins, so gray,
// rgb and rgba must stay ahead of the other names of their count.
constexpr Layout kLayouts[] = {
    {"gray", 1, PixelFormat::Gray8, false}, {"grey", 1, PixelFormat::Gray8, false},
    {"rgb", 3, PixelFormat::RGB8, false},   {"bgr", 3, PixelFormat::RGB8, true},
    {"rgba", 4, PixelFormat::RGBA8, false}, {"bgra", 4, PixelFormat::BGRA8, false},
    {"bgrx", 4, PixelFormat::BGRX8, false},
};

// Picks the layout by name, or by count alone when the name is empty. A name must agree with the
// array's last dimension: 'bgr' with 4 channels is refused, not trimmed. The returned reference
// points into the static table.
const Layout& layoutFor(const std::string& channels, py::ssize_t count) {
    if (channels.empty()) {
        for (const Layout& l : kLayouts)
            if (l.channels == count) return l;  // the first of each count: gray, rgb, rgba
    }
    for (const Layout& l : kLayouts) {
        if (channels != l.name) continue;
        if (l.channels != count)
            raiseImageError("channels='" + channels + "' needs " + std::to_string(l.channels) +
                            " channel" + (l.channels == 1 ? "" : "s") + " per pixel (got " +
                            std::to_string(count) + ")");
        return l;
    }
    raiseImageError("channels must be 'gray', 'rgb', 'rgba', 'bgr', 'bgra' or 'bgrx' (got '" +
                    channels + "')");
}

py::array asArray(py::handle image) {
    if (py::isinstance<py::array>(image)) return py::reinterpret_borrow<py::array>(image);
    // Without this test NumPy would wrap almost any object, None for example, in an array, and the
    // caller would get a complaint about the dtype instead of the argument type.
    if (!PyObject_CheckBuffer(image.ptr()) && !py::hasattr(image, "__array_interface__") &&
        !py::hasattr(image, "__array__"))
        throw py::type_error("image must be a NumPy array of uint8 pixels, a path or the bytes "
                             "of an image file (got " +
                             py::str(py::type::handle_of(image).attr("__name__"))
                                 .cast<std::string>() +
                             ")");
    return py::module_::import("numpy").attr("asarray")(image);
}

}  // namespace

void readPixels(py::handle image, const std::string& channels, Rgb background, Pixels& out) {
    if (isPath(image) || PyBytes_Check(image.ptr()) || PyByteArray_Check(image.ptr())) {
        if (!channels.empty()) raiseImageError("channels applies to arrays, not to image files");
        decode(image, background, out.decoded);
        // The decoded pixels are RGBQUADs, four bytes in blue, green, red, reserved order, which
        // is what BGRX8 describes; stride 0 means packed rows.
        out.view = ImageView{reinterpret_cast<const std::uint8_t*>(out.decoded.pixels.data()),
                             out.decoded.width, out.decoded.height, 0, PixelFormat::BGRX8};
        return;
    }

    py::array a = asArray(image);
    const py::dtype dt = a.dtype();
    // Kind and size together admit only uint8: bool has kind 'b' and int8 kind 'i', though both
    // are one byte wide.
    if (dt.kind() != 'u' || dt.itemsize() != 1)
        raiseImageError("image must be an array of uint8 pixels (got dtype " +
                        py::str(py::handle(reinterpret_cast<PyObject*>(dt.ptr())))
                            .cast<std::string>() +
                        ")");
    const py::ssize_t ndim = a.ndim();
    if (ndim != 2 && ndim != 3)
        raiseImageError("image must be H x W (grey) or H x W x C with C = 1, 3 or 4 (got " +
                        std::to_string(ndim) + " dimension" + (ndim == 1 ? "" : "s") + ")");
    const py::ssize_t height = a.shape(0), width = a.shape(1);
    const py::ssize_t count = ndim == 3 ? a.shape(2) : 1;
    if (count != 1 && count != 3 && count != 4)
        raiseImageError("image must have 1, 3 or 4 channels (got " + std::to_string(count) + ")");
    const Layout& layout = layoutFor(channels, count);
    if (width < 3 || height < 3)
        raiseImageError("image too small to trace (" + sizeText(width, height) +
                        "; at least 3 x 3 are needed)");
    // Tested while the sizes are still ssize_t, so the casts to int further down cannot lose bits.
    if (width > INT_MAX / 8 || height > INT_MAX / 8)
        raiseImageError("image too large to trace (" + sizeText(width, height) +
                        "; at most 2^28 pixels and 2^20 per side)");

    const py::ssize_t rowStride = a.strides(0);
    const py::ssize_t pixelStride = a.strides(1);
    const py::ssize_t channelStride = ndim == 3 ? a.strides(2) : 1;
    const auto* base = static_cast<const std::uint8_t*>(a.data());
    // The library reads rows of packed pixels at any distance (negative too) that keeps them
    // apart; anything else (a channel or pixel step, overlapping or broadcast rows, BGR) is
    // copied into packed rows first.
    const bool packed = (count == 1 || channelStride == 1) && pixelStride == count &&
                        std::abs(rowStride) >= width * count && !layout.swapRb;
    if (packed) {
        // The view points into the array's memory, so this reference keeps the array alive,
        // including one that asArray has just made.
        out.keep = a;
        out.view = ImageView{base, int(width), int(height), rowStride, layout.format};
        return;
    }
    out.owned.resize(size_t(width) * size_t(height) * size_t(count));
    std::uint8_t* dst = out.owned.data();
    for (py::ssize_t y = 0; y < height; ++y) {
        for (py::ssize_t x = 0; x < width; ++x) {
            // Steps are signed, and base is the address of element (0, 0), so negative strides
            // walk backwards from it correctly.
            const std::uint8_t* p = base + y * rowStride + x * pixelStride;
            for (py::ssize_t c = 0; c < count; ++c) {
                py::ssize_t from = c;
                // Exchanges 0 and 2 and leaves green at 1, turning BGR into the RGB8 that the
                // layout announces.
                if (layout.swapRb && c != 1) from = 2 - c;
                *dst++ = p[from * channelStride];
            }
        }
    }
    out.view = ImageView{out.owned.data(), int(width), int(height), 0, layout.format};
}

bool isImageFile(py::handle image) {
    return isPath(image) || PyBytes_Check(image.ptr()) || PyByteArray_Check(image.ptr());
}

// Traces an image file, during decoding if the reader calls back with a row feed. The callback
// runs inside decodeWith with the GIL released. A read that fails raises there, so a result
// already traced is dropped with the exception.
Result traceDecoding(py::handle image, Rgb background, const Options& options) {
    io::Image decoded;
    Result result;
    bool traced = false;
    decodeWith(image, background, decoded,
               [&](const std::string* path, const uint8_t* data, size_t size,
                   const io::ReadOptions& ro, io::Image& into) {
                   return io::readImageBeside(
                       path, data, size, ro, into,
                       [&](const RowFeed::Layout& layout, RowFeed& feed) {
                           const ImageView view{
                               reinterpret_cast<const std::uint8_t*>(layout.pixels),
                               layout.width, layout.height, 0, PixelFormat::BGRX8};
                           // The view covers the decoder's own buffer, and the feed goes along
                           // with it because rows may still be arriving.
                           result = traceArriving(view, options, feed);
                           traced = true;
                       });
               });
    if (!traced) {
        // Decoded whole (not a PNG or JPEG, interlaced, transparent): traced now.
        const ImageView view{reinterpret_cast<const std::uint8_t*>(decoded.pixels.data()),
                             decoded.width, decoded.height, 0, PixelFormat::BGRX8};
        py::gil_scoped_release unlocked;
        result = trace(view, options);
    }
    return result;
}

py::object loadImageArray(py::handle path, Rgb background) {
    if (!isPath(path) && !PyBytes_Check(path.ptr()) && !PyByteArray_Check(path.ptr()))
        throw py::type_error("load_image takes a path or the bytes of an image file");
    io::Image img;
    decode(path, background, img);
    // The shape is height first, and a new array is contiguous in row order, so one running
    // pointer fills it; the reserved byte is dropped and blue and red change places.
    py::array_t<std::uint8_t> arr({py::ssize_t(img.height), py::ssize_t(img.width), py::ssize_t(3)});
    std::uint8_t* dst = arr.mutable_data();
    for (const RGBQUAD& q : img.pixels) {
        *dst++ = q.rgbRed;
        *dst++ = q.rgbGreen;
        *dst++ = q.rgbBlue;
    }
    return arr;
}

}  // namespace limn::python

/*
 * Picks an image reader by the first bytes of the data and a result writer by name or extension,
 * each from a constant table. A file is loaded into memory under a size limit, with its signature
 * tested before the bulk is read, and is then handed to a decoding callback. That callback either
 * decodes the whole picture at once or, for readImageBeside, works on a second thread that can
 * announce rows to the caller while it decodes. Writing runs the chosen table entry inside
 * writeFileAtomically. Errors on the reading side are turned into a ReadResult with a status and a
 * message.
 */
#include "io/Formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "io/BmpReader.h"
#include "io/PageWriter.h"
#include "io/DxfWriter.h"
#include "io/GeoJsonWriter.h"
#include "io/GifReader.h"
#include "io/JpegReader.h"
#include "io/JsonWriter.h"
#include "io/PngReader.h"
#include "io/PnmReader.h"
#include "io/TiffReader.h"
#include "io/WebpReader.h"
#include "interface/ResultImpl.h"

namespace limn::io {
namespace {

// Tried from the top, and the first match wins. A new reader must recognise its format within
// kSignatureBytes, because loadAndDecode refuses a file on those bytes alone.
const FormatReader kReaders[] = {
    {"png", isPng, readPng},
    {"jpeg", isJpeg, readJpeg},
    {"bmp", isBmp, readBmp},
    {"gif", isGif, readGif},
    {"tiff", isTiff, readTiff},
    {"webp", isWebp, readWebp},
    {"pnm", isPnm, readPnm},
};

const FormatReader* readerFor(const uint8_t* data, size_t size) {
    for (const FormatReader& r : kReaders)
        if (r.matches(data, size)) return &r;
    return nullptr;
}

// Bytes every reader's signature test needs at most.
constexpr size_t kSignatureBytes = 64;
constexpr const char* kUnknownFormat = "not a PNG, JPEG, BMP, GIF, TIFF, WebP or PNM image";

// This and the entries below bring the writers to one signature so that they fit the table, each
// passing on the part of WriterOptions its format uses.
bool svgEntry(std::ostream& out, const Result& result, const WriterOptions& options) {
    return limn::writeSvg(out, result, options.svg);
}

bool jsonEntry(std::ostream& out, const Result& result, const WriterOptions& options) {
    return limn::writeJson(out, result, options.json);
}

bool pdfEntry(std::ostream& out, const Result& result, const WriterOptions& options) {
    return writePdf(out, result, VectorPageOptions{options.svg, options.dpi});
}

bool epsEntry(std::ostream& out, const Result& result, const WriterOptions& options) {
    return writeEps(out, result, VectorPageOptions{options.svg, options.dpi});
}

// DXF has no options of its own in WriterOptions; the number of decimals is taken from the SVG
// options, as for GeoJSON.
bool dxfEntry(std::ostream& out, const Result& result, const WriterOptions& options) {
    return writeDxf(out, result, DxfOptions{options.svg.precision});
}

bool geoJsonEntry(std::ostream& out, const Result& result, const WriterOptions& options) {
    return writeGeoJson(out, result, GeoJsonOptions{options.svg.precision});
}

// The extensions include their dot, since writerForPath looks up the end of the path from the dot
// on.
const FormatWriter kWriters[] = {
    {"svg", ".svg", "SVG 1.1 document, one filled path per outline", svgEntry},
    {"json", ".json", "JSON contour tree: colours, step counts, start points, Bezier points",
     jsonEntry},
    {"pdf", ".pdf", "PDF page of the image's size in points at --dpi, vector paths", pdfEntry},
    {"eps", ".eps", "Encapsulated PostScript of the same page", epsEntry},
    {"dxf", ".dxf", "DXF R12 drawing: closed polylines, a layer per colour (y up)", dxfEntry},
    {"geojson", ".geojson", "GeoJSON: a Polygon Feature with holes per region (y up)",
     geoJsonEntry},
};

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts matter: tolower is undefined for a negative char, which a non-ASCII byte can be.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Position of the extension's dot in |path|, or npos.
size_t extensionDot(std::string_view path) {
    // Only a dot inside the last path component, and not at its start, counts. "out.d/picture" has
    // its dot at 3 but its name starts at 6, so there is no extension; ".svg" has none either, and
    // "a/b.tar.gz" has ".gz".
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos || dot <= nameStart) return std::string_view::npos;
    return dot;
}

// A path that runs through something other than a directory counts as not found, like a missing
// file. Pass errno at once, before another call can change it.
ReadResult fileFailure(int e) {
    switch (e) {
        case ENOENT:
        case ENOTDIR: return ReadResult::failure(ReadStatus::NotFound, "no such file");
        case EISDIR: return ReadResult::failure(ReadStatus::Unreadable, "is a directory");
        default: return ReadResult::failure(ReadStatus::Unreadable, std::strerror(e));
    }
}

}  // namespace

// The spans refer to the static tables, so they stay valid for the whole run and the caller owns
// nothing.
std::span<const FormatReader> readers() { return kReaders; }
std::span<const FormatWriter> writers() { return kWriters; }

ReadResult readImageMemory(const uint8_t* data, size_t size, const ReadOptions& options) {
    try {
        // Tested before the lookup, so no signature test sees a null pointer or an empty buffer
        // from here.
        if (!data || size == 0) return ReadResult::failure(ReadStatus::NotAnImage, "empty file");
        if (const FormatReader* r = readerFor(data, size)) return r->read(data, size, options);
        return ReadResult::failure(ReadStatus::NotAnImage, kUnknownFormat);
    } catch (const std::bad_alloc&) {
        // Kept apart from the general case below, which would report a sound image as damaged when
        // memory runs out.
        return ReadResult::failure(ReadStatus::OutOfMemory, "out of memory");
    } catch (...) {
        return ReadResult::failure(ReadStatus::Damaged, "cannot decode the image");
    }
}

namespace {

// A growing byte buffer that is never zero-filled (a read fills it) and never holds more than
// the capacity asked for.
class ReadBuffer {
public:
    ~ReadBuffer() { std::free(m_data); }
    uint8_t* data() { return m_data; }
    size_t capacity() const { return m_capacity; }
    // Grows to exactly the size asked for, keeps the bytes already read and never shrinks. When
    // realloc fails the old block is still valid, so the members change only after the test and
    // the destructor still frees it.
    bool reserve(size_t want) {
        if (want <= m_capacity) return true;
        auto* grown = static_cast<uint8_t*>(std::realloc(m_data, want));
        if (!grown) return false;
        m_data = grown;
        m_capacity = want;
        return true;
    }

private:
    uint8_t* m_data = nullptr;
    size_t m_capacity = 0;
};

// Reads until |buffer| holds |want| bytes or the end of the file; the count read, -1 on an
// error (errno set).
ssize_t readFully(int fd, uint8_t* out, size_t want) {
    size_t got = 0;
    // A pipe may deliver less than asked for at each read, so the loop goes on until a read
    // returns 0. A count below |want| therefore means the end of the file, which loadAndDecode
    // relies on.
    while (got < want) {
        const ssize_t n = ::read(fd, out + got, want - got);
        if (n < 0) {
            // A signal that arrived before any byte was read is no error; the read is simply
            // repeated.
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    return ssize_t(got);
}

// A size of -1 stands for a length not known, as with a stream, and is left out of the message.
ReadResult tooLargeFile(int64_t limit, int64_t size = -1) {
    return ReadResult::failure(ReadStatus::TooLarge,
                               (size >= 0 ? "file of " + std::to_string(size) + " bytes exceeds"
                                          : std::string("file exceeds")) +
                                   " the limit of " + std::to_string(limit) + " bytes");
}

}  // namespace

namespace {

// The file at |path| ("-": the standard input) in memory, handed to |decode|.
template <class Decode>
ReadResult loadAndDecode(const std::string& path, const ReadOptions& options, Decode&& decode) {
    try {
        // "-" is the standard input (read through a descriptor of its own, closed after).
        const int fd = path == "-" ? ::fcntl(0, F_DUPFD_CLOEXEC, 3)
                                   : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fileFailure(errno);
        // Closes the descriptor on every way out below, exceptions included. It is created after
        // the test of fd, so it never holds -1.
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        struct stat st;
        if (::fstat(fd, &st) != 0) return fileFailure(errno);
        // A directory can be opened for reading without an error, so it has to be recognised here.
        if (S_ISDIR(st.st_mode)) return fileFailure(EISDIR);
        // A negative limit counts as 0, and no caller can raise it beyond kMaxFileBytes.
        const int64_t limit = std::clamp<int64_t>(options.maxFileBytes, 0, kMaxFileBytes);

        // The signature first: a file no reader knows (junk, /dev/zero, /dev/urandom) is refused
        // after its first bytes, whatever its size.
        ReadBuffer buffer;
        if (!buffer.reserve(kSignatureBytes))
            return ReadResult::failure(ReadStatus::OutOfMemory, "out of memory reading the file");
        const ssize_t head = readFully(fd, buffer.data(), kSignatureBytes);
        if (head < 0) return fileFailure(errno);
        if (head == 0) return ReadResult::failure(ReadStatus::NotAnImage, "empty file");
        if (!readerFor(buffer.data(), size_t(head)))
            return ReadResult::failure(ReadStatus::NotAnImage, kUnknownFormat);
        // A regular file's size is known beforehand, so an oversized one is refused without
        // reading on. This follows the signature test, so a huge file of junk is reported as no
        // image and not as too large.
        if (S_ISREG(st.st_mode) && st.st_size > limit) return tooLargeFile(limit, st.st_size);

        // Then the rest, in chunks: a regular file's size plus one byte to see its end (files
        // may grow while read); streams in chunks that double up to the limit plus that byte.
        // The buffer never holds more than the limit and one byte.
        size_t used = size_t(head);
        // A shorter head means the end was already reached and everything is in the buffer.
        if (used == kSignatureBytes) {
            // The extra byte tells a file of exactly the limit, which is accepted, from a longer
            // one.
            const size_t cap = size_t(limit) + 1;
            // With a limit of 3000000, a stream's buffer grows to 1048576, then 2097152, then
            // 3000001 bytes; filling the last one means the stream is too long.
            size_t next = S_ISREG(st.st_mode) ? size_t(st.st_size) + 1 : size_t(1) << 20;
            for (;;) {
                // At least one byte of room is asked for beyond what is held. A regular file that
                // reports size 0 but has contents starts with next = 1, which becomes 65 after the
                // 64 bytes of the head.
                next = std::min(std::max(next, used + 1), cap);
                if (!buffer.reserve(next))
                    return ReadResult::failure(ReadStatus::OutOfMemory,
                                               "out of memory reading the file");
                const ssize_t n = readFully(fd, buffer.data() + used, buffer.capacity() - used);
                if (n < 0) return fileFailure(errno);
                used += size_t(n);
                // Tested before the end of the file, and this is also what ends the loop at the
                // cap: a full buffer of limit + 1 bytes is refused here and not grown again.
                if (int64_t(used) > limit) return tooLargeFile(limit);
                if (used < buffer.capacity()) break;  // the end of the file
                next = buffer.capacity() * 2;
            }
        }
        return decode(buffer.data(), used);
    } catch (const std::bad_alloc&) {
        return ReadResult::failure(ReadStatus::OutOfMemory, "out of memory reading the file");
    } catch (...) {
        return ReadResult::failure(ReadStatus::Unreadable, "cannot read the file");
    }
}

// readImageMemory into the caller's |image|; a PNG or JPEG announces its rows through |feed|.
ReadResult decodeArriving(const uint8_t* data, size_t size, const ReadOptions& options,
                          Image& image, RowFeed& feed) {
    // These two fill |image| while they decode, so another thread can use rows already announced.
    // The other formats are decoded whole and announce nothing.
    if (data && isPng(data, size)) return readPngStreaming(data, size, options, image, feed);
    if (data && isJpeg(data, size)) return readJpegStreaming(data, size, options, image, feed);
    ReadResult r = readImageMemory(data, size, options);
    image = std::move(r.image);
    // The picture now belongs to |image|; the result is given an empty one so that it carries only
    // the status and message in either case.
    r.image = Image{};
    return r;
}

}  // namespace

ReadResult readImage(const std::string& path, const ReadOptions& options) {
    return loadAndDecode(path, options, [&](const uint8_t* data, size_t size) {
        return readImageMemory(data, size, options);
    });
}

ReadResult readImageBeside(const std::string* path, const uint8_t* data, size_t size,
                           const ReadOptions& options, Image& image,
                           const std::function<void(const RowFeed::Layout&, RowFeed&)>& whileRows) {
    ReadResult read;
    RowFeed feed;
    bool outOfMemory = false;
    // Declared after the variables its thread uses, so it is destroyed before them, also when
    // whileRows throws.
    std::optional<JoiningThread> decoder;
    try {
        decoder.emplace([&] {
            // Nothing may leave a thread's function: running out of memory even for the
            // message is reported after the join.
            try {
                read = path ? loadAndDecode(*path, options,
                                            [&](const uint8_t* d, size_t n) {
                                                return decodeArriving(d, n, options, image, feed);
                                            })
                            : decodeArriving(data, size, options, image, feed);
            } catch (...) {
                // A plain bool is enough, because the caller reads it only after the join.
                outOfMemory = true;
            }
            // Reached after success and failure alike, so that the caller does not go on waiting
            // for a layout when decoding failed early or the format announces no rows.
            feed.close();
        });
    } catch (...) {
        // Reached when the thread could not be started; nothing has been decoded then.
        return ReadResult::failure(ReadStatus::OutOfMemory, "out of memory");
    }
    // Runs on the calling thread beside the decoder, and is left out when no layout was announced.
    // |image| must not be taken as complete until the join below.
    if (const RowFeed::Layout* layout = feed.waitStart()) whileRows(*layout, feed);
    decoder->join();
    // Looked at first, since |read| was not assigned when the thread ended in an exception.
    if (outOfMemory) return ReadResult::failure(ReadStatus::OutOfMemory, "out of memory");
    return read;
}

ReadResult readImage(const std::string& path, RGBQUAD background) {
    ReadOptions options;
    options.background = background;
    return readImage(path, options);
}

const FormatWriter* findWriter(std::string_view nameOrExtension) {
    // Matches with or without the dot and in either case: "pdf", ".pdf" and "PDF" find the same
    // entry. Null means there is no such writer.
    for (const FormatWriter& w : kWriters)
        if (equalsIgnoreCase(nameOrExtension, w.name) ||
            equalsIgnoreCase(nameOrExtension, w.extension))
            return &w;
    return nullptr;
}

const FormatWriter* writerForPath(std::string_view path) {
    const size_t dot = extensionDot(path);
    if (dot == std::string_view::npos) return nullptr;
    // "out/Map.GeoJSON" is looked up as ".GeoJSON" and finds the geojson writer.
    return findWriter(path.substr(dot));
}

std::string replaceExtension(std::string_view path, std::string_view extension) {
    const size_t dot = extensionDot(path);
    // Only the last extension is replaced, and |extension| brings its own dot: "a/b.png" with
    // ".svg" gives "a/b.svg", and "a.d/b" gives "a.d/b.svg".
    std::string out(dot == std::string_view::npos ? path : path.substr(0, dot));
    out += extension;
    return out;
}

WriteResult writeResult(const std::string& path, const FormatWriter& writer, const Result& result,
                        const WriterOptions& options) {
    // The writer's false return is what makes the output be dropped instead of renamed into place.
    return writeFileAtomically(path,
                               [&](std::ostream& out) { return writer.write(out, result, options); });
}

WriteResult writeTree(const std::string& path, const FormatWriter& writer, const QvCtree* tree,
                      int width, int height, const WriterOptions& options) {
    try {
        // The result is built before the output is opened, so running out of memory here leaves
        // the target untouched. Only bad_alloc becomes a WriteResult; other exceptions pass to the
        // caller.
        const Result result(resultFromContourTree(tree, width, height, false));
        return writeResult(path, writer, result, options);
    } catch (const std::bad_alloc&) {
        return WriteResult{false, "out of memory"};
    }
}

}  // namespace limn::io

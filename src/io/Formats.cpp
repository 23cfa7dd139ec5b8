#include "io/Formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "io/BmpReader.h"
#include "io/JpegReader.h"
#include "io/JsonWriter.h"
#include "io/PngReader.h"
#include "interface/ResultImpl.h"

namespace limn::io {
namespace {

const FormatReader kReaders[] = {
    {"png", isPng, readPng},
    {"jpeg", isJpeg, readJpeg},
    {"bmp", isBmp, readBmp},
};

bool svgEntry(std::ostream& out, const Result& result, const WriterOptions& options) {
    return limn::writeSvg(out, result, options.svg);
}

bool jsonEntry(std::ostream& out, const Result& result, const WriterOptions& options) {
    return limn::writeJson(out, result, options.json);
}

const FormatWriter kWriters[] = {
    {"svg", ".svg", "SVG 1.1 document, one filled path per outline", svgEntry},
    {"json", ".json", "JSON contour tree: colours, step counts, start points, Bezier points",
     jsonEntry},
};

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Position of the extension's dot in |path|, or npos.
size_t extensionDot(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos || dot <= nameStart) return std::string_view::npos;
    return dot;
}

ReadResult fileFailure(int e) {
    switch (e) {
        case ENOENT:
        case ENOTDIR: return ReadResult::failure(ReadStatus::NotFound, "no such file");
        case EISDIR: return ReadResult::failure(ReadStatus::Unreadable, "is a directory");
        default: return ReadResult::failure(ReadStatus::Unreadable, std::strerror(e));
    }
}

}  // namespace

std::span<const FormatReader> readers() { return kReaders; }
std::span<const FormatWriter> writers() { return kWriters; }

ReadResult readImageMemory(const uint8_t* data, size_t size, const ReadOptions& options) {
    try {
        if (!data || size == 0) return ReadResult::failure(ReadStatus::NotAnImage, "empty file");
        for (const FormatReader& r : kReaders)
            if (r.matches(data, size)) return r.read(data, size, options);
        return ReadResult::failure(ReadStatus::NotAnImage, "not a PNG, JPEG or BMP image");
    } catch (const std::bad_alloc&) {
        return ReadResult::failure(ReadStatus::OutOfMemory, "out of memory");
    } catch (...) {
        return ReadResult::failure(ReadStatus::Damaged, "cannot decode the image");
    }
}

ReadResult readImage(const std::string& path, const ReadOptions& options) {
    try {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fileFailure(errno);
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        struct stat st;
        if (::fstat(fd, &st) != 0) return fileFailure(errno);
        if (S_ISDIR(st.st_mode)) return fileFailure(EISDIR);
        if (S_ISREG(st.st_mode) && st.st_size > kMaxFileBytes)
            return ReadResult::failure(ReadStatus::TooLarge,
                                       "file of " + std::to_string(st.st_size) +
                                           " bytes exceeds the limit of " +
                                           std::to_string(kMaxFileBytes) + " bytes");
        // Read to the end, whatever the file claims as its size (pipes report none).
        // One byte more than a regular file's size, so that its end is seen without growing.
        std::vector<uint8_t> data(S_ISREG(st.st_mode) ? size_t(st.st_size) + 1 : size_t(1) << 20);
        size_t used = 0;
        for (;;) {
            if (used == data.size()) data.resize(data.size() * 2);
            const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fileFailure(errno);
            }
            if (n == 0) break;
            used += size_t(n);
            if (int64_t(used) > kMaxFileBytes)
                return ReadResult::failure(ReadStatus::TooLarge,
                                           "file exceeds the limit of " +
                                               std::to_string(kMaxFileBytes) + " bytes");
        }
        return readImageMemory(data.data(), used, options);
    } catch (const std::bad_alloc&) {
        return ReadResult::failure(ReadStatus::OutOfMemory, "out of memory reading the file");
    } catch (...) {
        return ReadResult::failure(ReadStatus::Unreadable, "cannot read the file");
    }
}

ReadResult readImage(const std::string& path, RGBQUAD background) {
    ReadOptions options;
    options.background = background;
    return readImage(path, options);
}

const FormatWriter* findWriter(std::string_view nameOrExtension) {
    for (const FormatWriter& w : kWriters)
        if (equalsIgnoreCase(nameOrExtension, w.name) ||
            equalsIgnoreCase(nameOrExtension, w.extension))
            return &w;
    return nullptr;
}

const FormatWriter* writerForPath(std::string_view path) {
    const size_t dot = extensionDot(path);
    if (dot == std::string_view::npos) return nullptr;
    return findWriter(path.substr(dot));
}

std::string replaceExtension(std::string_view path, std::string_view extension) {
    const size_t dot = extensionDot(path);
    std::string out(dot == std::string_view::npos ? path : path.substr(0, dot));
    out += extension;
    return out;
}

WriteResult writeResult(const std::string& path, const FormatWriter& writer, const Result& result,
                        const WriterOptions& options) {
    return writeFileAtomically(path,
                               [&](std::ostream& out) { return writer.write(out, result, options); });
}

WriteResult writeTree(const std::string& path, const FormatWriter& writer, const QvCtree* tree,
                      int width, int height, const WriterOptions& options) {
    try {
        const Result result(resultFromContourTree(tree, width, height, false));
        return writeResult(path, writer, result, options);
    } catch (const std::bad_alloc&) {
        return WriteResult{false, "out of memory"};
    }
}

}  // namespace limn::io

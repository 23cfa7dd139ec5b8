// The table of file formats: image readers chosen by a file's signature (never its name), and
// contour-tree writers chosen by name or file extension. The command line goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "io/AtomicFile.h"
#include "io/Image.h"
#include "io/SvgWriter.h"
#include "limn/limn.hpp"
#include "limn/qvct.h"
#include "records/RowFeed.h"

namespace limn::io {

struct FormatReader {
    const char* name;  // "png", "jpeg", "bmp", "gif", "tiff", "webp", "pnm"
    bool (*matches)(const uint8_t* data, size_t size);
    ReadResult (*read)(const uint8_t* data, size_t size, const ReadOptions& options);
};

// PNG, JPEG, BMP, GIF, TIFF, WebP, PNM.
std::span<const FormatReader> readers();

// Decodes an image held in memory with the reader whose signature matches: NotAnImage for an
// empty buffer or an unknown signature. Never throws.
ReadResult readImageMemory(const uint8_t* data, size_t size, const ReadOptions& options = {});

// Loads the file ("-": the standard input) and decodes it. Status NotFound (no such file), Unreadable (a directory, no
// permission, a read error), TooLarge (a file over kMaxFileBytes), or a reader's result. The
// message names the cause, not the path. Never throws.
ReadResult readImage(const std::string& path, const ReadOptions& options = {});
ReadResult readImage(const std::string& path, RGBQUAD background);

// readImage of |*path|, or else readImageMemory of |size| bytes at |data|, into the caller's
// |image| on a thread of its own. A PNG or JPEG announces its rows as it decodes (see
// readPngStreaming): |whileRows| is called on this thread with the layout and the feed once
// they start (not for a file decoded whole, or one that fails first). Returns when the decoding
// has ended; the result carries no pixels. Never throws but what |whileRows| throws (the
// decoding thread is joined first).
ReadResult readImageBeside(const std::string* path, const uint8_t* data, size_t size,
                           const ReadOptions& options, Image& image,
                           const std::function<void(const RowFeed::Layout&, RowFeed&)>& whileRows);

// Options of every writer; each writer reads its own part.
struct WriterOptions {
    limn::SvgOptions svg;  // also the paint of PDF and EPS, and the decimals of DXF and GeoJSON
    limn::JsonOptions json;
    double dpi = 72.0;  // PDF and EPS: image pixels per inch of the page
};

struct FormatWriter {
    const char* name;         // "svg", "json"
    const char* extension;    // ".svg", ".json"
    const char* description;  // one line for --help
    // Writes the result; false when the stream fails. Never throws.
    bool (*write)(std::ostream& out, const Result& result, const WriterOptions& options);
};

// SVG first (the default), then JSON, PDF, EPS, DXF, GeoJSON.
std::span<const FormatWriter> writers();

// The writer named |nameOrExtension| ("svg", "SVG", ".svg", "json", ...); null when none.
const FormatWriter* findWriter(std::string_view nameOrExtension);

// The writer for the extension of |path| ("out/a.JSON" gives JSON); null when the path has no
// extension or an unknown one.
const FormatWriter* writerForPath(std::string_view path);

// |path| with its extension (the part of the last path element from its last '.', if that is
// not the element's first character) replaced by |extension| (".svg").
std::string replaceExtension(std::string_view path, std::string_view extension);

// Writes the result to |path| with |writer| through an AtomicFile: on failure no file is left
// and an existing file at |path| is untouched. Never throws.
WriteResult writeResult(const std::string& path, const FormatWriter& writer, const Result& result,
                        const WriterOptions& options = {});
// The same for a contour tree of the one-call functions (stored frame).
WriteResult writeTree(const std::string& path, const FormatWriter& writer, const QvCtree* tree,
                      int width, int height, const WriterOptions& options = {});

}  // namespace limn::io

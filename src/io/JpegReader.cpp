#include "io/JpegReader.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace limn::io {
namespace {

// libjpeg's error manager, extended with the jump target and what went wrong. The default
// error_exit ends the process; this one formats the message and longjmps back to the caller.
struct JpegErrors {
    jpeg_error_mgr pub;  // first member: libjpeg sees only this part
    std::jmp_buf jump;
    bool lenient;     // corrupt data is a warning, not an error
    bool truncated;
    bool corrupt;     // a warning about corrupt data stopped the decoder
    bool tooManyScans;
    bool tooBig;      // libjpeg's own dimension limit (65500)
    bool unsupported; // a valid file of a kind libjpeg was not built for (12-bit samples, ...)
    char message[JMSG_LENGTH_MAX];
    char warning[JMSG_LENGTH_MAX];  // the first damage let through when lenient
};

// Warnings that mean the entropy-coded data is damaged or ends early: the decoder goes on and
// fills the rest with what it has (often grey), which would pass for a picture.
bool isDamageWarning(int code) {
    switch (code) {
        case JWRN_EXTRANEOUS_DATA:    // "Corrupt JPEG data: N extraneous bytes before marker"
        case JWRN_HIT_MARKER:         // "Corrupt JPEG data: premature end of data segment"
        case JWRN_HUFF_BAD_CODE:      // "Corrupt JPEG data: bad Huffman code"
        case JWRN_MUST_RESYNC:        // "Corrupt JPEG data: found marker ... instead of RST"
        case JWRN_BOGUS_PROGRESSION:  // a progressive scan without the scans it refines
        case JWRN_JPEG_EOF:           // "Premature end of JPEG file"
            return true;
        default: return false;
    }
}

// Errors that describe a file libjpeg-turbo does not decode, rather than a broken one.
bool isUnsupportedError(int code) {
    switch (code) {
        case JERR_BAD_PRECISION:     // 12- or 16-bit samples
        case JERR_ARITH_NOTIMPL:
        case JERR_NOT_COMPILED:
        case JERR_SOF_UNSUPPORTED:   // lossless and other processes
            return true;
        default: return false;
    }
}

[[noreturn]] void onErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    err->tooBig = err->pub.msg_code == JERR_IMAGE_TOO_BIG;
    err->unsupported = isUnsupportedError(err->pub.msg_code);
    std::longjmp(err->jump, 1);
}

// Warnings (level -1) are recoverable: the decoder goes on. Those about damaged data are
// turned into errors (the decoder would make up the rest of the picture), unless the caller
// accepts such files; then the first one is kept for the caller to show.
void onMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<JpegErrors*>(cinfo->err);
    if (level >= 0) return;
    err->pub.num_warnings++;
    const int code = err->pub.msg_code;
    if (!isDamageWarning(code)) return;
    if (err->lenient) {
        if (!err->warning[0]) (*cinfo->err->format_message)(cinfo, err->warning);
        return;
    }
    (*cinfo->err->format_message)(cinfo, err->message);
    if (code == JWRN_JPEG_EOF)
        err->truncated = true;
    else
        err->corrupt = true;
    std::longjmp(err->jump, 1);
}

void onProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxJpegScans) {
        auto* err = reinterpret_cast<JpegErrors*>(cinfo->err);
        err->tooManyScans = true;
        std::longjmp(err->jump, 1);
    }
}

struct JpegGuard {
    jpeg_decompress_struct* cinfo;
    ~JpegGuard() { jpeg_destroy_decompress(cinfo); }
};

// The three functions below run libjpeg under setjmp; an error longjmps back into them, so
// they hold no object with a destructor and read no local after the jump.

// Creates the decoder; false when libjpeg runs out of memory doing so (nothing to release
// then: a decoder without its memory manager needs no destruction).
bool create(jpeg_decompress_struct* cinfo, JpegErrors* err) {
    if (setjmp(err->jump)) return false;
    jpeg_create_decompress(cinfo);
    return true;
}

// Reads the markers up to the first scan. |tablesOnly| is set for an abbreviated file that
// holds tables but no image.
bool readHeader(jpeg_decompress_struct* cinfo, JpegErrors* err, bool* tablesOnly) {
    if (setjmp(err->jump)) return false;
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
        *tablesOnly = true;
        return false;
    }
    return true;
}

// Decodes every scan line into |pixels| (width x height RGBQUADs, rows top-down). Greyscale,
// YCbCr and RGB come out of libjpeg-turbo as BGRX directly; CMYK and YCCK as CMYK, converted
// here row by row through a buffer from libjpeg's own pool (released with the decoder).
bool decode(jpeg_decompress_struct* cinfo, JpegErrors* err, RGBQUAD* pixels, bool cmyk,
            RowFeed* feed, bool* badLayout) {
    if (setjmp(err->jump)) return false;
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    cinfo->scale_num = 1;
    cinfo->scale_denom = 1;
    jpeg_start_decompress(cinfo);
    const JDIMENSION width = cinfo->output_width;
    if (width != cinfo->image_width || cinfo->output_height != cinfo->image_height ||
        cinfo->output_components != 4) {
        *badLayout = true;
        return false;
    }
    if (feed) feed->start(pixels, int(width), int(cinfo->output_height));
    // Adobe writes CMYK inverted (0 is full ink); others store plain ink amounts.
    const bool inverted = cinfo->saw_Adobe_marker;
    // The rows are announced in batches of 32 as they are decoded.
    auto announce = [cinfo, feed] {
        const JDIMENSION done = cinfo->output_scanline;
        if (feed && (done % 32 == 0 || done == cinfo->output_height)) feed->rowsDone(int(done));
    };
    JSAMPARRAY scratch = nullptr;
    if (cmyk)
        scratch = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                              width * 4, 1);
    while (cinfo->output_scanline < cinfo->output_height) {
        RGBQUAD* row = pixels + size_t(cinfo->output_scanline) * width;
        if (!cmyk) {
            JSAMPROW target = reinterpret_cast<JSAMPROW>(row);
            if (jpeg_read_scanlines(cinfo, &target, 1) != 1) return false;
            for (JDIMENSION x = 0; x < width; ++x) row[x].rgbReserved = 0;
            announce();
            continue;
        }
        if (jpeg_read_scanlines(cinfo, scratch, 1) != 1) return false;
        const JSAMPLE* s = scratch[0];
        for (JDIMENSION x = 0; x < width; ++x, s += 4) {
            unsigned c = s[0], m = s[1], y = s[2], k = s[3];
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            // Now every value is 255 - ink: a channel shows (1 - ink)(1 - black).
            row[x] = RGBQUAD{BYTE((y * k + 127) / 255), BYTE((m * k + 127) / 255),
                             BYTE((c * k + 127) / 255), 0};
        }
        announce();
    }
    return true;
}

}  // namespace

bool isJpeg(const uint8_t* data, size_t size) {
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

namespace {

// readJpeg into the caller's |image|, announcing the rows through |feed| (may be null).
ReadResult decodeJpeg(const uint8_t* data, size_t size, const ReadOptions& options, Image& image,
                      RowFeed* feed) {
    if (!isJpeg(data, size))
        return ReadResult::failure(ReadStatus::NotAnImage, "not a JPEG file");

    jpeg_decompress_struct cinfo;
    JpegErrors err;
    std::memset(&err, 0, sizeof err);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onErrorExit;
    err.pub.emit_message = onMessage;
    err.lenient = options.lenient;
    if (!create(&cinfo, &err))
        return ReadResult::failure(ReadStatus::OutOfMemory, "out of memory", "jpeg");
    JpegGuard guard{&cinfo};
    jpeg_progress_mgr progress;
    std::memset(&progress, 0, sizeof progress);
    progress.progress_monitor = onProgress;
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));

    auto damaged = [&err]() {
        std::string cause = err.truncated      ? "file is cut short"
                            : err.tooManyScans ? "too many progressive scans"
                                               : err.message;  // also corrupt data
        return ReadResult::failure(ReadStatus::Damaged, "damaged JPEG: " + cause, "jpeg");
    };

    bool tablesOnly = false;
    if (!readHeader(&cinfo, &err, &tablesOnly)) {
        if (tablesOnly)
            return ReadResult::failure(ReadStatus::Unsupported,
                                       "unsupported JPEG: tables only, no image", "jpeg");
        if (err.tooBig)
            return ReadResult::failure(ReadStatus::TooLarge,
                                       std::string("JPEG too large: ") + err.message, "jpeg");
        if (err.unsupported)
            return ReadResult::failure(ReadStatus::Unsupported,
                                       std::string("unsupported JPEG: ") + err.message, "jpeg");
        return damaged();
    }

    bool cmyk = false;
    switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
        case JCS_YCbCr:
        case JCS_RGB: break;
        case JCS_CMYK:
        case JCS_YCCK: cmyk = true; break;
        default:
            return ReadResult::failure(
                ReadStatus::Unsupported,
                "unsupported JPEG: colour space with " + std::to_string(cinfo.num_components) +
                    " components",
                "jpeg");
    }

    ReadResult result = checkImageSize(cinfo.image_width, cinfo.image_height, options, "JPEG");
    result.format = "jpeg";
    if (!result.ok()) return result;
    // Every 8 x 8 block of every component costs Huffman-coded data at least two bits (a DC
    // code and an end-of-block code), one in a progressive file (its DC scans); arithmetic
    // coding has no such floor and is held to 64 blocks a bit. A header that claims more blocks
    // than the file can hold is refused before the pixels are allocated.
    {
        double blocks = 0;
        for (int c = 0; c < cinfo.num_components; ++c)
            blocks += double(cinfo.comp_info[c].width_in_blocks) *
                      double(cinfo.comp_info[c].height_in_blocks);
        const double bitsPerBlock = cinfo.arith_code ? 1.0 / 64 : cinfo.progressive_mode ? 1 : 2;
        const double pixelsPerBlock =
            blocks > 0 ? double(cinfo.image_width) * cinfo.image_height / blocks : 64;
        ReadResult covered = checkDataCoversPixels(cinfo.image_width, cinfo.image_height, size,
                                                   8 / bitsPerBlock * pixelsPerBlock, "JPEG");
        if (!covered.ok()) {
            covered.format = "jpeg";
            return covered;
        }
    }
    if (!allocatePixels(image, int(cinfo.image_width), int(cinfo.image_height)))
        return ReadResult::failure(ReadStatus::OutOfMemory,
                                   "out of memory for a JPEG of " +
                                       std::to_string(cinfo.image_width) + " x " +
                                       std::to_string(cinfo.image_height) + " pixels",
                                   "jpeg");
    bool badLayout = false;
    if (!decode(&cinfo, &err, image.pixels.data(), cmyk, feed, &badLayout)) {
        if (badLayout)
            return ReadResult::failure(ReadStatus::Unsupported,
                                       "unsupported JPEG: unexpected output layout", "jpeg");
        return damaged();
    }
    if (err.warning[0]) result.warning = std::string("damaged JPEG: ") + err.warning;
    return result;
}

}  // namespace

ReadResult readJpeg(const uint8_t* data, size_t size, const ReadOptions& options) {
    Image image;
    return withImage(decodeJpeg(data, size, options, image, nullptr), image);
}

ReadResult readJpegStreaming(const uint8_t* data, size_t size, const ReadOptions& options,
                             Image& image, RowFeed& feed) {
    return decodeJpeg(data, size, options, image, &feed);
}

}  // namespace limn::io

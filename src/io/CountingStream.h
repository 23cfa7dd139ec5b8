// CountingStream: an output stream that passes everything on to another stream's buffer and
// counts the bytes it passed, for a document written straight into its file whose size is
// wanted afterwards.
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>

namespace limn::io {

class CountingStream {
public:
    explicit CountingStream(std::ostream& out) : m_buffer(out.rdbuf()), m_stream(&m_buffer) {}
    CountingStream(const CountingStream&) = delete;
    CountingStream& operator=(const CountingStream&) = delete;

    std::ostream& stream() { return m_stream; }
    // Bytes the underlying buffer took.
    std::uintmax_t bytes() const { return m_buffer.count; }
    // Flushes the underlying buffer; false when the stream or the flush failed.
    bool flush() {
        m_stream.flush();
        return bool(m_stream);
    }

private:
    struct Buffer final : std::streambuf {
        explicit Buffer(std::streambuf* to) : out(to) {}
        std::streambuf* out;
        std::uintmax_t count = 0;
        int_type overflow(int_type c) override {
            if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
            if (!out || traits_type::eq_int_type(out->sputc(traits_type::to_char_type(c)),
                                                 traits_type::eof()))
                return traits_type::eof();
            ++count;
            return c;
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            const std::streamsize put = out ? out->sputn(s, n) : 0;
            if (put > 0) count += std::uintmax_t(put);
            return put;
        }
        int sync() override { return out ? out->pubsync() : -1; }
    };
    Buffer m_buffer;
    std::ostream m_stream;
};

}  // namespace limn::io

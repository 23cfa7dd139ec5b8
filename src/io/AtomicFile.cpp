#include "io/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <streambuf>

namespace limn::io {

// A stream buffer over a file descriptor that remembers the first write error.
class AtomicFile::Buffer : public std::streambuf {
public:
    explicit Buffer(int fd) : m_fd(fd) { setp(m_data, m_data + sizeof m_data); }
    int error() const { return m_error; }
    bool flushAll() { return drain(); }

protected:
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain() {
        if (m_error) return false;
        const char* p = pbase();
        size_t left = size_t(pptr() - pbase());
        while (left > 0) {
            const ssize_t n = ::write(m_fd, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                m_error = errno;
                return false;
            }
            p += n;
            left -= size_t(n);
        }
        setp(m_data, m_data + sizeof m_data);
        return true;
    }

    int m_fd;
    int m_error = 0;
    char m_data[1 << 16];
};

namespace {

std::string errnoText(int e) { return std::strerror(e); }

// The directory part of |path| with its slash ("" for a bare name) and the name.
void splitPath(const std::string& path, std::string& dir, std::string& name) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        dir.clear();
        name = path;
    } else {
        dir = path.substr(0, slash + 1);
        name = path.substr(slash + 1);
    }
}

}  // namespace

AtomicFile::AtomicFile(std::string target) : m_target(std::move(target)) {}

AtomicFile::~AtomicFile() { discard(); }

WriteResult AtomicFile::open() {
    if (m_fd >= 0) return {false, "already open"};
    std::string dir, name;
    splitPath(m_target, dir, name);
    if (name.empty() || name == "." || name == "..")
        return {false, "'" + m_target + "' is not a file name"};
    static std::atomic<unsigned> counter{0};
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tag[64];
        std::snprintf(tag, sizeof tag, ".%ld.%u.%llx.tmp", long(::getpid()), counter++,
                      static_cast<unsigned long long>(ticks) + unsigned(attempt));
        std::string temp = dir + "." + name + tag;
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            const int e = errno;
            return {false, "cannot create a file in " + (dir.empty() ? std::string(".") : dir) +
                               ": " + errnoText(e)};
        }
        m_fd = fd;
        m_temp = std::move(temp);
        try {
            m_buffer = std::make_unique<Buffer>(fd);
            m_stream = std::make_unique<std::ostream>(m_buffer.get());
        } catch (...) {
            discard();
            return {false, "out of memory"};
        }
        return {};
    }
    return {false, "cannot find a free temporary name beside " + m_target};
}

std::ostream& AtomicFile::stream() { return *m_stream; }

WriteResult AtomicFile::commit() {
    if (m_fd < 0 || !m_stream) return {false, "file not open"};
    WriteResult failed{false, {}};
    m_stream->flush();
    if (!m_buffer->flushAll() || !*m_stream) {
        const int e = m_buffer->error();
        failed.message = "cannot write " + m_target + ": " + (e ? errnoText(e) : "stream error");
    } else if (::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS) {
        failed.message = "cannot write " + m_target + ": " + errnoText(errno);
    } else {
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0) {
            failed.message = "cannot write " + m_target + ": " + errnoText(errno);
        } else if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
            failed.message = "cannot replace " + m_target + ": " + errnoText(errno);
        } else {
            m_committed = true;
            // Make the rename itself durable; a failure here does not undo the result.
            std::string dir, name;
            splitPath(m_target, dir, name);
            const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
            if (dfd >= 0) {
                (void)::fsync(dfd);
                ::close(dfd);
            }
            m_stream.reset();
            m_buffer.reset();
            return {};
        }
    }
    discard();
    return failed;
}

void AtomicFile::discard() {
    m_stream.reset();
    m_buffer.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_committed && !m_temp.empty()) ::unlink(m_temp.c_str());
    m_temp.clear();
}

WriteResult writeFileAtomically(const std::string& path,
                                const std::function<bool(std::ostream&)>& produce) {
    try {
        AtomicFile file(path);
        WriteResult r = file.open();
        if (!r.ok) return r;
        bool produced = false;
        try {
            produced = produce(file.stream());
        } catch (...) {
            produced = false;
        }
        if (!produced && file.stream()) {
            file.discard();
            return {false, "cannot write " + path + ": the output could not be produced"};
        }
        // A stream that failed (a full disk, say) makes commit fail with the cause.
        return file.commit();
    } catch (...) {
        return {false, "cannot write " + path + ": out of memory"};
    }
}

}  // namespace limn::io

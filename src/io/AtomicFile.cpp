#include "io/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

// ---------------------------------------------------------------------------------------------
// Temporary files known to the signal handlers. A fixed table, so that the handlers read it
// without locks or allocation: a slot is claimed (1), filled, and published (2); the handlers
// unlink the paths of published slots only. Temporary files beyond the table's size are not
// registered; the next run's stale-file clearing removes them if the process is killed.

constexpr int kSlots = 64;
struct Slot {
    std::atomic<int> state{0};
    char path[PATH_MAX];
};
// Constant-initialised: zero pages in .bss, none touched until a slot is used.
constinit Slot g_slots[kSlots] = {};

int registerTemp(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (g_slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
            g_slots[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void unregisterTemp(int& slot) {
    if (slot < 0) return;
    g_slots[slot].state.store(1);  // hidden from the handlers before the path is reused
    g_slots[slot].state.store(0);
    slot = -1;
}

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[sizeof kCleanupSignals / sizeof kCleanupSignals[0]];

void onCleanupSignal(int sig) {
    const int saved = errno;
    for (Slot& s : g_slots)
        if (s.state.load() == 2) ::unlink(s.path);
    // The signal's previous disposition (normally: end the process), then the signal again; it
    // is delivered when this handler returns.
    for (size_t i = 0; i < sizeof kCleanupSignals / sizeof kCleanupSignals[0]; ++i)
        if (kCleanupSignals[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
    ::raise(sig);
    errno = saved;
}

// ---------------------------------------------------------------------------------------------
// Temporary names: ".limn-HASH-PID-N.tmp", HASH a 64-bit hash of the target's name. Short
// whatever the target's name, and recognisable as belonging to that target.

uint64_t nameHash(const std::string& name) {
    uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
    for (unsigned char c : name) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string tempPrefix(const std::string& name) {
    char buf[40];
    std::snprintf(buf, sizeof buf, ".limn-%016llx-", static_cast<unsigned long long>(nameHash(name)));
    return buf;
}

// Removes the temporary files of |name| in |dir| left by processes that no longer run.
void clearStale(const std::string& dir, const std::string& name) {
    const std::string prefix = tempPrefix(name);
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    const long self = long(::getpid());
    while (dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (std::strncmp(n, prefix.c_str(), prefix.size()) != 0) continue;
        const size_t len = std::strlen(n);
        if (len < 4 || std::strcmp(n + len - 4, ".tmp") != 0) continue;
        char* end = nullptr;
        const long pid = std::strtol(n + prefix.size(), &end, 10);
        if (pid <= 0 || pid == self || !end || *end != '-') continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;  // still running (or not ours)
        const std::string path = dir + n;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
    }
    ::closedir(d);
}

// ---------------------------------------------------------------------------------------------
// What a target path names.

enum class Kind { NewFile, Replace, Direct, StdStream };

struct Target {
    Kind kind = Kind::NewFile;
    std::string path;  // with links followed
    int stdFd = -1;    // for StdStream
    struct stat st {};
    std::string error;  // non-empty: the target cannot be written
};

// The descriptor a name of the process's own descriptors stands for ("-", /dev/stdout,
// /dev/fd/N, /proc/self/fd/N), or -1.
int ownDescriptor(const std::string& p) {
    if (p == "-" || p == "/dev/stdout") return 1;
    if (p == "/dev/stderr") return 2;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const size_t n = std::strlen(prefix);
        if (p.compare(0, n, prefix) == 0 && p.size() > n && p.size() < n + 8) {
            char* end = nullptr;
            const long fd = std::strtol(p.c_str() + n, &end, 10);
            if (end && *end == '\0' && fd >= 0) return int(fd);
        }
    }
    return -1;
}

Target resolveTarget(const std::string& given) {
    Target t;
    std::string p = given;
    for (int hops = 0;; ++hops) {
        const int fd = ownDescriptor(p);
        if (fd >= 0) {
            t.kind = Kind::StdStream;
            t.stdFd = fd;
            t.path = p;
            return t;
        }
        if (hops > 40) {
            t.error = errnoText(ELOOP);
            return t;
        }
        struct stat ls;
        if (::lstat(p.c_str(), &ls) != 0) {
            if (errno == ENOENT) {
                t.kind = Kind::NewFile;
                t.path = p;
                return t;
            }
            t.error = errnoText(errno);
            return t;
        }
        if (!S_ISLNK(ls.st_mode)) {
            t.path = p;
            t.st = ls;
            if (S_ISDIR(ls.st_mode))
                t.error = "is a directory";
            else
                t.kind = S_ISREG(ls.st_mode) ? Kind::Replace : Kind::Direct;
            return t;
        }
        std::string link(size_t(ls.st_size > 0 ? ls.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
        if (n < 0) {
            t.error = errnoText(errno);
            return t;
        }
        link.resize(size_t(n));
        if (link.empty()) {
            t.error = "empty symbolic link";
            return t;
        }
        if (link[0] == '/') {
            p = link;
        } else {
            std::string dir, name;
            splitPath(p, dir, name);
            p = dir + link;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// AtomicFile

AtomicFile::AtomicFile(std::string target) : m_target(std::move(target)) {}

AtomicFile::~AtomicFile() { discard(); }

WriteResult AtomicFile::attachStream(int fd) {
    try {
        m_buffer = std::make_unique<Buffer>(fd);
        m_stream = std::make_unique<std::ostream>(m_buffer.get());
    } catch (...) {
        discard();
        return {false, "out of memory"};
    }
    return {};
}

WriteResult AtomicFile::openDirect(int fd, bool owned) {
    m_fd = fd;
    m_ownsFd = owned;
    m_direct = true;
    return attachStream(fd);
}

WriteResult AtomicFile::open() {
    if (m_fd >= 0 || m_finished) return {false, "already open"};
    std::string dir, name;
    splitPath(m_target, dir, name);
    if (m_target != "-" && (name.empty() || name == "." || name == ".."))
        return {false, "'" + m_target + "' is not a file name"};

    const Target t = resolveTarget(m_target);
    if (!t.error.empty()) return {false, "cannot write " + m_target + ": " + t.error};
    m_resolved = t.path;
    if (t.kind == Kind::StdStream) {
        // A descriptor of its own, so that closing it leaves the process's stream open.
        const int fd = ::fcntl(t.stdFd, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) return {false, "cannot write " + m_target + ": " + errnoText(errno)};
        return openDirect(fd, true);
    }
    if (t.kind == Kind::Direct) {
        // A FIFO or a device: written as it is, never replaced. (Opening a FIFO waits for its
        // reader, as writing into one does.)
        int fd;
        do {
            fd = ::open(t.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return {false, "cannot write " + m_target + ": " + errnoText(errno)};
        return openDirect(fd, true);
    }

    splitPath(m_resolved, dir, name);
    if (name.empty() || name == "." || name == "..")
        return {false, "'" + m_target + "' is not a file name"};
    if (t.kind == Kind::Replace) {
        m_haveMode = true;
        m_mode = unsigned(t.st.st_mode & 0777);
        m_uid = long(t.st.st_uid);
        m_gid = long(t.st.st_gid);
    }
    clearStale(dir, name);

    static std::atomic<unsigned> counter{0};
    const std::string prefix = dir + tempPrefix(name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tag[48];
        std::snprintf(tag, sizeof tag, "%ld-%u.tmp", long(::getpid()), counter++);
        std::string temp = prefix + tag;
        // Registered before it exists, so that no moment passes in which a signal would leave
        // it behind.
        int slot = registerTemp(temp);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int e = errno;
            unregisterTemp(slot);
            if (e == EEXIST || e == EINTR) continue;
            return {false, "cannot create a file in " + (dir.empty() ? std::string(".") : dir) +
                               ": " + errnoText(e)};
        }
        m_fd = fd;
        m_ownsFd = true;
        m_temp = std::move(temp);
        m_slot = slot;
        if (m_haveMode) {
            // The replaced file's owner where the process may give it (root, or the same user
            // and one of its groups), and its permission bits, before any data is written.
            if (::fchown(fd, uid_t(m_uid), gid_t(m_gid)) != 0) (void)::fchown(fd, uid_t(-1), gid_t(m_gid));
            (void)::fchmod(fd, mode_t(m_mode));
        }
        return attachStream(fd);
    }
    return {false, "cannot find a free temporary name beside " + m_target};
}

std::ostream& AtomicFile::stream() { return *m_stream; }

void AtomicFile::closeFd() {
    if (m_fd >= 0 && m_ownsFd) ::close(m_fd);
    m_fd = -1;
}

WriteResult AtomicFile::finish() {
    if (m_finished) return {};
    if (m_fd < 0 || !m_stream) return {false, "file not open"};
    WriteResult failed{false, {}};
    m_stream->flush();
    if (!m_buffer->flushAll() || !*m_stream) {
        const int e = m_buffer->error();
        failed.message = "cannot write " + m_target + ": " + (e ? errnoText(e) : "stream error");
    } else if (!m_direct && ::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS) {
        failed.message = "cannot write " + m_target + ": " + errnoText(errno);
    } else {
        const int fd = m_fd;
        const bool owned = m_ownsFd;
        m_fd = -1;
        if (owned && ::close(fd) != 0 && errno != EINTR) {
            failed.message = "cannot write " + m_target + ": " + errnoText(errno);
        } else {
            m_stream.reset();
            m_buffer.reset();
            m_finished = true;
            return {};
        }
    }
    discard();
    return failed;
}

WriteResult AtomicFile::publish() {
    if (!m_finished) return {false, "file not finished"};
    if (m_published) return {};
    if (m_direct) {
        m_published = true;
        return {};
    }
    if (::rename(m_temp.c_str(), m_resolved.c_str()) != 0) {
        const int e = errno;
        discard();
        return {false, "cannot replace " + m_target + ": " + errnoText(e)};
    }
    m_published = true;
    unregisterTemp(m_slot);
    m_temp.clear();
    // Make the rename itself durable; a failure here does not undo the result.
    std::string dir, name;
    splitPath(m_resolved, dir, name);
    const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

WriteResult AtomicFile::commit() {
    WriteResult r = finish();
    if (!r.ok) return r;
    return publish();
}

void AtomicFile::discard() {
    m_stream.reset();
    m_buffer.reset();
    closeFd();
    if (!m_published && !m_temp.empty()) ::unlink(m_temp.c_str());
    unregisterTemp(m_slot);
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

// ---------------------------------------------------------------------------------------------
// OutputSet

std::string outputIdentity(const std::string& path) {
    const Target t = resolveTarget(path);
    if (t.kind == Kind::StdStream) {
        struct stat st;
        if (::fstat(t.stdFd, &st) == 0)
            return "dev:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        return "fd:" + std::to_string(t.stdFd);
    }
    if (!t.error.empty() && t.path.empty()) return {};
    if (t.kind != Kind::NewFile)
        return "dev:" + std::to_string(t.st.st_dev) + ":" + std::to_string(t.st.st_ino);
    // Not there yet: its directory's real path and its name.
    std::string dir, name;
    splitPath(t.path, dir, name);
    char* real = ::realpath(dir.empty() ? "." : dir.c_str(), nullptr);
    if (!real) return "path:" + t.path;
    std::string id = std::string("path:") + real + "/" + name;
    std::free(real);
    return id;
}

WriteResult OutputSet::add(const std::string& path, std::function<bool(std::ostream&)> produce) {
    try {
        std::string id = outputIdentity(path);
        for (const Output& o : m_outputs)
            if (o.path == path || (!id.empty() && o.identity == id))
                return {false, "'" + o.path + "' and '" + path + "' name the same file"};
        m_outputs.push_back(Output{path, std::move(id), std::move(produce)});
        return {};
    } catch (...) {
        return {false, "out of memory"};
    }
}

bool isRegularFileTarget(const std::string& path) {
    const Target t = resolveTarget(path);
    return t.error.empty() && t.kind != Kind::StdStream && t.kind != Kind::Direct;
}

WriteResult OutputSet::commit() {
    try {
        auto run = [](AtomicFile& f, const Output& o) -> WriteResult {
            bool produced = false;
            try {
                produced = o.produce(f.stream());
            } catch (...) {
                produced = false;
            }
            if (!produced && f.stream()) {
                f.discard();
                return {false, "cannot write " + o.path + ": the output could not be produced"};
            }
            return f.finish();
        };
        // Files first, into their temporary files; then the outputs written straight through;
        // then every file is renamed into place.
        std::vector<std::unique_ptr<AtomicFile>> staged;
        std::vector<const Output*> direct;
        for (const Output& o : m_outputs) {
            const Target t = resolveTarget(o.path);
            if (t.error.empty() && (t.kind == Kind::StdStream || t.kind == Kind::Direct)) {
                direct.push_back(&o);
                continue;
            }
            staged.push_back(std::make_unique<AtomicFile>(o.path));
            AtomicFile& f = *staged.back();
            WriteResult r = f.open();
            if (r.ok) r = run(f, o);
            if (!r.ok) return r;  // the staged files are discarded with |staged|
        }
        for (const Output* o : direct) {
            AtomicFile f(o->path);
            WriteResult r = f.open();
            if (r.ok) r = run(f, *o);
            if (!r.ok) return r;
        }
        for (auto& f : staged) {
            WriteResult r = f->publish();
            if (!r.ok) return r;
        }
        return {};
    } catch (...) {
        return {false, "out of memory"};
    }
}

// ---------------------------------------------------------------------------------------------

void installSignalCleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (size_t i = 0; i < sizeof kCleanupSignals / sizeof kCleanupSignals[0]; ++i) {
            const int sig = kCleanupSignals[i];
            struct sigaction old {};
            if (::sigaction(sig, nullptr, &old) != 0) continue;
            if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
            g_previous[i] = old;
            struct sigaction sa {};
            sa.sa_handler = onCleanupSignal;
            sigfillset(&sa.sa_mask);
            sa.sa_flags = 0;
            ::sigaction(sig, &sa, nullptr);
        }
    });
}

}  // namespace limn::io

// limn-test-libs: limn_io
// Output files: one rule for every kind of target (regular files and new paths replaced
// atomically, links followed, FIFOs, devices and standard output written straight through),
// short temporary names, modes and owners kept, temporary files removed on signals and cleared
// after a killed run, and several outputs committed together or not at all.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "io/AtomicFile.h"

namespace fs = std::filesystem;
using namespace limn::io;

namespace {

class TempDir {
public:
    TempDir() {
        std::string t = (fs::temp_directory_path() / "limn_atomic_XXXXXX").string();
        if (!mkdtemp(t.data())) ADD_FAILURE() << "mkdtemp";
        m_path = t;
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_path, ec);
    }
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(m_path)) n.push_back(e.path().filename());
        std::sort(n.begin(), n.end());
        return n;
    }

private:
    fs::path m_path;
};

void writeText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

std::string readText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

WriteResult writeString(const std::string& path, const std::string& text) {
    return writeFileAtomically(path, [&](std::ostream& o) {
        o << text;
        return true;
    });
}

mode_t modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(AtomicTargets, EveryKindOfTargetKeepsItsKind) {
    TempDir dir;
    writeText(dir.file("old.svg"), "old");
    writeText(dir.file("linked.svg"), "old");
    ::symlink("linked.svg", dir.file("link.svg").c_str());             // relative
    ::symlink(dir.file("link.svg").c_str(), dir.file("chain.svg").c_str());  // to a link
    ::symlink("missing.svg", dir.file("dangling.svg").c_str());
    fs::create_directory(dir.file("sub"));
    ::symlink("../old2.svg", dir.file("sub/up.svg").c_str());

    struct Case {
        const char* path;
        const char* written;  // the file that must then hold the new contents
    };
    const Case cases[] = {
        {"old.svg", "old.svg"},        {"new.svg", "new.svg"},
        {"link.svg", "linked.svg"},    {"chain.svg", "linked.svg"},
        {"dangling.svg", "missing.svg"}, {"sub/up.svg", "old2.svg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string text = std::string("new contents for ") + c.path;
        const WriteResult r = writeString(dir.file(c.path), text);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(readText(dir.file(c.written)), text);
    }
    for (const char* link : {"link.svg", "chain.svg", "dangling.svg", "sub/up.svg"})
        EXPECT_TRUE(fs::is_symlink(dir.file(link))) << link;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"chain.svg", "dangling.svg", "link.svg",
                                                     "linked.svg", "missing.svg", "new.svg",
                                                     "old.svg", "old2.svg", "sub"}));

    // A FIFO is written into, not replaced: its reader gets the document.
    const std::string fifo = dir.file("pipe.svg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = readText(fifo); });
    const WriteResult r = writeString(fifo, "through the fifo");
    reader.join();
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(received, "through the fifo");
    struct stat st;
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // Devices: /dev/null takes anything; /dev/full fails with the cause; both stay devices.
    EXPECT_TRUE(writeString("/dev/null", "discarded").ok);
    const WriteResult full = writeString("/dev/full", std::string(100000, 'x'));
    EXPECT_FALSE(full.ok);
    EXPECT_NE(full.message.find("No space left"), std::string::npos) << full.message;
    for (const char* dev : {"/dev/null", "/dev/full"}) {
        ASSERT_EQ(::lstat(dev, &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << dev;
    }

    // A directory is refused before anything is written.
    const WriteResult d = writeString(dir.file("sub"), "x");
    EXPECT_FALSE(d.ok);
    EXPECT_NE(d.message.find("is a directory"), std::string::npos) << d.message;
}

TEST(AtomicTargets, StandardOutputIsWrittenStraightThrough) {
    // "-" and /dev/stdout are the process's standard output: here redirected into a file, which
    // gets the text appended where the stream stands (no temporary file, no rename).
    TempDir dir;
    const std::string capture = dir.file("captured");
    std::fflush(stdout);
    const int saved = ::dup(1);
    ASSERT_GE(saved, 0);
    const int fd = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, 1);
    ::close(fd);
    const WriteResult a = writeString("-", "first ");
    const WriteResult b = writeString("/dev/stdout", "second");
    ::dup2(saved, 1);
    ::close(saved);
    ASSERT_TRUE(a.ok) << a.message;
    ASSERT_TRUE(b.ok) << b.message;
    EXPECT_EQ(readText(capture), "first second");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"captured"});
    EXPECT_TRUE(fs::is_symlink("/dev/stdout") || fs::is_character_file("/dev/stdout"));
}

TEST(AtomicTargets, LongNamesModesAndOwners) {
    TempDir dir;
    // Names up to the file system's 255 bytes: the temporary name beside them stays short.
    for (size_t len : {232u, 240u, 250u, 255u}) {
        const std::string name = std::string(len - 4, 'n') + ".svg";
        const WriteResult r = writeString(dir.file(name), "long");
        ASSERT_TRUE(r.ok) << len << ": " << r.message;
        EXPECT_EQ(readText(dir.file(name)), "long");
        fs::remove(dir.file(name));
    }

    // A replaced file keeps its permission bits; a new one gets 0666 less the umask.
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0755)}) {
        const std::string path = dir.file("kept.svg");
        writeText(path, "old");
        ::chmod(path.c_str(), mode);
        ASSERT_TRUE(writeString(path, "new").ok);
        EXPECT_EQ(modeOf(path), mode);
    }
    for (mode_t mask : {mode_t(022), mode_t(077)}) {
        const mode_t before = ::umask(mask);
        const std::string path = dir.file("fresh" + std::to_string(mask) + ".svg");
        ASSERT_TRUE(writeString(path, "new").ok);
        ::umask(before);
        EXPECT_EQ(modeOf(path), 0666 & ~mask);
    }

    // The owner and group of a replaced file, where the process may set them (as root).
    if (::geteuid() == 0) {
        const std::string path = dir.file("owned.svg");
        writeText(path, "old");
        ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
        ASSERT_TRUE(writeString(path, "new").ok);
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
}

namespace {

// A child process that opens |target|, writes into its temporary file, reports through the
// pipe that it did so, and waits; with |cleanup| it has the signal handlers installed first.
pid_t startWriter(const std::string& target, bool cleanup, int ready[2]) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        if (cleanup) installSignalCleanup();
        AtomicFile f(target);
        if (!f.open().ok) ::_exit(3);
        f.stream() << std::string(100000, 'x');
        f.stream().flush();
        char c = 1;
        (void)::write(ready[1], &c, 1);
        for (;;) ::pause();
    }
    return pid;
}

void waitReady(int ready[2]) {
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
}

}  // namespace

TEST(AtomicSignals, TemporaryFilesGoOnSignalsAndAfterAKilledRun) {
    TempDir dir;
    const std::string target = dir.file("out.svg");
    writeText(target, "old");

    // SIGINT and SIGTERM: the handler removes the temporary file and the signal still ends the
    // process; the target is untouched.
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = startWriter(target, true, ready);
        ASSERT_GT(pid, 0);
        struct Reaper {
            pid_t pid;
            bool done = false;
            ~Reaper() {
                if (!done) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                }
            }
        } reaper{pid};
        ::close(ready[1]);
        waitReady(ready);
        ::close(ready[0]);
        EXPECT_EQ(dir.names().size(), 2u);  // the target and the child's temporary file
        ::kill(pid, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        reaper.done = true;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"out.svg"});
        EXPECT_EQ(readText(target), "old");
    }

    // SIGKILL cannot be caught: the file stays behind, and the next write to the same target
    // clears it once its process is gone. A running writer's file stays. (The children are
    // killed on every way out of the test, so that none outlives it.)
    struct Child {
        pid_t pid = -1;
        ~Child() {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
        void kill() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    };
    auto start = [&](Child& c) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        c.pid = startWriter(target, false, ready);
        ::close(ready[1]);
        waitReady(ready);
        ::close(ready[0]);
    };
    Child killed;
    start(killed);
    killed.kill();
    ASSERT_EQ(dir.names().size(), 2u);  // the target and the killed run's file

    writeText(dir.file("other.svg"), "other");
    ASSERT_TRUE(writeString(dir.file("other.svg"), "x").ok);  // another target: nothing cleared
    EXPECT_EQ(dir.names().size(), 3u);

    Child running;
    start(running);  // its own write clears the killed run's file
    EXPECT_EQ(dir.names().size(), 3u);
    ASSERT_TRUE(writeString(target, "new").ok);
    EXPECT_EQ(readText(target), "new");
    EXPECT_EQ(dir.names().size(), 3u);  // the running writer's file stays

    running.kill();
    ASSERT_TRUE(writeString(target, "newer").ok);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"other.svg", "out.svg"}));
}

TEST(OutputSet, AllOrNothing) {
    TempDir dir;
    const std::string svg = dir.file("a.svg"), png = dir.file("a.png");
    writeText(svg, "old svg");
    writeText(png, "old png");
    auto text = [](std::string t) {
        return [t](std::ostream& o) {
            o << t;
            return true;
        };
    };

    // Two outputs naming one file, directly, through another spelling, or through a link.
    ::symlink("a.svg", dir.file("alias.svg").c_str());
    const std::string viaParent =
        dir.file("../" + fs::path(svg).parent_path().filename().string() + "/a.svg");
    for (const std::string& other : {svg, dir.file("./a.svg"), dir.file("alias.svg"), viaParent}) {
        SCOPED_TRACE(other);
        OutputSet set;
        ASSERT_TRUE(set.add(svg, text("x")).ok);
        const WriteResult r = set.add(other, text("y"));
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.message.find("name the same file"), std::string::npos) << r.message;
        EXPECT_EQ(set.size(), 1u);
    }
    {
        OutputSet set;  // two new files with one name
        fs::create_directory(dir.file("sub"));
        ASSERT_TRUE(set.add(dir.file("n.svg"), text("x")).ok);
        EXPECT_FALSE(set.add(dir.file("sub/../n.svg"), text("y")).ok);
        fs::remove(dir.file("sub"));
    }

    // One output that cannot be written (its folder does not exist, or its producer fails):
    // the other, though written, is not committed either.
    for (int failing = 0; failing < 2; ++failing) {
        SCOPED_TRACE(failing);
        OutputSet set;
        ASSERT_TRUE(set.add(svg, text("new svg")).ok);
        if (failing == 0)
            ASSERT_TRUE(set.add(dir.file("missing/a.png"), text("new png")).ok);
        else
            ASSERT_TRUE(set.add(png, [](std::ostream&) { return false; }).ok);
        EXPECT_FALSE(set.commit().ok);
        EXPECT_EQ(readText(svg), "old svg");
        EXPECT_EQ(readText(png), "old png");
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.png", "a.svg", "alias.svg"}));
    }

    OutputSet set;
    ASSERT_TRUE(set.add(svg, text("new svg")).ok);
    ASSERT_TRUE(set.add(png, text("new png")).ok);
    ASSERT_TRUE(set.add("/dev/null", text("ignored")).ok);
    const WriteResult r = set.commit();
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(readText(svg), "new svg");
    EXPECT_EQ(readText(png), "new png");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.png", "a.svg", "alias.svg"}));
}

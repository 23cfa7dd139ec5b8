// Writing an output so that it appears whole or not at all, whatever the target is.
//
// One rule for every target, decided when the file is opened:
// - a regular file, or a path where nothing exists yet: the contents go to a temporary file in
//   the same directory (a short name, so that any target name that fits the directory fits),
//   which is flushed to disk and renamed over the target in one step. A file being replaced
//   keeps its permission bits and, where the process may set them, its owner and group; a new
//   file gets 0666 less the umask, like any new file.
// - a symbolic link: followed (through any chain of links, relative ones from the link's own
//   directory) to the path it names, which is then written by these rules; the link stays a
//   link and its target is replaced atomically beside the target.
// - "-", /dev/stdout and /dev/stderr: the process's own standard output (error) stream; a FIFO
//   or a device node: opened and written straight through. No temporary file, no rename: such a
//   target is never replaced by a regular file.
// On any failure the temporary file is removed and the target is left as it was.
//
// Interruption: temporary files are registered while they exist. installSignalCleanup() sets
// handlers for SIGINT, SIGTERM and SIGHUP that remove every registered temporary file and then
// let the signal take its course (the previous disposition, normally the end of the process).
// A run killed outright (SIGKILL, power loss) leaves its temporary file behind; the next write
// to the same target removes those of processes that no longer exist.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace limn::io {

struct WriteResult {
    bool ok = true;
    std::string message;  // the cause when !ok, e.g. "cannot create a file in out: Permission denied"
};

class AtomicFile {
public:
    explicit AtomicFile(std::string target);
    ~AtomicFile();  // removes the temporary file unless the file was published
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Resolves the target and opens what is written: the temporary file beside it, or the
    // stream, FIFO or device itself. Clears stale temporary files of the same target.
    WriteResult open();
    // The stream of the output; valid after a successful open().
    std::ostream& stream();
    // finish() then publish().
    WriteResult commit();
    // Flushes the data (and, for a temporary file, syncs it, gives it its final mode and closes
    // it) without making it visible. After a failure nothing is left (discard()).
    WriteResult finish();
    // Renames the finished temporary file onto the target (nothing to do for a direct target).
    WriteResult publish();
    // Removes the temporary file without touching the target.
    void discard();

    // The path as given.
    const std::string& target() const { return m_target; }
    // The path written in the end: the target with its symbolic links followed.
    const std::string& resolvedTarget() const { return m_resolved; }
    // The temporary file while it exists, else empty.
    const std::string& tempPath() const { return m_temp; }
    // True when the output is written straight through (standard output, FIFO, device).
    bool direct() const { return m_direct; }

private:
    class Buffer;
    WriteResult openDirect(int fd, bool owned);
    WriteResult attachStream(int fd);
    void closeFd();
    std::string m_target;
    std::string m_resolved;
    std::string m_temp;
    int m_fd = -1;
    bool m_ownsFd = true;
    bool m_direct = false;
    bool m_finished = false;
    bool m_published = false;
    bool m_haveMode = false;  // m_mode, m_uid and m_gid are those of the file being replaced
    unsigned m_mode = 0;
    long m_uid = -1;
    long m_gid = -1;
    int m_slot = -1;  // registration of m_temp for the signal handlers
    std::unique_ptr<Buffer> m_buffer;
    std::unique_ptr<std::ostream> m_stream;
};

// Runs |produce| on the stream of an AtomicFile for |path| and commits it when produce returns
// true and the stream is good; otherwise nothing is left behind. An exception from produce is
// caught and reported as a failure.
WriteResult writeFileAtomically(const std::string& path,
                                const std::function<bool(std::ostream&)>& produce);

// Several outputs of one run, committed together: every file is written to its temporary file
// first, and only when all of them were written are they renamed into place. When any of them
// fails, none of the files is replaced (an output written straight through, such as standard
// output, cannot be taken back; those are written after every file was staged, so a failing
// file stops them too).
class OutputSet {
public:
    // Adds an output. Refused (and the set unchanged) when the path names the same file as an
    // output already added, through links or another spelling of the path.
    WriteResult add(const std::string& path, std::function<bool(std::ostream&)> produce);
    // Writes every output and commits them all, or none. The first failure is reported.
    WriteResult commit();
    size_t size() const { return m_outputs.size(); }

private:
    struct Output {
        std::string path;
        std::string identity;  // the resolved file, to find two outputs with one name
        std::function<bool(std::ostream&)> produce;
    };
    std::vector<Output> m_outputs;
};

// True when an output to |path| goes through a temporary file renamed into place (a regular
// file or a new path that can be written); false for standard output, a FIFO or a device,
// which are written straight through, and for a path that cannot be written.
bool isRegularFileTarget(const std::string& path);

// An identity of the file |path| would write (its links followed, the directory made absolute,
// or the device and inode of an existing file), for comparing two paths; empty when the path
// cannot be resolved.
std::string outputIdentity(const std::string& path);

// Installs the handlers that remove registered temporary files on SIGINT, SIGTERM and SIGHUP
// (signals the process ignores stay ignored). Safe to call more than once.
void installSignalCleanup();

}  // namespace limn::io

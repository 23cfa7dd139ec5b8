// Writing a file so that it appears whole or not at all.
//
// The contents go to a new temporary file in the target's own directory (so the final rename
// stays within one file system); on success the data are flushed to disk and the temporary
// file is renamed over the target in one step. On any failure the temporary file is removed
// and the target is left exactly as it was: no half-written file, no stale one replaced.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace limn::io {

struct WriteResult {
    bool ok = true;
    std::string message;  // the cause when !ok, e.g. "cannot create a file in out: Permission denied"
};

class AtomicFile {
public:
    explicit AtomicFile(std::string target);
    ~AtomicFile();  // removes the temporary file unless commit() succeeded
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file (mode 0666 less the umask, like any new file).
    WriteResult open();
    // The stream into the temporary file; valid after a successful open().
    std::ostream& stream();
    // Flushes, syncs and closes the temporary file and renames it onto the target. After a
    // failure the temporary file is gone.
    WriteResult commit();
    // Removes the temporary file without touching the target.
    void discard();

    const std::string& target() const { return m_target; }
    const std::string& tempPath() const { return m_temp; }

private:
    class Buffer;
    std::string m_target;
    std::string m_temp;
    int m_fd = -1;
    std::unique_ptr<Buffer> m_buffer;
    std::unique_ptr<std::ostream> m_stream;
    bool m_committed = false;
};

// Runs |produce| on the stream of an AtomicFile for |path| and commits it when produce returns
// true and the stream is good; otherwise nothing is left behind. An exception from produce is
// caught and reported as a failure.
WriteResult writeFileAtomically(const std::string& path,
                                const std::function<bool(std::ostream&)>& produce);

}  // namespace limn::io

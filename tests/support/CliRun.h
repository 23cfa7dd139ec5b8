// Running the real limn binary from a test: the command line through /bin/sh, its exit code,
// standard output and standard error; a fresh folder per test.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace limn_test {

namespace fs = std::filesystem;

inline const std::string kLimn = std::string(LIMN_BINARY_DIR) + "/limn";
inline const std::string kData = LIMN_TEST_DATA;
inline const std::string kTools = std::string(LIMN_TEST_DATA) + "/../tools";
inline const std::string kSchema = std::string(LIMN_TEST_DATA) + "/../../docs/result.schema.json";

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Outcome {
    int code;
    std::string out;
    std::string err;
};

// Runs |command| with /bin/sh; "limn" at the start of a word is not replaced: use kLimn.
inline Outcome shell(const std::string& command) {
    const std::string base = (fs::temp_directory_path() /
                              ("limn_cli_run_" + std::to_string(getpid()))).string();
    const std::string full =
        "( " + command + " ) > " + quote(base + ".out") + " 2> " + quote(base + ".err");
    const int status = std::system(full.c_str());
    Outcome o{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(base + ".out"),
              slurp(base + ".err")};
    fs::remove(base + ".out");
    fs::remove(base + ".err");
    return o;
}

// limn with |args| (already quoted where needed).
inline Outcome limn(const std::string& args) { return shell(quote(kLimn) + " " + args); }

inline bool havePython(const char* modules) {
    return std::system(("/usr/bin/python3 -c 'import " + std::string(modules) + "' 2> /dev/null")
                           .c_str()) == 0;
}
inline bool haveTool(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " > /dev/null").c_str()) == 0;
}

// The distinct fill="#rrggbb" values of an SVG document.
inline std::set<std::string> svgFills(const std::string& svg) {
    std::set<std::string> fills;
    for (size_t p = 0; (p = svg.find("fill=\"#", p)) != std::string::npos; p += 7)
        fills.insert(svg.substr(p + 6, 7));
    return fills;
}

// A number that follows |key| in a one-line JSON text ("psnr": 20.1); NaN when absent.
inline double jsonNumber(const std::string& json, const std::string& key) {
    const size_t p = json.find("\"" + key + "\":");
    if (p == std::string::npos) return std::nan("");
    return std::strtod(json.c_str() + p + key.size() + 3, nullptr);
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("limn_cli_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    std::string q(const std::string& name) const { return quote(path(name)); }
    void write(const std::string& name, const std::string& bytes) const {
        fs::create_directories(fs::path(path(name)).parent_path());
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    void copy(const std::string& dataFile, const std::string& name) const {
        fs::create_directories(fs::path(path(name)).parent_path());
        fs::copy_file(kData + "/" + dataFile, path(name), fs::copy_options::overwrite_existing);
    }
    fs::path dir;
};

}  // namespace limn_test

// Runs a program as a child process: in a given directory, with stdin fed from a string (or
// /dev/null) and stdout and stderr collected through pipes, killed with whatever it started
// when it runs past its time or prints too much. Also the run directory and whole-file reads
// and writes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

constexpr std::size_t output_limit = 64u << 20;  // per run, stdout and stderr together

struct RunRequest {
    std::string binary;
    std::vector<std::string> argv;
    std::filesystem::path dir;
    std::optional<std::string> stdin_text;  // nullopt: stdin is /dev/null
    double timeout_seconds;
};

struct RunResult {
    std::string out;
    std::string err;
    int wait_status = 0;
    bool timed_out = false;
    bool too_much_output = false;
    std::string start_error;  // set when zelk could not be started
};

RunResult run_program(const RunRequest& request);

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it when it goes.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    bool created() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes the file, making the directories above it as needed.
bool write_file(const std::filesystem::path& path, const std::string& content);
std::optional<std::string> read_file(const std::filesystem::path& path);

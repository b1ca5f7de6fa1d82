#include "test_text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace test_text {

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return "";
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string corpus_file::full_path() const {
    return std::string(KVAL_CORPUS_DIR) + "/" + source + "/" + path;
}

bool corpus_file::framed() const {
    return kind == "pds-sized-records" || kind == "sized-records-text" || kind == "pds3-in-applesingle";
}

// Columns are taken by position: source, path, bytes, sha, kind, role. The sha is read just to
// step over it. A row that ends early leaves its later fields empty, and a row without a path is
// dropped.
std::vector<corpus_file> corpus() {
    std::vector<corpus_file> files;
    std::ifstream in(std::string(KVAL_CORPUS_DIR) + "/MANIFEST.tsv");
    if (!in) return files;
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        std::istringstream row(line);
        corpus_file file;
        std::string bytes, sha;
        std::getline(row, file.source, '\t');
        std::getline(row, file.path, '\t');
        std::getline(row, bytes, '\t');
        std::getline(row, sha, '\t');
        std::getline(row, file.kind, '\t');
        std::getline(row, file.role, '\t');
        file.bytes = std::atol(bytes.c_str());
        if (!file.path.empty()) files.push_back(file);
    }
    return files;
}

bool corpus_present() {
    std::ifstream in(std::string(KVAL_CORPUS_DIR) + "/MANIFEST.tsv");
    if (!in) std::printf("corpus not found at %s: skipped\n", KVAL_CORPUS_DIR);
    return static_cast<bool>(in);
}

namespace {
// Runs `write` on a stream that collects into memory and returns what it wrote.
template <typename Write>
std::string capture(Write write) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    if (stream == nullptr) {
        ADD_FAILURE() << "open_memstream failed";
        return "";
    }
    write(stream);
    // Closing flushes the stream and settles buffer and size, so it must come before they are
    // read; the buffer then belongs to the caller and is freed here.
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}
}  // namespace

std::string written(const KVAL_parameter *parameter, int depth, int *result) {
    return capture([&](FILE *stream) {
        int code = KVAL_write_parameter(parameter, stream, depth);
        if (result) *result = code;
    });
}

std::string written_value(const KVAL_value *value, int *result) {
    return capture([&](FILE *stream) {
        int code = KVAL_write_value(value, stream);
        if (result) *result = code;
    });
}

std::string temporary_file(const std::string &name, const std::string &bytes) {
    // One folder serves the whole process, so a second call with the same name overwrites the
    // earlier file.
    static std::string folder;
    if (folder.empty()) {
        // mkdtemp replaces the X characters in place, which needs a writable array.
        char pattern[] = "/tmp/kval-test-XXXXXX";
        const char *made = mkdtemp(pattern);
        folder = made ? made : "/tmp";
    }
    std::string path = folder + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return path;
}

run_result run_report(const std::vector<std::string> &arguments, const std::string &input, report_output output) {
    run_result result;
    std::string in_path = temporary_file("report.in", input);
    std::string out_path = temporary_file("report.out", "");
    std::string err_path = temporary_file("report.err", "");
    int pipe_ends[2] = {-1, -1};
    if (output == report_output::broken_pipe && pipe(pipe_ends) != 0) {
        ADD_FAILURE() << "no pipe";
        return result;
    }
    if (pipe_ends[0] >= 0) close(pipe_ends[0]);
    const char *out_target = output == report_output::full_device ? "/dev/full" : out_path.c_str();
    pid_t child = fork();
    if (child == 0) {
        if (!std::freopen(in_path.c_str(), "rb", stdin) || !std::freopen(out_target, "wb", stdout) ||
            !std::freopen(err_path.c_str(), "wb", stderr))
            _exit(127);
        if (output == report_output::closed) close(STDOUT_FILENO);
        if (output == report_output::broken_pipe && dup2(pipe_ends[1], STDOUT_FILENO) < 0) _exit(127);
        signal(SIGPIPE, SIG_DFL);  // as a shell starts it
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>("KVAL_report"));
        for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        execv(KVAL_REPORT_PATH, argv.data());
        _exit(127);
    }
    if (pipe_ends[1] >= 0) close(pipe_ends[1]);
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

}  // namespace test_text

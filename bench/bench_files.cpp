/*
 * Supplies the benchmarks with input and output files. Label paths come from a tab-separated
 * manifest under the corpus directory, while generated text goes into one folder shared by the
 * whole process. That folder is created by the first temporary_file call and deleted with its
 * files during normal exit, so the returned paths must not be used after that. Failed reads and
 * writes end the process, but a missing manifest just yields no labels.
 */
#include "bench_files.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace bench {

std::string corpus_dir() {
    const char *override_dir = std::getenv("KVAL_CORPUS_DIR");
    // A variable that is set but empty counts as unset, so the compiled-in path applies.
    return override_dir && *override_dir ? override_dir : KVAL_CORPUS_DIR;
}

std::vector<corpus_label> corpus_labels() {
    std::vector<corpus_label> labels;
    const std::string dir = corpus_dir();
    std::ifstream manifest(dir + "/MANIFEST.tsv");
    std::string line;
    std::getline(manifest, line);  // column names
    while (std::getline(manifest, line)) {
        std::istringstream row(line);
        std::string source, path, bytes, sha, kind, role;
        std::getline(row, source, '\t');
        std::getline(row, path, '\t');
        std::getline(row, bytes, '\t');
        std::getline(row, sha, '\t');
        std::getline(row, kind, '\t');
        std::getline(row, role, '\t');
        if (role != "label" || path.empty()) continue;
        labels.push_back({source + "/" + path, dir + "/" + source + "/" + path, kind});
    }
    return labels;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

namespace {

class temporary_folder {
public:
    temporary_folder() {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kval_bench.XXXXXX";
        path_.assign(pattern.begin(), pattern.end());
        // mkdtemp replaces the X characters in place, so it needs a writable, terminated buffer.
        path_.push_back('\0');
        if (mkdtemp(path_.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
    }
    ~temporary_folder() {
        // Files go first because rmdir removes only an empty directory.
        for (const std::string &file : files_) unlink(file.c_str());
        rmdir(path_.data());
    }
    // Records the name for cleanup before the file exists; creating it is the caller's job.
    std::string add(const std::string &name) {
        std::string file = std::string(path_.data()) + "/" + name;
        files_.push_back(file);
        return file;
    }

private:
    std::vector<char> path_;
    std::vector<std::string> files_;
};

temporary_folder &folder() {
    static temporary_folder instance;
    return instance;
}

}  // namespace

std::string temporary_file(const std::string &name, const std::string &bytes) {
    std::string path = folder().add(name);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    return path;
}

std::FILE *null_output() {
    static std::FILE *stream = [] {
        std::FILE *opened = std::fopen("/dev/null", "w");
        // setvbuf must come before any output on the stream.
        if (opened) std::setvbuf(opened, nullptr, _IOFBF, 1 << 16);
        return opened;
    }();
    return stream;
}

}  // namespace bench

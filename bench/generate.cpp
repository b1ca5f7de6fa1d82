// Writes a generated label to standard output or to a file:
//   generate SIZE [SEED] [OUTPUT]     SIZE in bytes, with an optional K, M or G suffix (powers of 1024)
//   generate -p COUNT [SEED] [OUTPUT] a label of about COUNT parameters
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "label_generator.h"

namespace {

bool parse_size(const char *text, std::size_t &size) {
    char *end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text) return false;
    switch (*end) {
    case 'K': case 'k': value <<= 10; ++end; break;
    case 'M': case 'm': value <<= 20; ++end; break;
    case 'G': case 'g': value <<= 30; ++end; break;
    default: break;
    }
    if (*end != '\0') return false;
    size = static_cast<std::size_t>(value);
    return true;
}

int usage(const char *program) {
    std::fprintf(stderr, "usage: %s SIZE[K|M|G] [SEED] [OUTPUT]\n       %s -p COUNT [SEED] [OUTPUT]\n",
                 program, program);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    int next = 1;
    bench::label_shape shape;
    bool by_parameters = next < argc && std::strcmp(argv[next], "-p") == 0;
    if (by_parameters) ++next;
    if (next >= argc) return usage(argv[0]);
    std::size_t amount = 0;
    if (!parse_size(argv[next++], amount) || amount == 0) return usage(argv[0]);
    (by_parameters ? shape.parameters : shape.bytes) = amount;
    if (next < argc) {
        std::size_t seed = 0;
        if (!parse_size(argv[next++], seed)) return usage(argv[0]);
        shape.seed = seed;
    }
    const std::string label = bench::generate_label(shape);
    FILE *out = stdout;
    if (next < argc) {
        out = std::fopen(argv[next], "wb");
        if (out == nullptr) {
            std::perror(argv[next]);
            return 1;
        }
    }
    bool written = std::fwrite(label.data(), 1, label.size(), out) == label.size();
    if (out != stdout) written = std::fclose(out) == 0 && written;
    else written = std::fflush(out) == 0 && written;
    if (!written) {
        std::perror("generate");
        return 1;
    }
    return 0;
}

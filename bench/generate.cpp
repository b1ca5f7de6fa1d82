// Writes a generated label to standard output or to a file:
//   generate SIZE [SEED] [OUTPUT]     SIZE in bytes, with an optional K, M or G suffix (powers of 1024)
//   generate -p COUNT [SEED] [OUTPUT] a label of about COUNT parameters
//   generate -h KIND SIZE [OUTPUT]    a hostile input (hostile_inputs.h) of about SIZE bytes:
//                                     unclosed-comments, plain (the same bytes per line), or
//                                     eol-lines (a VICAR front label, then SIZE bytes of "A" lines)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostile_inputs.h"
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
    std::fprintf(stderr,
                 "usage: %s SIZE[K|M|G] [SEED] [OUTPUT]\n       %s -p COUNT [SEED] [OUTPUT]\n"
                 "       %s -h unclosed-comments|plain|eol-lines SIZE[K|M|G] [OUTPUT]\n",
                 program, program, program);
    return 2;
}

// A hostile input of the named kind; false for an unknown name.
bool hostile_input(const char *kind, std::size_t bytes, std::string &text) {
    if (std::strcmp(kind, "unclosed-comments") == 0)
        text = bench::hostile_lines(bench::hostile_kind::unclosed_comments, bytes);
    else if (std::strcmp(kind, "plain") == 0)
        text = bench::hostile_lines(bench::hostile_kind::plain_lines, bytes);
    else if (std::strcmp(kind, "eol-lines") == 0)
        text = bench::vicar_file(bench::hostile_lines(bench::hostile_kind::end_of_file_lines, bytes));
    else
        return false;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    int next = 1;
    bench::label_shape shape;
    bool hostile = next + 1 < argc && std::strcmp(argv[next], "-h") == 0;
    const char *kind = hostile ? argv[++next] : nullptr;
    if (hostile) ++next;
    bool by_parameters = !hostile && next < argc && std::strcmp(argv[next], "-p") == 0;
    if (by_parameters) ++next;
    if (next >= argc) return usage(argv[0]);
    std::size_t amount = 0;
    if (!parse_size(argv[next++], amount) || amount == 0) return usage(argv[0]);
    (by_parameters ? shape.parameters : shape.bytes) = amount;
    if (!hostile && next < argc) {
        std::size_t seed = 0;
        if (!parse_size(argv[next++], seed)) return usage(argv[0]);
        shape.seed = seed;
    }
    std::string label;
    if (!hostile)
        label = bench::generate_label(shape);
    else if (!hostile_input(kind, amount, label))
        return usage(argv[0]);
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

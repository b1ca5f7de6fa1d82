// The library's own verdict on each file named on the command line, read as kval reads
// it (options --strict and --limit BYTES before the files), for the tests of the kval
// program to hold its diagnostics against. For each file:
//   F <TAB> path
//   V <TAB> part <TAB> outcome <TAB> code <TAB> offset <TAB> line <TAB> column <TAB> message
//   R <TAB> part <TAB> code <TAB> offset <TAB> line <TAB> column <TAB> message
// part is "front" for the label at the file's start, "eol" for an end-of-file label read
// after a front label that ended well; outcome is KVAL_CLEAN (0) ... KVAL_CUT (3), and V
// gives the stop.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KVAL_get_PDS_EOL.h"

namespace {

void print_finding(const char *tag, const char *part, const KVAL_finding &found, int outcome) {
    std::printf("%s\t%s\t", tag, part);
    if (outcome >= 0) std::printf("%d\t", outcome);
    std::printf("%d\t%lu\t%lu\t%lu\t%s\n", found.code, found.offset, found.line, found.column, found.message);
}

void print_verdict(const char *part) {
    const KVAL_verdict &verdict = *KVAL_last_verdict();
    print_finding("V", part, verdict.stop, verdict.outcome);
    for (std::size_t at = 0; at < verdict.repair_count; ++at) print_finding("R", part, verdict.repairs[at], -1);
}

}  // namespace

int main(int argc, char **argv) {
    KVAL_options options = KVAL_thread_options();
    unsigned long limit = 0;
    int next = 1;
    for (; next < argc && argv[next][0] == '-'; ++next) {
        if (std::strcmp(argv[next], "--strict") == 0) options.strict = 1;
        else if (std::strcmp(argv[next], "--limit") == 0 && next + 1 < argc) limit = std::strtoul(argv[++next], nullptr, 10);
    }
    for (; next < argc; ++next) {
        std::printf("F\t%s\n", argv[next]);
        std::FILE *stream = std::fopen(argv[next], "rb");
        if (stream == nullptr) continue;
        KVAL_parameter *tree = KVAL_read_aggregate_with(stream, limit, nullptr, &options);
        if (tree != nullptr) {
            print_verdict("front");
            int outcome = KVAL_last_verdict()->outcome;
            if ((outcome == KVAL_CLEAN || outcome == KVAL_REPAIRED) && KVAL_get_PDS_EOL_with(stream, tree, &options))
                print_verdict("eol");
        }
        KVAL_free_parameter(tree);
        std::fclose(stream);
    }
    return 0;
}

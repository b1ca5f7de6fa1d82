// Peak memory of reading one label from a file with KVAL_read_aggregate and no limit,
// beside the size of the tree it returns:
//   peak_memory FILE          the stream reader
//   peak_memory --scan FILE   the whole file in memory, then KVAL_scan_aggregate (for contrast)
// The tree's size is the sum of its heap blocks (records, names, comments, lists, values,
// strings, units), as the allocator reports them, plus the heap in use after the read.
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <string>
#include <sys/resource.h>

#include "KVAL.h"

namespace {

struct tree_size {
    std::size_t bytes = 0;
    std::size_t blocks = 0;
    void add(const void *block) {
        if (block == nullptr) return;
        bytes += malloc_usable_size(const_cast<void *>(block));
        ++blocks;
    }
};

void measure_value(const KVAL_value *value, tree_size &size) {
    if (value == nullptr) return;
    size.add(value);
    size.add(value->units);
    if (value->type & KVAL_ARRAY) {
        size.add(value->datum.list);
        if (value->datum.list)
            for (KVAL_value **member = value->datum.list; *member; ++member) measure_value(*member, size);
    } else if (value->type & KVAL_STRING) {
        size.add(value->datum.string);
    }
}

void measure_parameter(const KVAL_parameter *parameter, tree_size &size) {
    size.add(parameter);
    size.add(parameter->name);
    size.add(parameter->comment);
    if (parameter->classification & KVAL_AGGREGATE) {
        size.add(parameter->value.parameters);
        if (parameter->value.parameters)
            for (KVAL_parameter **member = parameter->value.parameters; *member; ++member)
                measure_parameter(*member, size);
    } else {
        measure_value(parameter->value.value, size);
    }
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long current_rss_kib() {
    long pages = 0, resident = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
    return resident * 4;
}

}  // namespace

int main(int argc, char **argv) {
    bool in_memory = argc == 3 && std::strcmp(argv[1], "--scan") == 0;
    if (argc != 2 && !in_memory) {
        std::fprintf(stderr, "usage: %s [--scan] FILE\n", argv[0]);
        return 2;
    }
    const char *path = argv[argc - 1];
    FILE *stream = std::fopen(path, "rb");
    if (stream == nullptr) {
        std::perror(path);
        return 1;
    }
    const long rss_before = current_rss_kib();
    const std::size_t heap_before = mallinfo2().uordblks;

    KVAL_parameter *tree = nullptr;
    unsigned long scanned = 0;
    if (in_memory) {
        std::string text;
        char chunk[1 << 16];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, stream)) > 0;) text.append(chunk, got);
        const char *end = nullptr;
        tree = KVAL_scan_aggregate(text.c_str(), &end);
        scanned = static_cast<unsigned long>(end ? end - text.c_str() : 0);
    } else {
        tree = KVAL_read_aggregate(stream, ~0UL, &scanned);
    }
    const int code = KVAL_errno;
    std::fclose(stream);
    const long rss_peak = peak_rss_kib();
    const std::size_t heap_after = mallinfo2().uordblks;
    if (tree == nullptr) {
        std::fprintf(stderr, "no tree: %s\n", KVAL_errmsg[code >= 0 && code < 17 ? code : 16]);
        return 1;
    }
    tree_size size;
    measure_parameter(tree, size);
    const double mib = 1024.0 * 1024.0;
    std::printf("reader              %s\n", in_memory ? "KVAL_scan_aggregate (file in memory)" : "KVAL_read_aggregate");
    std::printf("label bytes         %lu (%.1f MiB), code %d\n", scanned, scanned / mib, code);
    std::printf("parameters          %d\n", KVAL_count_all_parameters(tree));
    std::printf("tree blocks         %zu\n", size.blocks);
    std::printf("tree bytes          %.1f MiB (usable sizes of its blocks)\n", size.bytes / mib);
    std::printf("heap in use         %.1f MiB after the read (tree with allocator overhead)\n",
                (heap_after - heap_before) / mib);
    std::printf("peak RSS growth     %.1f MiB (peak %ld KiB, before %ld KiB)\n",
                (rss_peak - rss_before) / 1024.0, rss_peak, rss_before);
    std::printf("peak over tree      %.1f MiB\n", (rss_peak - rss_before) / 1024.0 - (heap_after - heap_before) / mib);
    return 0;
}

// Peak memory of reading one label from a file with KVAL_read_aggregate and no limit,
// beside the size of the tree it returns:
//   peak_memory FILE          the stream reader
//   peak_memory --scan FILE   the whole file in memory, then KVAL_scan_aggregate (for contrast)
//   peak_memory --eol FILE    the end-of-file label of a VICAR file with KVAL_get_PDS_EOL
//                             (its front label read first, outside the measure)
// The tree's size is the sum of its heap blocks (records, names, comments, lists, values,
// strings, units), as the allocator reports them. Every allocation of the program passes
// through the counting wrappers below (linked with --wrap), which keep the live heap bytes
// and their peak: peak minus what is live after the read is what reading needed beyond
// the tree.
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <string>
#include <sys/resource.h>

#include "KVAL.h"
#include "KVAL_get_PDS_EOL.h"

extern "C" {
void *__real_malloc(std::size_t size);
void *__real_calloc(std::size_t count, std::size_t size);
void *__real_realloc(void *block, std::size_t size);
void __real_free(void *block);
}

namespace {

// Both counters hold usable sizes as the allocator reports them, not requested sizes, so what a
// block adds when it is allocated is exactly what it takes away when it is freed.
std::size_t live_bytes = 0, peak_bytes = 0;

// Hands the block straight back so that the wrappers can return it. A failed allocation comes in
// as null and leaves both counters alone.
void *counted(void *block) {
    if (block != nullptr) {
        live_bytes += malloc_usable_size(block);
        if (live_bytes > peak_bytes) peak_bytes = live_bytes;
    }
    return block;
}

// Must run while the block is still allocated, because its size is asked of the allocator.
void uncounted(void *block) {
    if (block != nullptr) live_bytes -= malloc_usable_size(block);
}

}  // namespace

extern "C" {
void *__wrap_malloc(std::size_t size) { return counted(__real_malloc(size)); }
void *__wrap_calloc(std::size_t count, std::size_t size) { return counted(__real_calloc(count, size)); }
void *__wrap_realloc(void *block, std::size_t size) {
    // The old size is read first because the resize may release or move the block.
    std::size_t before = block ? malloc_usable_size(block) : 0;
    void *resized = __real_realloc(block, size);
    // A failed resize leaves the old block allocated, so its bytes stay counted.
    if (resized == nullptr) return nullptr;
    // Taking the old size off before adding the new one keeps the peak from counting both: growing
    // from 100 to 160 usable bytes raises live_bytes by 60.
    live_bytes -= before;
    return counted(resized);
}
void __wrap_free(void *block) {
    uncounted(block);
    __real_free(block);
}
}

namespace {

// Totals in usable sizes, the same measure as live_bytes, so the two can be compared.
struct tree_size {
    std::size_t bytes = 0;
    std::size_t blocks = 0;
    void add(const void *block) {
        // Skipping null lets callers pass optional parts, such as units or a comment, without
        // testing them.
        if (block == nullptr) return;
        bytes += malloc_usable_size(const_cast<void *>(block));
        ++blocks;
    }
};

// Recurses through nested arrays. The pointer list is a block of its own, ended by a null entry,
// and is added besides the values it points to.
void measure_value(const KVAL_value *value, tree_size &size) {
    if (value == nullptr) return;
    size.add(value);
    size.add(value->units);
    if (value->type & KVAL_ARRAY) {
        size.add(value->datum.list);
        // add accepts a null list, but the loop would dereference it.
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
    // This bit decides which member of value is read: a list of child parameters, or a single
    // value.
    if (parameter->classification & KVAL_AGGREGATE) {
        size.add(parameter->value.parameters);
        if (parameter->value.parameters)
            for (KVAL_parameter **member = parameter->value.parameters; *member; ++member)
                measure_parameter(*member, size);
    } else {
        measure_value(parameter->value.value, size);
    }
}

// Linux reports ru_maxrss in KiB. It is the highest mark since the process started, which is why
// main subtracts an earlier reading.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The second field of statm is the resident size in pages, turned into KiB at 4 KiB each: 500
// pages give 2000. If the file can't be read, the result is 0.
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
    bool end_of_file = argc == 3 && std::strcmp(argv[1], "--eol") == 0;
    if (argc != 2 && !in_memory && !end_of_file) {
        std::fprintf(stderr, "usage: %s [--scan | --eol] FILE\n", argv[0]);
        return 2;
    }
    const char *path = argv[argc - 1];
    FILE *stream = std::fopen(path, "rb");
    if (stream == nullptr) {
        std::perror(path);
        return 1;
    }
    KVAL_parameter *front = end_of_file ? KVAL_read_aggregate(stream, 0, nullptr) : nullptr;
    const long rss_before = current_rss_kib();
    const std::size_t heap_before = mallinfo2().uordblks;
    const std::size_t live_before = live_bytes;
    peak_bytes = live_bytes;

    KVAL_parameter *tree = nullptr;
    unsigned long scanned = 0;
    if (in_memory) {
        std::string text;
        char chunk[1 << 16];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, stream)) > 0;) text.append(chunk, got);
        const char *end = nullptr;
        tree = KVAL_scan_aggregate(text.c_str(), &end);
        scanned = static_cast<unsigned long>(end ? end - text.c_str() : 0);
    } else if (end_of_file) {
        tree = KVAL_get_PDS_EOL(stream, front);
        scanned = static_cast<unsigned long>(ftello(stream));  // the end of the label in the file
    } else {
        tree = KVAL_read_aggregate(stream, ~0UL, &scanned);
    }
    const int code = KVAL_errno;
    std::fclose(stream);
    const long rss_peak = peak_rss_kib();
    const std::size_t heap_after = mallinfo2().uordblks;
    const std::size_t live_after = live_bytes, live_peak = peak_bytes;
    if (tree == nullptr) {
        std::fprintf(stderr, "no tree: %s\n", KVAL_error_message(code));
        return 1;
    }
    tree_size size;
    measure_parameter(tree, size);
    const double mib = 1024.0 * 1024.0;
    std::printf("reader              %s\n", in_memory     ? "KVAL_scan_aggregate (file in memory)"
                                              : end_of_file ? "KVAL_get_PDS_EOL"
                                                            : "KVAL_read_aggregate");
    std::printf("%s %lu (%.1f MiB), code %d\n", end_of_file ? "label ends at      " : "label bytes        ", scanned,
                scanned / mib, code);
    std::printf("parameters          %d\n", KVAL_count_all_parameters(tree));
    std::printf("tree blocks         %zu\n", size.blocks);
    std::printf("tree bytes          %.1f MiB (usable sizes of its blocks)\n", size.bytes / mib);
    std::printf("heap in use         %.1f MiB after the read (tree with allocator overhead)\n",
                (heap_after - heap_before) / mib);
    std::printf("peak RSS growth     %.1f MiB (peak %ld KiB, before %ld KiB)\n",
                (rss_peak - rss_before) / 1024.0, rss_peak, rss_before);
    std::printf("live heap           %.1f MiB after the read, peak %.1f MiB during it\n",
                (live_after - live_before) / mib, (live_peak - live_before) / mib);
    std::printf("peak over tree      %.1f KiB of heap (%.1f chunks of 8192 bytes)\n",
                (live_peak - live_after) / 1024.0, (live_peak - live_after) / 8192.0);
    return 0;
}

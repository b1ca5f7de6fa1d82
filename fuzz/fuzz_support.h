// Helpers shared by the fuzz targets: the settings byte, texts and streams made from
// the fuzzer's bytes, writer output as a string, a plain pre-order walk of a tree, and
// the structural checks every tree the library hands out must pass.
#ifndef KVAL_FUZZ_SUPPORT_H
#define KVAL_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KVAL.h"

namespace fuzz_support {

// A broken expectation is a finding: report it and abort, so that the fuzzer keeps the
// input and the replay run fails.
[[noreturn]] inline void finding(const char *what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

inline void expect(bool condition, const char *what) {
    if (!condition) finding(what);
}

// The first input byte chooses the parser settings: strict syntax (bit 0) and verbatim
// strings (bit 1), as options for the calls that take them.
inline KVAL_options options_of(unsigned char choice) {
    return KVAL_options{choice & 1, (choice >> 1) & 1, nullptr, nullptr};
}

// The same settings for the calls that take the thread's; they are put back when the run
// ends, so one run never changes the next.
class settings {
public:
    explicit settings(unsigned char choice)
        : strict_(KVAL_strict), verbatim_(KVAL_verbatim_strings) {
        const KVAL_options chosen = options_of(choice);
        KVAL_strict = chosen.strict;
        KVAL_verbatim_strings = chosen.verbatim_strings;
    }
    ~settings() {
        KVAL_strict = strict_;
        KVAL_verbatim_strings = verbatim_;
    }
    settings(const settings &) = delete;
    settings &operator=(const settings &) = delete;

private:
    int strict_;
    int verbatim_;
};

// The bytes as a text of exactly their size plus its terminating NUL, in a block of its
// own, so that any read behind the terminator is caught by the address checker.
class text {
public:
    text(const std::uint8_t *data, std::size_t size)
        : bytes_(static_cast<char *>(std::malloc(size + 1))), size_(size) {
        if (bytes_ == nullptr) finding("no memory for the input text");
        if (size != 0) std::memcpy(bytes_, data, size);
        bytes_[size] = '\0';
    }
    ~text() { std::free(bytes_); }
    text(const text &) = delete;
    text &operator=(const text &) = delete;

    const char *begin() const { return bytes_; }
    // The terminator of the text as the scanners see it: the first NUL.
    const char *scan_end() const { return bytes_ + std::strlen(bytes_); }
    std::size_t size() const { return size_; }

private:
    char *bytes_;
    std::size_t size_;
};

// A readable, seekable stream over the bytes. A memory stream is used where the C
// library can make one (it cannot for no bytes at all); a temporary file otherwise, or
// when the caller asks for a real file.
inline FILE *stream_over(const std::uint8_t *data, std::size_t size, bool real_file) {
    if (!real_file && size != 0) {
        FILE *stream = fmemopen(const_cast<std::uint8_t *>(data), size, "rb");
        if (stream != nullptr) return stream;
    }
    FILE *stream = std::tmpfile();
    if (stream == nullptr) finding("no temporary file");
    if (size != 0 && std::fwrite(data, 1, size, stream) != size) finding("temporary file not written");
    std::rewind(stream);
    return stream;
}

// What the writer makes of a parameter with the options (null: the thread's settings),
// and its result.
inline std::string written(const KVAL_parameter *parameter, int depth, int *result,
                           const KVAL_options *options = nullptr) {
    char *buffer = nullptr;
    std::size_t length = 0;
    FILE *stream = open_memstream(&buffer, &length);
    if (stream == nullptr) finding("no memory stream for the writer");
    *result = KVAL_write_parameter_with(parameter, stream, depth, options);
    std::fclose(stream);
    std::string output(buffer, length);
    std::free(buffer);
    return output;
}

// Every parameter below an aggregate in pre-order, with the aggregate holding it.
struct visited {
    KVAL_parameter *parameter;
    KVAL_parameter *parent;
};

inline bool is_aggregate(const KVAL_parameter *parameter) {
    return (parameter->classification & 0x2400) == 0x2000;
}

inline void walk(KVAL_parameter *aggregate, std::vector<visited> &order) {
    if (!is_aggregate(aggregate) || aggregate->value.parameters == nullptr) return;
    for (KVAL_parameter **member = aggregate->value.parameters; *member != nullptr; ++member) {
        order.push_back({*member, aggregate});
        walk(*member, order);
    }
}

inline std::vector<visited> preorder(KVAL_parameter *aggregate) {
    std::vector<visited> order;
    walk(aggregate, order);
    return order;
}

struct visited_value {
    KVAL_value *value;
    KVAL_value *parent;
};

inline bool is_array(const KVAL_value *value) { return (value->type & 0x080) != 0; }

inline void walk_values(KVAL_value *array, std::vector<visited_value> &order) {
    if (!is_array(array) || array->datum.list == nullptr) return;
    for (KVAL_value **member = array->datum.list; *member != nullptr; ++member) {
        order.push_back({*member, array});
        walk_values(*member, order);
    }
}

// A value as the parser may make it: a known type, strings present, array lists never
// empty (an empty list is kept as null).
inline long check_value(const KVAL_value *value, int depth) {
    expect(depth <= 600, "values nested deeper than the parser allows");
    switch (value->type) {
    case KVAL_INTEGER:
    case KVAL_REAL:
        return 1;
    case KVAL_STRING:
    case KVAL_IDENTIFIER:
    case KVAL_SYMBOL:
    case KVAL_TEXT:
    case KVAL_DATE_TIME:
        expect(value->datum.string != nullptr, "string value without its text");
        return 1;
    case KVAL_SET:
    case KVAL_SEQUENCE: {
        long count = 0;
        if (value->datum.list == nullptr) return 0;
        expect(value->datum.list[0] != nullptr, "array that keeps an empty list");
        for (KVAL_value **member = value->datum.list; *member != nullptr; ++member)
            count += check_value(*member, depth + 1);
        return count;
    }
    default:
        finding("value of unknown type");
    }
}

// A tree as the readers hand it out: known classifications, aggregate lists never
// empty, and the library's counts agreeing with a plain walk. Returns the number of
// parameters below the aggregate.
inline long check_tree(const KVAL_parameter *parameter, int depth) {
    expect(depth <= 600, "aggregates nested deeper than the parser allows");
    switch (parameter->classification) {
    case KVAL_TOKEN:
    case KVAL_ASSIGNMENT:
    case KVAL_GROUP:
    case KVAL_OBJECT:
        break;
    default:
        finding("statement of a classification the readers never keep in a tree");
    }
    if (!is_aggregate(parameter)) {
        if (parameter->value.value != nullptr) check_value(parameter->value.value, 0);
        return 0;
    }
    long count = 0;
    if (parameter->value.parameters != nullptr) {
        expect(parameter->value.parameters[0] != nullptr, "aggregate that keeps an empty list");
        for (KVAL_parameter **member = parameter->value.parameters; *member != nullptr; ++member)
            count += 1 + check_tree(*member, depth + 1);
    }
    return count;
}

inline void check_root(const KVAL_parameter *root) {
    expect(root->classification == KVAL_GROUP, "root is not a GROUP");
    expect(root->name != nullptr && std::strcmp(root->name, "The Container") == 0,
           "root is not named The Container");
    const long count = check_tree(root, 0);
    expect(KVAL_count_all_parameters(root) == count, "parameter count differs from a walk");
}

}  // namespace fuzz_support

#endif

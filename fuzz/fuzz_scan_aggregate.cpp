// Parses arbitrary bytes held in memory as a whole label. The first byte chooses strict
// or lenient syntax (bit 0) and verbatim strings (bit 1); bit 2 also runs the statement,
// value, datum and lexical scanners over the same text. The rest is the label text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "KVAL.h"
#include "fuzz_support.h"

using namespace fuzz_support;

namespace {

void check_stop(const char *stop, const text &label, const char *what) {
    expect(stop >= label.begin() && stop <= label.scan_end(), what);
}

void scan_label(const text &label) {
    const char *stop = nullptr;
    KVAL_parameter *root = KVAL_scan_aggregate(label.begin(), &stop);
    const int code = KVAL_errno;
    if (root == nullptr) {
        expect(code >= KVAL_OUT_OF_MEMORY && code <= KVAL_READ_ERROR,
               "label scan gave no tree for a fault in the text");
        return;
    }
    expect(code >= 0 && code <= KVAL_AGGREGATE_CLOSURE_MISMATCH, "label scan left an unknown code");
    check_stop(stop, label, "label scan stopped outside the text");
    check_root(root);
    KVAL_free_parameter(root);
}

void scan_pieces(const text &label) {
    const char *stop = nullptr;
    KVAL_parameter *statement = KVAL_scan_parameter(label.begin(), &stop);
    if (statement != nullptr) {
        check_stop(stop, label, "statement scan stopped outside the text");
        KVAL_free_parameter(statement);
    }
    stop = nullptr;
    KVAL_value *value = KVAL_scan_value(label.begin(), &stop);
    if (value != nullptr) {
        check_stop(stop, label, "value scan stopped outside the text");
        check_value(value, 0);
        KVAL_free_value(value);
    }
    // The datum scanner fills a record of the caller's, which keeps what it copied even
    // on failure.
    auto *datum = static_cast<KVAL_value *>(std::calloc(1, sizeof(KVAL_value)));
    expect(datum != nullptr, "no memory for a value record");
    stop = nullptr;
    if (KVAL_scan_datum(datum, label.begin(), &stop) == 0) check_stop(stop, label, "datum scan stopped outside the text");
    KVAL_free_value(datum);
}

void scan_lexically(const text &label) {
    const char *after = KVAL_skip_white_space_and_comments(label.begin());
    if (after != nullptr) check_stop(after, label, "skipping white space left the text");
    const char *symbol = KVAL_comb_symbol(label.begin());
    if (symbol != nullptr) check_stop(symbol, label, "a reserved character found outside the text");
    char *(*const scanners[])(const char *, const char **) = {KVAL_scan_comments, KVAL_scan_quoted_string,
                                                            KVAL_scan_units};
    for (auto scanner : scanners) {
        const char *stop = nullptr;
        char *found = scanner(label.begin(), &stop);
        if (found != nullptr) check_stop(stop, label, "a lexical scan stopped outside the text");
        std::free(found);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    settings chosen(data[0]);
    text label(data + 1, size - 1);
    scan_label(label);
    if (data[0] & 4) {
        scan_pieces(label);
        scan_lexically(label);
    }
    return 0;
}

// Parses arbitrary bytes held in memory as a whole label. The first byte chooses strict
// or lenient syntax (bit 0) and verbatim strings (bit 1); bit 2 also runs the statement
// and value scanners over the same text. The rest is the label text.
#include <cstddef>
#include <cstdint>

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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    settings chosen(data[0]);
    text label(data + 1, size - 1);
    scan_label(label);
    if (data[0] & 4) scan_pieces(label);
    return 0;
}

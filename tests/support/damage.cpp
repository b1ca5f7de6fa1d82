#include "damage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "label_statements.h"

namespace damage {

namespace {

constexpr char DELIMITERS[] = "\"'<>(){}=*/#-\n";

bool is_delimiter(char byte) { return byte != '\0' && std::strchr(DELIMITERS, byte) != nullptr; }

bool is_notice(int code) { return code == KVAL_NO_ERROR || code == KVAL_SIZED_RECORDS; }

}  // namespace

read_outcome read_label(const std::string &bytes) {
    read_outcome outcome;
    std::string copy = bytes;  // fmemopen wants a writable buffer, even to read
    FILE *stream = fmemopen(&copy[0], copy.size(), "rb");
    if (stream == nullptr) return outcome;
    int strict = KVAL_strict;
    KVAL_strict = 0;
    KVAL_parameter *root = KVAL_read_aggregate(stream, static_cast<unsigned long>(-1), &outcome.scanned);
    KVAL_strict = strict;
    outcome.code = KVAL_errno;
    std::size_t count = 0;
    const KVAL_repair *repairs = KVAL_repairs(&count);
    outcome.repairs.assign(repairs, repairs + count);
    std::fclose(stream);
    outcome.tree = root != nullptr;
    outcome.statements = label_statements::of_tree(root);
    KVAL_free_parameter(root);
    return outcome;
}

std::vector<std::size_t> delimiter_offsets(const std::string &bytes, std::size_t length, std::size_t most) {
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < length && i < bytes.size(); ++i)
        if (is_delimiter(bytes[i])) all.push_back(i);
    if (all.size() <= most) return all;
    std::vector<std::size_t> chosen;
    for (std::size_t k = 0; k < most; ++k) chosen.push_back(all[k * all.size() / most]);
    return chosen;
}

bool silent(const read_outcome &outcome) {
    return is_notice(outcome.code) &&
           std::all_of(outcome.repairs.begin(), outcome.repairs.end(),
                       [](const KVAL_repair &repair) { return repair.code == KVAL_SIZED_RECORDS; });
}

unsigned long first_notice(const read_outcome &outcome) {
    unsigned long first = static_cast<unsigned long>(-1);
    bool code_listed = false;
    for (const KVAL_repair &repair : outcome.repairs) {
        if (repair.code == KVAL_SIZED_RECORDS) continue;
        first = std::min(first, repair.offset);
        code_listed = code_listed || repair.code == outcome.code;
    }
    if (!is_notice(outcome.code) && !code_listed) first = std::min(first, outcome.scanned);
    return first;
}

}  // namespace damage

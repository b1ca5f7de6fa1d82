// Telling a file that is no label from a label with faults: XML is told by its first
// character, binary data by a control character where a statement should begin (where
// the read stopped, or at the start of a file that gave no statement), and a text without
// any assignment, read to its end, is no label either (END alone is an empty label).
#include "no_label.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace kval_cli {

namespace {

const char WHITE_SPACE[] = " \t\n\v\f\r";
const char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";

bool is_white_space(unsigned char byte) { return byte != '\0' && std::strchr(WHITE_SPACE, byte) != nullptr; }

// A control character (NUL included) that is not white space: no text label holds one
// where a statement begins.
bool is_binary(unsigned char byte) { return (byte < 0x20 && !is_white_space(byte)) || byte == 0x7F; }

// Where the first statement should begin: the first byte after white space (and a UTF-8
// byte-order mark, which the reader skips); npos when there is none.
std::size_t first_statement(std::string_view seen) {
    std::size_t start = seen.substr(0, 3) == BYTE_ORDER_MARK ? 3 : 0;
    return seen.find_first_not_of(WHITE_SPACE, start);
}

// END where the first statement begins: an empty label, no text of another kind.
bool starts_with_end(std::string_view seen, std::size_t first) {
    std::string_view word = seen.substr(first, 4);
    if (word.size() < 3 || !vesk::same_name_ignoring_case("END", word.data(), 3)) return false;
    char next = word.size() == 4 ? word[3] : ' ';
    bool name_goes_on = (next >= '0' && next <= '9') || (next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z') ||
                        next == '_';
    return !name_goes_on;
}

// An assignment or an aggregate at the top of the tree: a statement no text that is
// not a label gives by chance, unlike bare words.
bool holds_an_assignment(const KVAL_parameter *tree) {
    kval::list_range<const KVAL_parameter> members = kval::members(tree);
    return std::any_of(members.begin(), members.end(), [](const KVAL_parameter *member) {
        return member->classification == KVAL_ASSIGNMENT || kval::is_aggregate(member);
    });
}

diagnostic no_label(const std::string &message) {
    diagnostic found;
    found.error = true;
    found.message = message;
    return found;
}

diagnostic binary_data_at(std::size_t offset, std::size_t line, std::size_t column) {
    diagnostic found = no_label("binary data at line " + std::to_string(line) + ", column " + std::to_string(column) +
                                ": not a text label");
    found.offset = offset;
    found.line = line;
    found.column = column;
    return found;
}

// The place of a byte among the bytes before it, by the reader's rules for plain text.
diagnostic binary_data_at(std::string_view seen, std::size_t offset) {
    KVAL_position position;
    KVAL_start_position(&position, 0);
    KVAL_count_position(&position, seen.data(), offset);
    return binary_data_at(offset, position.line, position.column);
}

// The error of a file that holds no label at all, whose repairs tell nothing of it.
std::optional<diagnostic> what_holds_no_label(const kval::result &got, std::string_view seen) {
    std::size_t first = first_statement(seen);
    if (first != std::string_view::npos && seen[first] == '<') return no_label("XML (a PDS4 label?), not PVL");
    if (holds_an_assignment(got.tree.get())) return std::nullopt;
    // A file of sized records begins with the length of its first record.
    if (!got.sized_records && first != std::string_view::npos && is_binary(static_cast<unsigned char>(seen[first])))
        return binary_data_at(seen, first);
    if (got.stopped()) return std::nullopt;  // the fault where the first statement should be tells it
    if (first != std::string_view::npos && starts_with_end(seen, first)) return std::nullopt;
    return no_label("no label here");
}

bool stopped_at_binary_data(const kval::result &got, std::string_view seen) {
    return got.stopped() && got.offset < seen.size() && is_binary(static_cast<unsigned char>(seen[got.offset]));
}

}  // namespace

void tell_what_is_no_label(const kval::result &got, std::string_view seen, std::vector<diagnostic> &diagnostics) {
    if (got.cut()) return;
    if (std::optional<diagnostic> found = what_holds_no_label(got, seen)) {
        diagnostics.assign(1, *found);
    } else if (stopped_at_binary_data(got, seen)) {
        diagnostics.back() = binary_data_at(got.offset, got.line, got.column);
    }
}

}  // namespace kval_cli

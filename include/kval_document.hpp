// KVAL for C++17: a label kept as its own bytes together with its tree, each statement
// knowing where its text lies, so that an edit rewrites the bytes of the statements it
// touches and nothing else. A document is opened from a file (the label area of an ISIS
// cube, of a PDS3 file with an attached label, of a VICAR file, or the whole of a text
// file) or from text; it is saved in place only when the whole new label fits its area,
// and never half written. Header-only, on top of kval.hpp; it throws nothing of its own
// (std::string and std::vector may report exhausted memory as std::bad_alloc).
#ifndef KVAL_DOCUMENT_HPP
#define KVAL_DOCUMENT_HPP

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "kval.hpp"

namespace kval {

// What a document edit or save came to: success, or why nothing was changed.
struct edit_result {
    std::string error;  // empty on success
    explicit operator bool() const noexcept { return error.empty(); }
};

// Whether a path that names several parameters edits every one of them or is refused.
enum class matches { one, all };

// Where a file keeps its label, and so what a save rewrites.
enum class label_area {
    none,        // text given in memory: nothing to save to
    whole_file,  // a detached label or a text file: rewritten whole through a new file
    isis_cube,   // the bytes before the smallest StartByte of the objects the label holds
    pds3,        // LABEL_RECORDS x RECORD_BYTES, or the bytes before the first data pointer
    vicar,       // LBLSIZE bytes
    sized_records,  // the records up to the one that holds END, kept as many and as long
    unknown      // binary bytes after the label and no size for it: the file is not written
};

namespace document_detail {

constexpr std::size_t npos = std::string::npos;
// Deeper nesting than real labels ever show; a document refuses to edit beyond it so
// that its walks may recurse.
constexpr std::size_t most_depth = 200;
// The bytes read first from a file to find its label.
constexpr std::size_t first_read = std::size_t{1} << 22;

inline bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }
inline bool is_space(char c) noexcept { return is_blank(c) || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The first byte of the line that holds pos.
inline std::size_t line_start(const std::string &text, std::size_t pos) noexcept {
    std::size_t newline = pos == 0 ? npos : text.rfind('\n', pos - 1);
    return newline == npos ? 0 : newline + 1;
}
// Where the line that holds pos ends: its carriage return or line feed, or the end.
inline std::size_t line_end(const std::string &text, std::size_t pos) noexcept {
    std::size_t at = text.find('\n', pos);
    if (at == npos) return text.size();
    return at > pos && text[at - 1] == '\r' ? at - 1 : at;
}
inline std::size_t break_length(const std::string &text, std::size_t at) noexcept {
    if (at < text.size() && text[at] == '\n') return 1;
    if (at + 1 < text.size() && text[at] == '\r' && text[at + 1] == '\n') return 2;
    return 0;
}
inline bool blank_between(const std::string &text, std::size_t from, std::size_t to) noexcept {
    for (std::size_t at = from; at < to; ++at)
        if (!is_blank(text[at])) return false;
    return true;
}

// One statement's own text: from after the white space and comments before it to the end
// of its last character; an aggregate also has the text of its closing statement.
struct statement_span {
    std::size_t start = 0, end = 0;
    std::size_t close_start = npos, close_end = npos;
    int classification = 0;
    std::size_t depth = 0;  // 0 for the members of the root
    // The end of everything it covers: its closing statement, or its last member.
    std::size_t outer_end = 0;
};

// The parts of a statement's text: the name, the "=" (npos: none) and the value.
struct statement_parts {
    std::size_t name_end = 0, equals = npos, value_start = npos;
};

// A position past white space, comments and '#' comment lines, as they stand before a
// statement; never past limit.
inline std::size_t skip_to_statement(const std::string &text, std::size_t from, std::size_t limit) {
    std::size_t at = from;
    for (;;) {
        const char *next = KVAL_skip_white_space_and_comments(text.c_str() + at);
        if (next == nullptr) return limit;
        at = static_cast<std::size_t>(next - text.c_str());
        if (at >= limit || text[at] != '#') return std::min(at, limit);
        at = line_end(text, at);
    }
}

inline statement_parts parts_of(const std::string &text, const statement_span &span) {
    statement_parts parts;
    std::size_t at = span.start;
    while (at < span.end && !is_space(text[at]) && text[at] != '=' && text.compare(at, 2, "/*") != 0) ++at;
    parts.name_end = at;
    const char *after_name = KVAL_skip_white_space_and_comments(text.c_str() + at);
    std::size_t equals = after_name != nullptr ? static_cast<std::size_t>(after_name - text.c_str()) : npos;
    if (equals == npos || equals >= span.end || text[equals] != '=') return parts;
    parts.equals = equals;
    const char *value = KVAL_skip_white_space_and_comments(text.c_str() + equals + 1);
    std::size_t start = value != nullptr ? static_cast<std::size_t>(value - text.c_str()) : span.end;
    parts.value_start = std::min(start, span.end);
    return parts;
}

inline void *tag_of(std::size_t index) noexcept {
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(index + 1));
}
inline std::size_t index_of(const KVAL_parameter *parameter) noexcept {
    return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(parameter->data)) - 1;
}

// Lenient or strict reading for the calls made while a document reads its text; the
// thread's own settings come back afterwards.
class reading_settings {
public:
    explicit reading_settings(const options &chosen) noexcept
        : strict_(KVAL_strict), verbatim_(KVAL_verbatim_strings) {
        KVAL_strict = chosen.strict ? 1 : 0;
        KVAL_verbatim_strings = chosen.verbatim_strings ? 1 : 0;
    }
    ~reading_settings() {
        KVAL_strict = strict_;
        KVAL_verbatim_strings = verbatim_;
    }
    reading_settings(const reading_settings &) = delete;
    reading_settings &operator=(const reading_settings &) = delete;

private:
    int strict_, verbatim_;
};

// The tree of a text with the place of each statement: every parameter's data is its
// index in spans, plus one.
struct label_index {
    parameter_ptr tree;
    std::vector<statement_span> spans;
    std::optional<statement_span> end_statement;
    std::size_t label_end = 0;  // after the last statement read (END included)
    std::string refusal;        // why this text cannot be edited; empty when it can
};

// Where a statement starts and ends, from the scanner's end (the start of the next one).
inline statement_span span_between(const std::string &text, std::size_t cursor, const char *next, int classification) {
    statement_span span;
    span.start = skip_to_statement(text, cursor, text.size());
    span.end = static_cast<std::size_t>(next - text.c_str());
    while (span.end > span.start && is_space(text[span.end - 1])) --span.end;
    span.classification = classification;
    span.outer_end = span.end;
    return span;
}

inline std::string place_of(const std::string &text, std::size_t offset) {
    auto before = text.begin() + static_cast<std::ptrdiff_t>(offset);
    std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), before, '\n'));
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - line_start(text, offset) + 1);
}

// The statements of the text one by one, nested by their openers and closers into a tree.
class statement_walk {
public:
    statement_walk(const std::string &text, label_index &index) : text_(text), index_(index) {}

    // Reads every statement up to END or the end of the text; false with the refusal
    // worded when a statement cannot be read or the nesting goes wrong.
    bool run() {
        index_.tree = new_aggregate(root_name);
        if (!index_.tree) return refuse("out of memory");
        open_.push_back(index_.tree.get());
        std::size_t cursor = 0;
        for (;;) {
            const char *next = nullptr;
            KVAL_errno = KVAL_NO_ERROR;
            parameter_ptr statement(KVAL_scan_parameter(text_.c_str() + cursor, &next));
            if (!statement) {
                if (KVAL_errno == KVAL_EMPTY) return true;
                std::size_t at = next != nullptr ? static_cast<std::size_t>(next - text_.c_str()) : cursor;
                return refuse(std::string(error_message(KVAL_errno)) + " at " + place_of(text_, at));
            }
            if (next <= text_.c_str() + cursor || next > text_.c_str() + text_.size())
                return refuse("the statement at " + place_of(text_, cursor) + " has no end");
            statement_span span = span_between(text_, cursor, next, statement->classification);
            cursor = static_cast<std::size_t>(next - text_.c_str());
            index_.label_end = span.end;
            if (!take(std::move(statement), span)) return false;
            if (span.classification == KVAL_END) return true;
            if (cursor >= text_.size()) return true;
        }
    }

private:
    bool refuse(std::string why) {
        index_.refusal = std::move(why);
        return false;
    }

    bool take(parameter_ptr statement, statement_span span) {
        int classification = span.classification;
        span.depth = open_.size() - 1;
        if (classification == KVAL_END) {
            index_.end_statement = span;
            return true;
        }
        if ((classification & KVAL_END_MARK) != 0) return close(span);
        statement->data = tag_of(index_.spans.size());
        KVAL_parameter *record = statement.get();
        if (!add(open_.back(), std::move(statement))) return refuse("out of memory");
        index_.spans.push_back(span);
        if (is_aggregate(record)) {
            if (open_.size() > most_depth) return refuse("the label is nested too deeply to edit");
            open_.push_back(record);
        }
        for (KVAL_parameter *holder : open_)
            if (holder != index_.tree.get()) index_.spans[index_of(holder)].outer_end = span.end;
        return true;
    }

    bool close(const statement_span &closer) {
        if (open_.size() < 2)
            return refuse("a closing statement with nothing to close at " + place_of(text_, closer.start));
        KVAL_parameter *closed = open_.back();
        int wanted = closed->classification == KVAL_OBJECT ? KVAL_END_OBJECT : KVAL_END_GROUP;
        if (closer.classification != wanted)
            return refuse("the closing statement at " + place_of(text_, closer.start) +
                          " does not match its aggregate");
        statement_span &span = index_.spans[index_of(closed)];
        span.close_start = closer.start;
        span.close_end = closer.end;
        span.outer_end = closer.end;
        open_.pop_back();
        for (KVAL_parameter *holder : open_)
            if (holder != index_.tree.get()) index_.spans[index_of(holder)].outer_end = closer.end;
        return true;
    }

    const std::string &text_;
    label_index &index_;
    std::vector<KVAL_parameter *> open_;
};

// Takes every comment out of the tree: the places of comments never move in an edit, but
// the statement they stand before may, and so the reader may attach them elsewhere.
inline void drop_comments(KVAL_parameter *root) noexcept {
    KVAL_parameter *at = nullptr;
    while ((at = KVAL_find_parameter(root, at, KVAL_FIND_ANY, nullptr, nullptr)) != nullptr) {
        std::free(at->comment);
        at->comment = nullptr;
    }
}

inline bool same_text(const KVAL_parameter *a, const KVAL_parameter *b) {
    int code_a = KVAL_NO_ERROR, code_b = KVAL_NO_ERROR;
    std::string written_a = to_string(a, 0, &code_a), written_b = to_string(b, 0, &code_b);
    return code_a != KVAL_OUT_OF_MEMORY && written_a == written_b;
}

// The index of a text: its statements walked one by one, checked against the tree the
// label reader builds for the same text. A text they disagree on, or whose reading
// stopped at a fault, is kept with the reason why it cannot be edited.
inline label_index index_text(const std::string &text, const options &chosen) {
    reading_settings settings(chosen);
    label_index index;
    statement_walk walk(text, index);
    bool walked = walk.run();
    KVAL_options reading = c_options(chosen);
    const char *end = nullptr;
    parameter_ptr read(KVAL_scan_aggregate_with(text.c_str(), &end, &reading));
    if (!read) {
        index.refusal = error_message(KVAL_errno);
        return index;
    }
    const KVAL_verdict &verdict = *KVAL_last_verdict();
    // A text without statements stops the reader, but is an empty label that can grow.
    bool empty = verdict.outcome == KVAL_STOPPED && verdict.stop.code == KVAL_EMPTY;
    if ((verdict.outcome == KVAL_STOPPED && !empty) || verdict.outcome == KVAL_CUT) {
        index.refusal = "the label does not read to its end: " + std::string(verdict.stop.message) + " at line " +
                        std::to_string(verdict.stop.line) + ", column " + std::to_string(verdict.stop.column);
    } else if (walked && !same_text(index.tree.get(), read.get())) {
        index.refusal = "reading the label statement by statement does not give the tree the label reader gives";
    }
    if (!walked || !index.refusal.empty()) index.tree = std::move(read);
    return index;
}

// One change of the text: length bytes at offset become text.
struct replacement {
    std::size_t offset, length;
    std::string text;
};

inline std::string replaced(const std::string &text, std::vector<replacement> changes) {
    std::sort(changes.begin(), changes.end(),
              [](const replacement &a, const replacement &b) { return a.offset > b.offset; });
    std::string result = text;
    for (const replacement &change : changes) result.replace(change.offset, change.length, change.text);
    return result;
}

// The line break of new lines where no neighbour shows one: CRLF when any line ends so.
inline std::string dominant_break(const std::string &text) {
    return text.find("\r\n") != npos ? "\r\n" : "\n";
}

// A name in the case of a keyword as a label writes it: "OBJECT", "object", "Object".
inline std::string in_case_of(std::string_view word, std::string_view pattern) {
    std::string result(word);
    bool upper = std::none_of(pattern.begin(), pattern.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    bool lower = std::none_of(pattern.begin(), pattern.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    for (std::size_t at = 0; at < result.size(); ++at) {
        char c = result[at];
        bool first_of_word = at == 0 || result[at - 1] == '_';
        bool to_upper = upper || (!lower && first_of_word);
        if (to_upper && c >= 'a' && c <= 'z') result[at] = static_cast<char>(c - 'a' + 'A');
        if (!to_upper && c >= 'A' && c <= 'Z') result[at] = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

inline bool ends_its_line(const std::string &text, std::size_t end) {
    return blank_between(text, end, line_end(text, end));
}
inline bool starts_its_line(const std::string &text, std::size_t start) {
    return blank_between(text, line_start(text, start), start);
}

// How neighbouring statements are written, for a statement added among them.
struct statement_style {
    std::string before_equals = " ", after_equals = " ";
    std::size_t equals_column = 0;  // from the statement's start; 0: no alignment

    std::string assignment(std::string_view name, std::string_view value) const {
        std::string gap = before_equals;
        if (equals_column > name.size() + 1) gap.assign(equals_column - name.size(), ' ');
        return std::string(name) + gap + "=" + after_equals + std::string(value);
    }
};


// One record of a label kept in sized records: its bytes in the file (the 2-byte
// little-endian length, the data, a padding byte after an odd length) and the line of
// text it reads as (the data, and a space for the padding byte); in the text each record
// starts with "\r\n" where its length stood, so text offsets are file offsets.
struct sized_record {
    std::string bytes, line;
};

// Records longer than this would read as the end of the framing (a negative length).
constexpr std::size_t longest_record = 32767;

inline std::size_t data_length(const sized_record &record) noexcept {
    return static_cast<unsigned char>(record.bytes[0]) + 256u * static_cast<unsigned char>(record.bytes[1]);
}

inline sized_record record_of(std::string_view data, char pad) {
    sized_record record;
    record.bytes.push_back(static_cast<char>(data.size() & 0xFF));
    record.bytes.push_back(static_cast<char>(data.size() >> 8));
    record.bytes.append(data);
    record.line.assign(data);
    if (data.size() % 2 != 0) {
        record.bytes.push_back(pad);
        record.line.push_back(' ');
    }
    return record;
}

inline bool reads_as_end(std::string_view data) {
    std::size_t first = data.find_first_not_of(" \t"), last = data.find_last_not_of(" \t");
    return first != npos && data.substr(first, last - first + 1) == "END";
}

// The records at the start of the bytes, up to the one that reads as END, the end of the
// framing, or the first that runs past the bytes or holds a NUL; pad becomes the padding
// byte of the first odd record.
inline std::vector<sized_record> records_in(const std::string &bytes, char &pad) {
    std::vector<sized_record> records;
    bool padded_seen = false;
    std::size_t at = 0;
    while (at + 2 <= bytes.size()) {
        std::size_t length = static_cast<unsigned char>(bytes[at]) + 256u * static_cast<unsigned char>(bytes[at + 1]);
        std::size_t padded = length + length % 2;
        if (length > longest_record || padded > bytes.size() - at - 2) break;
        std::string_view data(bytes.data() + at + 2, length);
        if (data.find('\0') != std::string_view::npos) break;
        sized_record record{bytes.substr(at, 2 + padded), std::string(data)};
        if (length % 2 != 0) {
            if (!padded_seen) pad = bytes[at + 2 + length];
            padded_seen = true;
            record.line.push_back(' ');
        }
        records.push_back(std::move(record));
        at += 2 + padded;
        if (reads_as_end(data)) break;
    }
    return records;
}

inline std::string text_of(const std::vector<sized_record> &records) {
    std::string text;
    for (const sized_record &record : records) text += "\r\n" + record.line;
    return text;
}

inline std::string bytes_of(const std::vector<sized_record> &records) {
    std::string bytes;
    for (const sized_record &record : records) bytes += record.bytes;
    return bytes;
}

// The lines of a text of records: what follows each "\r\n"; false when the text does not
// start with one or holds a line break of another kind.
inline bool record_lines(const std::string &text, std::vector<std::string> &lines) {
    if (text.compare(0, 2, "\r\n") != 0) return false;
    for (std::size_t at = 2;;) {
        std::size_t next = text.find("\r\n", at);
        std::string line = text.substr(at, next == npos ? npos : next - at);
        if (line.find_first_of("\r\n") != npos) return false;
        lines.push_back(std::move(line));
        if (next == npos) return true;
        at = next + 2;
    }
}

// The new records of the lines an edit changed, between the unchanged ones before and
// after it: a line becomes a record of its data without trailing blanks; empty records
// stand for removed lines, so that the records keep their number. The index of the last
// new record from a line, or of the first empty one, comes back in widened.
inline std::vector<sized_record> changed_records(const std::vector<std::string> &lines,
                                                 const std::vector<sized_record> &old, std::size_t head,
                                                 std::size_t tail, char pad, std::size_t &widened) {
    std::vector<sized_record> middle;
    bool any_new = false;
    for (std::size_t at = head; at < lines.size() - tail; ++at) {
        bool kept = lines.size() == old.size() && lines[at] == old[at].line;
        if (!kept) widened = middle.size();
        any_new = any_new || !kept;
        std::string data = lines[at].substr(0, lines[at].find_last_not_of(" \t") + 1);
        middle.push_back(kept ? old[at] : record_of(data, pad));
    }
    if (!any_new) widened = middle.size();
    middle.resize(middle.size() + old.size() - lines.size(), record_of("", pad));
    return middle;
}

// The records of an edited text, as many and as many bytes as the old ones: lines the
// edit left keep their records byte for byte, and the last changed record takes the bytes
// to spare as trailing blanks. Refused when the text needs more records or bytes than the
// old ones hold.
inline edit_result refit_records(const std::string &text, const std::vector<sized_record> &old, char pad,
                                 std::vector<sized_record> &fitted) {
    std::vector<std::string> lines;
    if (!record_lines(text, lines)) return {"the edited label has a line break that is no record"};
    if (lines.size() > old.size())
        return {"the edited label needs " + std::to_string(lines.size()) + " records where its area has " +
                std::to_string(old.size()) + ", and more would renumber the records behind it"};
    std::size_t head = 0, tail = 0;
    while (head < lines.size() && lines[head] == old[head].line) ++head;
    while (tail < lines.size() - head && lines[lines.size() - 1 - tail] == old[old.size() - 1 - tail].line) ++tail;
    std::size_t widened = 0;
    std::vector<sized_record> middle = changed_records(lines, old, head, tail, pad, widened);
    fitted.assign(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(head));
    fitted.insert(fitted.end(), middle.begin(), middle.end());
    fitted.insert(fitted.end(), old.end() - static_cast<std::ptrdiff_t>(tail), old.end());
    std::size_t have = bytes_of(old).size(), need = bytes_of(fitted).size();
    if (need > have)
        return {"the new label does not fit the " + std::to_string(have) + " bytes of its records: " +
                std::to_string(need - have) + " bytes missing"};
    if (need == have) return {};
    // Every record takes an even number of bytes, so the spare bytes are even and blanks
    // added to a record's data lengthen it by just as many bytes.
    sized_record &wide = fitted[head + widened];
    std::string data = wide.bytes.substr(2, data_length(wide)) + std::string(have - need, ' ');
    if (data.size() > longest_record)
        return {"the label records cannot be padded to their " + std::to_string(have) +
                " bytes without a record longer than " + std::to_string(longest_record) + " bytes"};
    wide = record_of(data, pad);
    return {};
}

// The label area a tree describes, in bytes, and its kind.
struct area_found {
    label_area kind = label_area::unknown;
    std::optional<std::uint64_t> bytes;
    std::string source;  // the statements that give the size, for messages
};

}  // namespace document_detail

// A label as its bytes and its tree. Edits rewrite the text of the statements concerned
// only: every other byte (comments, blank lines, case, alignment, line ends, reals as
// spelled) stays as it was. Each edit is checked by reading the new text again, which
// must give the old tree with just that change; otherwise the edit is refused and the
// document stays as it was.
class document {
public:
    document() = default;
    document(document &&) noexcept = default;
    document &operator=(document &&) noexcept = default;

    // A document of a label held in memory; it has no file to save to.
    static document parse(std::string text, const options &chosen = {}) {
        document made;
        made.chosen_ = chosen;
        made.text_ = std::move(text);
        made.index_ = document_detail::index_text(made.text_, chosen);
        made.saved_text_ = made.text_;
        made.opened_ = true;
        return made;
    }

    // The label of a file. A file that cannot be read gives a document that is not
    // is_open(), the reason in error().
    static document open(const std::filesystem::path &path, const options &chosen = {});

    bool is_open() const noexcept { return opened_; }
    explicit operator bool() const noexcept { return opened_; }
    // Why the document did not open, or why it cannot be edited; empty otherwise.
    const std::string &error() const noexcept { return opened_ ? index_.refusal : open_error_; }
    bool editable() const noexcept { return opened_ && index_.refusal.empty(); }

    // The label's text: the whole text or file, or a label area without its padding.
    const std::string &text() const noexcept { return text_; }
    // The text as it was opened or last saved.
    const std::string &saved_text() const noexcept { return saved_text_; }
    const KVAL_parameter *tree() const noexcept { return index_.tree.get(); }
    label_area area() const noexcept { return area_; }
    // The bytes of the label area (0 for none, whole files and unknown areas); for sized
    // records, those of the records up to the one that holds END.
    std::size_t area_size() const noexcept { return area_size_; }
    const std::filesystem::path &path() const noexcept { return path_; }
    // The end-of-file label of a VICAR file that has one (EOL = 1), which paths under
    // "EOL/" edit and save() writes in its own LBLSIZE area; null for other files. It may
    // not be is_open(), its error() telling why it could not be read.
    const document *end_of_file_label() const noexcept { return end_label_.get(); }
    // Where the label area starts in the file: 0, or the offset of an end-of-file label.
    std::uint64_t area_offset() const noexcept { return area_offset_; }

    // The parameters a name or path names, as kval get finds them ("LINES" at any depth,
    // "IMAGE/LINES", "/IMAGE/LINES").
    std::vector<const KVAL_parameter *> find(std::string_view path) const {
        if (const document *end = end_label_for(path)) return end->find(path);
        std::vector<const KVAL_parameter *> found;
        for (KVAL_parameter *parameter : matches_of(index_.tree.get(), path)) found.push_back(parameter);
        return found;
    }

    // Gives the assignments the path names a value written in PVL, which must read as
    // exactly one value ("2", "\"two words\"", "(1, 2) <m>"); written as given.
    edit_result set(std::string_view path, std::string_view value, matches which = matches::one);
    // Renames the parameters (assignments, groups or objects) the path names.
    edit_result rename(std::string_view path, std::string_view name, matches which = matches::one);
    // Adds NAME = value as the last member of the aggregate the path leads to
    // ("IMAGE/NOTE", "/NOTE" or "NOTE" at the top), written as its neighbours are.
    edit_result add(std::string_view path, std::string_view value);
    // Adds an empty GROUP or OBJECT the same way.
    edit_result add_aggregate(std::string_view path, int classification = KVAL_GROUP);
    // Removes the statements (an aggregate with all it holds) the path names.
    edit_result remove(std::string_view path, matches which = matches::one);

    // Writes the text back to the file it came from: a label area in place, padded to its
    // size, or a whole file through a new file renamed over it. Refused, with nothing
    // written, when the file changed since it was opened or last saved.
    edit_result save();

private:
    using span = document_detail::statement_span;
    using change_list = std::vector<document_detail::replacement>;

    static std::vector<KVAL_parameter *> matches_of(KVAL_parameter *root, std::string_view path) {
        std::vector<KVAL_parameter *> found;
        if (root == nullptr) return found;
        std::string terminated(path);
        KVAL_parameter *at = nullptr;
        while ((at = KVAL_find_parameter(root, at, KVAL_FIND_PATH, terminated.c_str(), nullptr)) != nullptr)
            found.push_back(at);
        return found;
    }

    // The record of the copy that stands for the original: the root, or the one with its tag.
    KVAL_parameter *counterpart(KVAL_parameter *copy, const KVAL_parameter *original) const {
        if (original == index_.tree.get()) return copy;
        return KVAL_find_parameter(copy, nullptr, KVAL_FIND_DATA, original->data, nullptr);
    }

    const span &span_of(const KVAL_parameter *parameter) const {
        return index_.spans[document_detail::index_of(parameter)];
    }

    edit_result targets(std::string_view path, matches which, std::vector<KVAL_parameter *> &found) const;
    edit_result targets_and_copy(std::string_view path, matches which, std::vector<KVAL_parameter *> &found,
                                 parameter_ptr &expected) const;
    edit_result parent_for(std::string_view path, KVAL_parameter *&parent, std::string &name) const;
    edit_result commit(change_list changes, parameter_ptr expected);
    parameter_ptr expected_tree() const;

    std::string indent_of(std::size_t start) const;
    std::string indent_unit() const;
    std::string separator_near(const span &statement) const;
    document_detail::statement_style style_of(const span &model, bool align) const;
    document_detail::statement_style style_for(const KVAL_parameter *parent) const;
    document_detail::statement_style opener_style() const;
    std::string keyword_for(int classification, bool closing) const;
    bool closers_name_aggregates() const;
    document_detail::replacement insertion(const KVAL_parameter *parent, const std::vector<std::string> &lines) const;
    document_detail::replacement removal(const span &statement) const;
    std::size_t after_comment_on_line(std::size_t end) const;
    void rename_changes(const span &statement, std::string_view name, change_list &changes) const;

    edit_result fits_its_area(const std::string &text, const KVAL_parameter *tree) const;
    edit_result unchanged_on_disk() const;
    edit_result write_area();
    edit_result write_whole_file();
    void remember_file();
    std::string current_area() const;
    void open_records(int file, std::size_t size);
    void take_area(std::string area, const document_detail::area_found &found);
    void open_end_label(int file, std::size_t size);
    document *end_label_for(std::string_view &path) const;

    options chosen_;
    bool opened_ = false;
    std::string open_error_;
    std::string text_, saved_text_;
    document_detail::label_index index_;
    std::filesystem::path path_;
    label_area area_ = label_area::none;
    std::size_t area_size_ = 0;
    char fill_ = ' ';
    std::vector<document_detail::sized_record> records_;  // of a file of sized records
    char record_pad_ = '\0';
    std::string saved_area_;  // the label area as the file holds it
    std::uint64_t area_offset_ = 0;
    std::unique_ptr<document> end_label_;
    std::string area_source_;   // the statements that give the label area its size
    std::string unknown_area_;  // why a file's label area is not known
    struct stat file_state_ {};
    std::uint64_t area_hash_ = 0;
};

namespace document_detail {

// A value checked to read as exactly one value, with nothing before or after it.
inline edit_result one_value(std::string_view text, const options &chosen, value_ptr &value) {
    if (text.empty()) return {"no value given"};
    reading_settings settings(chosen);
    std::string terminated(text);
    const char *end = nullptr;
    KVAL_errno = KVAL_NO_ERROR;
    value.reset(KVAL_scan_value(terminated.c_str(), &end));
    if (!value) return {"'" + terminated + "' is not a PVL value: " + error_message(KVAL_errno)};
    if (KVAL_errno != KVAL_NO_ERROR)
        return {"'" + terminated + "' is not a PVL value as written: " + error_message(KVAL_errno)};
    const char *rest = KVAL_skip_white_space_and_comments(end);
    if (rest == nullptr || *rest != '\0') return {"'" + terminated + "' is more than one PVL value"};
    if (terminated.find_first_of("\r\n") != npos)
        return {"'" + terminated + "' runs over several lines: give the value on one line"};
    return {};
}

// A name checked to read back as that very name: of an assignment, or of an aggregate.
inline edit_result checked_name(std::string_view name, bool aggregate) {
    std::string statement = aggregate ? "GROUP = " + std::string(name) : std::string(name) + " = 0";
    const char *end = nullptr;
    parameter_ptr read(KVAL_scan_parameter(statement.c_str(), &end));
    const char *rest = end != nullptr ? KVAL_skip_white_space_and_comments(end) : nullptr;
    int wanted = aggregate ? KVAL_GROUP : KVAL_ASSIGNMENT;
    if (!read || KVAL_errno != KVAL_NO_ERROR || read->classification != wanted || read->name == nullptr ||
        name != read->name || rest == nullptr || *rest != '\0' || name.empty())
        return {"'" + std::string(name) + "' is not a name a label can hold here"};
    return {};
}

inline std::string described(std::string_view path) { return "'" + std::string(path) + "'"; }

inline std::string trimmed(std::string_view text) {
    std::size_t first = 0, last = text.size();
    while (first < last && is_space(text[first])) ++first;
    while (last > first && is_space(text[last - 1])) --last;
    return std::string(text.substr(first, last - first));
}

inline std::uint64_t fnv1a(std::string_view bytes) noexcept {
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// An integer value of a member found by name below the aggregate (direct members only).
inline std::optional<std::int64_t> integer_member(const KVAL_parameter *aggregate, std::string_view name) {
    for (const KVAL_parameter *member : members(aggregate))
        if (kval::detail::same_name(member->name, name)) return as_integer(member);
    return std::nullopt;
}

inline bool holds_pointer(const KVAL_parameter *aggregate) {
    for (const KVAL_parameter *member : members(aggregate))
        if (member->name != nullptr && member->name[0] == '^') return true;
    return false;
}

inline std::optional<std::uint64_t> isis_area(KVAL_parameter *root) {
    bool cube = false;
    for (const KVAL_parameter *member : members(root))
        cube = cube || (member->classification == KVAL_OBJECT && kval::detail::same_name(member->name, "IsisCube"));
    if (!cube) return std::nullopt;
    std::optional<std::uint64_t> smallest;
    KVAL_parameter *parent = nullptr;
    KVAL_parameter *at = nullptr;
    while ((at = KVAL_find_parameter(root, at, KVAL_FIND_PATH, "StartByte", &parent)) != nullptr) {
        std::optional<std::int64_t> start = as_integer(at);
        if (!start || *start < 1 || parent == root || holds_pointer(parent)) continue;
        std::uint64_t before = static_cast<std::uint64_t>(*start) - 1;
        if (!smallest || before < *smallest) smallest = before;
    }
    return smallest;
}

// a x b, or nothing when it does not fit 64 bits.
inline std::optional<std::uint64_t> product(std::uint64_t a, std::uint64_t b) noexcept {
    if (b != 0 && a > UINT64_MAX / b) return std::nullopt;
    return a * b;
}

// PDS3 data pointers into the same file: ^NAME = n (records) or n <BYTES>.
inline std::optional<std::uint64_t> first_pointer(const KVAL_parameter *root, std::int64_t record_bytes) {
    std::optional<std::uint64_t> smallest;
    for (const KVAL_parameter *member : members(root)) {
        if (member->name == nullptr || member->name[0] != '^') continue;
        std::optional<std::int64_t> place = as_integer(member);
        if (!place || *place < 1) continue;
        std::optional<std::string_view> unit = units(member);
        std::uint64_t before = static_cast<std::uint64_t>(*place) - 1;
        std::optional<std::uint64_t> offset;
        if (unit && kval::detail::same_name(unit->data(), "BYTES"))
            offset = before;
        else if (!unit && record_bytes > 0)
            offset = product(before, static_cast<std::uint64_t>(record_bytes));
        if (offset && (!smallest || *offset < *smallest)) smallest = offset;
    }
    return smallest;
}

inline area_found area_of(KVAL_parameter *root) {
    area_found found;
    if (root == nullptr) return found;
    KVAL_parameter *first = root->value.parameters != nullptr ? root->value.parameters[0] : nullptr;
    if (first != nullptr && first->name != nullptr && std::strcmp(first->name, "LBLSIZE") == 0) {
        std::optional<std::int64_t> size = as_integer(first);
        found.kind = label_area::vicar;
        if (size && *size > 0) found.bytes = static_cast<std::uint64_t>(*size);
        found.source = "LBLSIZE";
        return found;
    }
    if (std::optional<std::uint64_t> isis = isis_area(root)) {
        found.kind = label_area::isis_cube;
        found.bytes = isis;
        found.source = "the smallest StartByte";
        return found;
    }
    std::optional<std::int64_t> records = integer_member(root, "LABEL_RECORDS");
    std::optional<std::int64_t> record_bytes = integer_member(root, "RECORD_BYTES");
    if (records && record_bytes && *records > 0 && *record_bytes > 0) {
        found.kind = label_area::pds3;
        found.bytes = product(static_cast<std::uint64_t>(*records), static_cast<std::uint64_t>(*record_bytes));
        found.source = "LABEL_RECORDS x RECORD_BYTES";
    } else if (std::optional<std::uint64_t> pointer = first_pointer(root, record_bytes.value_or(0))) {
        found.kind = label_area::pds3;
        found.bytes = pointer;
        found.source = "the first data pointer";
    }
    return found;
}

// Bytes a pixel of a VICAR FORMAT takes; 0 for an unknown format.
inline std::uint64_t pixel_bytes(std::string_view format) noexcept {
    constexpr std::pair<std::string_view, std::uint64_t> sizes[] = {{"BYTE", 1}, {"HALF", 2}, {"WORD", 2},
                                                                    {"FULL", 4}, {"LONG", 4}, {"REAL", 4},
                                                                    {"DOUB", 8}, {"COMP", 8}};
    for (const auto &[name, bytes] : sizes)
        if (format == name) return bytes;
    return 0;
}

inline std::optional<std::uint64_t> sum(std::uint64_t a, std::uint64_t b) noexcept {
    if (a > UINT64_MAX - b) return std::nullopt;
    return a + b;
}

// Where a VICAR front label puts its end-of-file label, by the rule KVAL_get_PDS_EOL
// follows: behind the label, the binary header records and one record of prefix bytes
// and pixels for every line of every band, or for compressed data at EOCI1 + 2^32 x
// EOCI2; nothing when a size it needs is missing, negative or overflows.
inline std::optional<std::uint64_t> end_label_offset(const KVAL_parameter *root) {
    auto size = [root](std::string_view name, bool needed) -> std::optional<std::uint64_t> {
        std::optional<std::int64_t> value = integer_member(root, name);
        if (!value) return needed ? std::nullopt : std::optional<std::uint64_t>(0);
        if (*value < 0) return std::nullopt;
        return static_cast<std::uint64_t>(*value);
    };
    std::optional<std::uint64_t> label = size("LBLSIZE", true), record = size("RECSIZE", false),
                                 lines = size("NL", true), samples = size("NS", true), bands = size("NB", true),
                                 prefix = size("NBB", false), headers = size("NLB", false);
    const KVAL_parameter *format = find_first(root, "FORMAT"), *compression = find_first(root, "COMPRESS");
    std::optional<std::string_view> format_name = format != nullptr ? as_string(format) : std::nullopt;
    if (!label || !record || !lines || !samples || !bands || !prefix || !headers || !format_name || *label == 0 ||
        *samples == 0 || *bands == 0 || (*headers != 0 && *record == 0))
        return std::nullopt;
    std::uint64_t pixel = pixel_bytes(*format_name);
    if (pixel == 0) return std::nullopt;
    std::optional<std::string_view> method = compression != nullptr ? as_string(compression) : std::nullopt;
    if (method && !kval::detail::same_name(std::string(*method).c_str(), "NONE")) {
        std::optional<std::uint64_t> low = size("EOCI1", true), high = size("EOCI2", false);
        if (!low || !high || *low > 0xFFFFFFFFu || *high > 0xFFFFFFFFu) return std::nullopt;
        std::uint64_t offset = *low + (*high << 32);
        if (offset < *label) return std::nullopt;
        return offset;
    }
    std::optional<std::uint64_t> header = product(*record, *headers), line = product(*samples, pixel);
    if (!header || !line || !(line = sum(*line, *prefix))) return std::nullopt;
    std::optional<std::uint64_t> all_lines = product(*lines, *bands);
    std::optional<std::uint64_t> image = all_lines ? product(*all_lines, *line) : std::nullopt;
    std::optional<std::uint64_t> before = sum(*label, *header);
    if (!image || !before) return std::nullopt;
    return sum(*before, *image);
}

// Reads count bytes at offset; false on a short or failed read.
inline bool read_at(int descriptor, std::size_t offset, std::size_t count, std::string &bytes) {
    bytes.resize(count);
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = ::pread(descriptor, &bytes[done], count - done, static_cast<off_t>(offset + done));
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

inline bool write_at(int descriptor, std::size_t offset, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::pwrite(descriptor, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

class descriptor {
public:
    explicit descriptor(int fd) noexcept : fd_(fd) {}
    ~descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    descriptor(const descriptor &) = delete;
    descriptor &operator=(const descriptor &) = delete;
    int get() const noexcept { return fd_; }
    // Closes it now, for the result of the close itself.
    bool close() noexcept {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

inline std::string system_reason() { return std::generic_category().message(errno); }

inline bool same_state(const struct stat &a, const struct stat &b) noexcept {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// The label area's text: the area without the run of its padding byte at the end.
inline std::size_t padding_run(const std::string &area, char fill) {
    std::size_t end = area.size();
    while (end > 0 && area[end - 1] == fill) --end;
    return area.size() - end;
}

}  // namespace document_detail

inline document document::open(const std::filesystem::path &path, const options &chosen) {
    using namespace document_detail;
    document made;
    made.chosen_ = chosen;
    made.path_ = path;
    descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0 || ::fstat(file.get(), &made.file_state_) != 0) {
        made.open_error_ = path.string() + ": " + system_reason();
        return made;
    }
    if (!S_ISREG(made.file_state_.st_mode)) {
        made.open_error_ = path.string() + ": not a regular file";
        return made;
    }
    std::size_t size = static_cast<std::size_t>(made.file_state_.st_size);
    if (read(path, chosen).sized_records) {
        made.open_records(file.get(), size);
        return made;
    }
    std::string bytes;
    if (!read_at(file.get(), 0, std::min(size, first_read), bytes)) {
        made.open_error_ = path.string() + ": " + system_reason();
        return made;
    }
    std::size_t zero = bytes.find('\0');
    if (zero == npos && size > bytes.size()) {
        if (!read_at(file.get(), 0, size, bytes)) {
            made.open_error_ = path.string() + ": " + system_reason();
            return made;
        }
        zero = bytes.find('\0');
    }
    std::string scanned = bytes.substr(0, zero);
    label_index first = index_text(scanned, chosen);
    area_found found = area_of(first.tree.get());
    bool holds_label = found.bytes && *found.bytes <= size && *found.bytes >= first.label_end;
    if (holds_label) {
        std::string area;
        if (!read_at(file.get(), 0, static_cast<std::size_t>(*found.bytes), area)) {
            made.open_error_ = path.string() + ": " + system_reason();
            return made;
        }
        made.take_area(std::move(area), found);
    } else if (zero == npos) {
        made.area_ = label_area::whole_file;
        made.text_ = std::move(bytes);
        made.area_hash_ = fnv1a(made.text_);
    } else {
        made.area_ = label_area::unknown;
        made.unknown_area_ = "binary data follows the label, and the label gives no size for its area";
        if (found.bytes)
            made.unknown_area_ = "the label area (" + std::to_string(*found.bytes) + " bytes, from " + found.source +
                                 ") does not hold the label or runs past the end of the file (" +
                                 std::to_string(size) + " bytes)";
        made.text_ = scanned;
    }
    made.index_ = made.text_ == scanned ? std::move(first) : index_text(made.text_, chosen);
    made.saved_text_ = made.text_;
    made.opened_ = true;
    if (made.area_ == label_area::vicar) made.open_end_label(file.get(), size);
    return made;
}

// The label area read from the file, without the run of its padding byte at the end.
inline void document::take_area(std::string area, const document_detail::area_found &found) {
    using namespace document_detail;
    area_ = found.kind;
    area_source_ = found.source;
    area_size_ = area.size();
    char last = area.empty() ? '\0' : area.back();
    fill_ = last == '\0' || last == ' ' ? last : (found.kind == label_area::pds3 ? ' ' : '\0');
    text_ = area.substr(0, area.size() - padding_run(area, fill_));
    saved_area_ = std::move(area);
    area_hash_ = fnv1a(saved_area_);
}

// The end-of-file label of a VICAR file whose front label states EOL: a label area of
// its own LBLSIZE bytes where KVAL_get_PDS_EOL finds it; a document that is not open,
// with the reason, when it is not there.
inline void document::open_end_label(int file, std::size_t size) {
    using namespace document_detail;
    std::optional<std::int64_t> stated = integer_member(index_.tree.get(), "EOL");
    if (!stated || *stated == 0) return;
    end_label_ = std::make_unique<document>();
    document &end = *end_label_;
    end.chosen_ = chosen_;
    end.path_ = path_;
    end.file_state_ = file_state_;
    std::string where = path_.string() + ": the end-of-file label";
    std::optional<std::uint64_t> offset = end_label_offset(index_.tree.get());
    if (!offset || *offset >= size) {
        end.open_error_ = where + (offset ? " would start at byte " + std::to_string(*offset) + ", past the end"
                                          : " has no place: a size it needs (LBLSIZE, NL, NS, NB, FORMAT, ...) "
                                            "is missing or wrong");
        return;
    }
    std::string bytes;
    if (!read_at(file, static_cast<std::size_t>(*offset), std::min<std::size_t>(size - *offset, first_read), bytes)) {
        end.open_error_ = where + ": " + system_reason();
        return;
    }
    std::string scanned = bytes.substr(0, bytes.find('\0'));
    label_index index = index_text(scanned, chosen_);
    area_found found = area_of(index.tree.get());
    if (found.kind != label_area::vicar || !found.bytes || *found.bytes > bytes.size() ||
        *found.bytes < index.label_end) {
        end.open_error_ = where + " at byte " + std::to_string(*offset) +
                          " does not start with an LBLSIZE that holds it within the file";
        return;
    }
    end.area_offset_ = *offset;
    end.take_area(bytes.substr(0, static_cast<std::size_t>(*found.bytes)), found);
    end.index_ = end.text_ == scanned ? std::move(index) : index_text(end.text_, chosen_);
    end.saved_text_ = end.text_;
    end.opened_ = true;
}

// The end-of-file label when the path leads into it ("EOL/NAME" or "/EOL/NAME", EOL
// being the name the readers give it), with the path cut to what follows.
inline document *document::end_label_for(std::string_view &path) const {
    std::string_view delimiter = path_delimiter();
    if (!end_label_ || delimiter.empty()) return nullptr;
    std::string_view rest = path;
    if (!rest.empty() && rest.front() == delimiter.front()) rest.remove_prefix(1);
    std::size_t cut = rest.find(delimiter.front());
    if (cut == std::string_view::npos || !kval::detail::same_name(std::string(rest.substr(0, cut)).c_str(), "EOL"))
        return nullptr;
    path = rest.substr(cut + 1);
    return end_label_.get();
}

// The label of a file of sized records: its records up to the one that holds END, read
// as the text they convert to.
inline void document::open_records(int file, std::size_t size) {
    using namespace document_detail;
    std::string bytes;
    if (!read_at(file, 0, std::min(size, first_read), bytes)) {
        open_error_ = path_.string() + ": " + system_reason();
        return;
    }
    records_ = records_in(bytes, record_pad_);
    area_ = label_area::sized_records;
    saved_area_ = bytes_of(records_);
    area_size_ = saved_area_.size();
    area_hash_ = fnv1a(saved_area_);
    area_source_ = "the label records";
    text_ = text_of(records_);
    index_ = index_text(text_, chosen_);
    saved_text_ = text_;
    opened_ = true;
}

inline edit_result document::targets(std::string_view path, matches which, std::vector<KVAL_parameter *> &found) const {
    using document_detail::described;
    if (!opened_) return {open_error_};
    if (!index_.refusal.empty()) return {"this label cannot be edited: " + index_.refusal};
    found = matches_of(index_.tree.get(), path);
    if (found.empty()) return {described(path) + " names no parameter"};
    if (found.size() > 1 && which == matches::one) {
        std::string where;
        for (std::size_t at = 0; at < found.size() && at < 4; ++at)
            where += (at != 0 ? ", " : "") + path_of(index_.tree.get(), found[at]).value_or("?");
        if (found.size() > 4) where += ", ...";
        return {described(path) + " names " + std::to_string(found.size()) + " parameters (" + where +
                "): give a longer path, or edit all of them"};
    }
    return {};
}

// The aggregate a path for a new statement leads to, and the new statement's name.
inline edit_result document::parent_for(std::string_view path, KVAL_parameter *&parent, std::string &name) const {
    using document_detail::described;
    if (!opened_) return {open_error_};
    if (!index_.refusal.empty()) return {"this label cannot be edited: " + index_.refusal};
    std::string_view delimiter = path_delimiter();
    std::size_t cut = delimiter.empty() ? std::string_view::npos : path.rfind(delimiter[0]);
    name = std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
    std::string_view leading = cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
    parent = index_.tree.get();
    if (!leading.empty()) {
        std::vector<KVAL_parameter *> found;
        if (edit_result looked = targets(leading, matches::one, found); !looked) return looked;
        parent = found.front();
        if (!is_aggregate(parent)) return {described(leading) + " is no group or object"};
    }
    for (const KVAL_parameter *member : members(parent))
        if (kval::detail::same_name(member->name, name))
            return {described(path) + " is there already: set it, or remove it first"};
    return {};
}

// A copy of the tree to apply an edit to by the tree functions, for the check.
inline parameter_ptr document::expected_tree() const { return duplicate(index_.tree.get()); }

// The parameters an edit concerns, and a copy of the tree to make the edit on.
inline edit_result document::targets_and_copy(std::string_view path, matches which,
                                              std::vector<KVAL_parameter *> &found, parameter_ptr &expected) const {
    if (edit_result looked = targets(path, which, found); !looked) return looked;
    expected = expected_tree();
    if (!expected) return {"out of memory"};
    return {};
}

// Makes the changes if the new text reads back as the expected tree and still fits its
// area; otherwise leaves the document as it was.
inline edit_result document::commit(change_list changes, parameter_ptr expected) {
    using namespace document_detail;
    if (!expected) return {"out of memory"};
    std::string changed = replaced(text_, std::move(changes));
    std::vector<sized_record> fitted;
    if (area_ == label_area::sized_records) {
        if (edit_result fit = refit_records(changed, records_, record_pad_, fitted); !fit) return fit;
        changed = text_of(fitted);
    }
    label_index reread = index_text(changed, chosen_);
    if (!reread.refusal.empty()) return {"the edited label would not read back: " + reread.refusal};
    drop_comments(expected.get());
    parameter_ptr got = duplicate(reread.tree.get());
    if (!got) return {"out of memory"};
    drop_comments(got.get());
    if (!same_text(expected.get(), got.get()))
        return {"the edited label would not read back as intended, and is left as it was"};
    if (edit_result fits = fits_its_area(changed, reread.tree.get()); !fits) return fits;
    text_ = std::move(changed);
    index_ = std::move(reread);
    if (area_ == label_area::sized_records) records_ = std::move(fitted);
    return {};
}

inline edit_result document::fits_its_area(const std::string &text, const KVAL_parameter *tree) const {
    using namespace document_detail;
    if (area_ != label_area::isis_cube && area_ != label_area::pds3 && area_ != label_area::vicar) return {};
    area_found found = area_of(const_cast<KVAL_parameter *>(tree));
    if (found.kind != area_ || !found.bytes || *found.bytes != area_size_)
        return {"the edit changes the size of the label area (" + area_source_ + "), which would move the data"};
    if (end_label_ && end_label_->opened_ && end_label_offset(tree) != end_label_->area_offset_)
        return {"the edit moves the end-of-file label (NL, NS, NB, NBB, NLB, RECSIZE, FORMAT), which would move the data"};
    if (text.size() > area_size_)
        return {"the new label does not fit its area of " + std::to_string(area_size_) + " bytes: " +
                std::to_string(text.size() - area_size_) + " bytes missing"};
    return {};
}

inline edit_result document::set(std::string_view path, std::string_view value, matches which) {
    using namespace document_detail;
    if (document *end = end_label_for(path)) return end->set(path, value, which);
    value_ptr parsed;
    std::string written = trimmed(value);
    std::vector<KVAL_parameter *> found;
    parameter_ptr expected;
    if (edit_result looked = targets_and_copy(path, which, found, expected); !looked) return looked;
    if (edit_result checked = one_value(written, chosen_, parsed); !checked) return checked;
    change_list changes;
    for (std::size_t at = 0; at < found.size(); ++at) {
        if (found[at]->classification != KVAL_ASSIGNMENT && found[at]->classification != KVAL_TOKEN)
            return {described(path) + " names a statement that holds no value"};
        const span &statement = span_of(found[at]);
        statement_parts parts = parts_of(text_, statement);
        if (parts.equals == npos)
            changes.push_back({parts.name_end, statement.end - parts.name_end, " = " + written});
        else
            changes.push_back({parts.value_start, statement.end - parts.value_start, written});
        if (!set_value(counterpart(expected.get(), found[at]), duplicate(parsed.get()))) return {"out of memory"};
    }
    return commit(std::move(changes), std::move(expected));
}

inline void document::rename_changes(const span &statement, std::string_view name, change_list &changes) const {
    using namespace document_detail;
    statement_parts parts = parts_of(text_, statement);
    if ((statement.classification & KVAL_AGGREGATE) != 0) {
        if (parts.equals != npos)
            changes.push_back({parts.value_start, statement.end - parts.value_start, std::string(name)});
        if (statement.close_start != npos) {
            span closer;
            closer.start = statement.close_start;
            closer.end = statement.close_end;
            statement_parts closing = parts_of(text_, closer);
            if (closing.equals != npos)
                changes.push_back({closing.value_start, closer.end - closing.value_start, std::string(name)});
        }
        return;
    }
    std::size_t name_length = parts.name_end - statement.start;
    std::size_t until = parts.equals != npos ? parts.equals : parts.name_end;
    std::string gap = text_.substr(parts.name_end, until - parts.name_end);
    if (gap.size() > 1 && blank_between(text_, parts.name_end, until)) {
        std::size_t column = name_length + gap.size();
        gap.assign(column > name.size() + 1 ? column - name.size() : 1, ' ');
    }
    changes.push_back({statement.start, until - statement.start, std::string(name) + gap});
}

inline edit_result document::rename(std::string_view path, std::string_view name, matches which) {
    using namespace document_detail;
    if (document *end = end_label_for(path)) return end->rename(path, name, which);
    std::vector<KVAL_parameter *> found;
    parameter_ptr expected;
    if (edit_result looked = targets_and_copy(path, which, found, expected); !looked) return looked;
    change_list changes;
    for (std::size_t at = 0; at < found.size(); ++at) {
        bool aggregate = is_aggregate(found[at]);
        if (edit_result checked = checked_name(name, aggregate); !checked) return checked;
        rename_changes(span_of(found[at]), name, changes);
        char *copy = static_cast<char *>(std::malloc(name.size() + 1));
        if (copy == nullptr) return {"out of memory"};
        std::memcpy(copy, name.data(), name.size());
        copy[name.size()] = '\0';
        KVAL_parameter *renamed = counterpart(expected.get(), found[at]);
        std::free(renamed->name);
        renamed->name = copy;
    }
    return commit(std::move(changes), std::move(expected));
}

// The blanks before a statement that starts its line.
inline std::string document::indent_of(std::size_t start) const {
    std::size_t first = document_detail::line_start(text_, start);
    return document_detail::blank_between(text_, first, start) ? text_.substr(first, start - first) : std::string();
}

// One level of indentation as the label shows it between an aggregate and its members.
inline std::string document::indent_unit() const {
    using namespace document_detail;
    for (std::size_t at = 0; at + 1 < index_.spans.size(); ++at) {
        const span &outer = index_.spans[at], &inner = index_.spans[at + 1];
        if ((outer.classification & KVAL_AGGREGATE) == 0 || inner.depth != outer.depth + 1) continue;
        if (!starts_its_line(text_, outer.start) || !starts_its_line(text_, inner.start)) continue;
        std::string outside = indent_of(outer.start), inside = indent_of(inner.start);
        if (inside.size() > outside.size() && inside.compare(0, outside.size(), outside) == 0)
            return inside.substr(outside.size());
    }
    return text_.find("\n\t") != npos ? "\t" : "  ";
}

// The blanks that part this statement from its neighbour on the same line.
inline std::string document::separator_near(const span &statement) const {
    using namespace document_detail;
    std::size_t after = statement.outer_end, line_stop = line_end(text_, after);
    std::size_t next = after;
    while (next < line_stop && is_blank(text_[next])) ++next;
    if (next > after && next < line_stop) return text_.substr(after, next - after);
    std::size_t before = statement.start;
    while (before > 0 && is_blank(text_[before - 1])) --before;
    if (before < statement.start && before > line_start(text_, statement.start))
        return text_.substr(before, statement.start - before);
    return "  ";
}

// The spacing around the "=" of a statement, and its column when the label aligns them.
inline document_detail::statement_style document::style_of(const span &model, bool align) const {
    using namespace document_detail;
    statement_style style;
    statement_parts parts = parts_of(text_, model);
    if (parts.equals == npos) return style;
    if (blank_between(text_, parts.name_end, parts.equals))
        style.before_equals = text_.substr(parts.name_end, parts.equals - parts.name_end);
    if (blank_between(text_, parts.equals + 1, parts.value_start))
        style.after_equals = text_.substr(parts.equals + 1, parts.value_start - parts.equals - 1);
    if (style.before_equals.size() > 1) {
        if (align) style.equals_column = parts.equals - model.start;
        style.before_equals = " ";
    }
    return style;
}

// The style of the aggregate's last assignment, aligned as it is, else of the label's
// first assignment.
inline document_detail::statement_style document::style_for(const KVAL_parameter *parent) const {
    const span *sibling = nullptr;
    for (const KVAL_parameter *member : members(parent))
        if (member->classification == KVAL_ASSIGNMENT) sibling = &span_of(member);
    if (sibling != nullptr) return style_of(*sibling, true);
    for (const span &statement : index_.spans)
        if (statement.classification == KVAL_ASSIGNMENT) return style_of(statement, false);
    return {};
}

// The style of the label's first GROUP or OBJECT statement, aligned as it is.
inline document_detail::statement_style document::opener_style() const {
    for (const span &statement : index_.spans)
        if ((statement.classification & KVAL_AGGREGATE) != 0) return style_of(statement, true);
    return {};
}

// The keyword of an opening or closing statement as the label spells it: that of another
// aggregate of the kind, else of the other kind with the word changed, else in the case of
// the label's END.
inline std::string document::keyword_for(int classification, bool closing) const {
    using namespace document_detail;
    std::string word = classification == KVAL_OBJECT ? "OBJECT" : "GROUP";
    std::string other = classification == KVAL_OBJECT ? "GROUP" : "OBJECT";
    std::string borrowed;
    for (const span &statement : index_.spans) {
        if ((statement.classification & KVAL_AGGREGATE) == 0) continue;
        span keyword_span = statement;
        if (closing) {
            if (statement.close_start == npos) continue;
            keyword_span.start = statement.close_start;
            keyword_span.end = statement.close_end;
        }
        std::size_t keyword_end = parts_of(text_, keyword_span).name_end;
        std::string keyword = text_.substr(keyword_span.start, keyword_end - keyword_span.start);
        if (statement.classification == classification) return keyword;
        if (borrowed.empty()) borrowed = keyword;
    }
    if (!borrowed.empty()) {
        std::string upper = in_case_of(borrowed, "A");
        std::size_t at = upper.find(other);
        if (at != npos)
            return borrowed.substr(0, at) + in_case_of(word, borrowed.substr(at, other.size())) +
                   borrowed.substr(at + other.size());
    }
    std::string pattern = "END";
    if (index_.end_statement)
        pattern = text_.substr(index_.end_statement->start, index_.end_statement->end - index_.end_statement->start);
    return in_case_of(closing ? "END_" + word : word, pattern);
}

inline bool document::closers_name_aggregates() const {
    using namespace document_detail;
    for (const span &statement : index_.spans) {
        if ((statement.classification & KVAL_AGGREGATE) == 0 || statement.close_start == npos) continue;
        span closer;
        closer.start = statement.close_start;
        closer.end = statement.close_end;
        return parts_of(text_, closer).equals != npos;
    }
    return false;
}

// Where new statements go as the last members of the aggregate, each on a line of its own
// indented as its neighbours (after the last member, after the opener, or before END), or
// on the neighbour's line with the label's separator when its statements share lines.
inline document_detail::replacement document::insertion(const KVAL_parameter *parent,
                                                        const std::vector<std::string> &lines) const {
    using namespace document_detail;
    const KVAL_parameter *last = nullptr;
    for (const KVAL_parameter *member : members(parent)) last = member;
    const span *anchor = last != nullptr ? &span_of(last) : parent != index_.tree.get() ? &span_of(parent) : nullptr;
    std::string joined;
    if (anchor == nullptr) {
        std::size_t at = index_.end_statement ? index_.end_statement->start : text_.size();
        bool own_line = !index_.end_statement || starts_its_line(text_, at);
        std::string line_break = dominant_break(text_);
        std::string indent = index_.end_statement ? indent_of(at) : std::string();
        for (const std::string &line : lines) joined += own_line ? indent + line + line_break : line + "  ";
        if (!own_line) return {at, 0, joined};
        at = index_.end_statement ? line_start(text_, at) : at;
        if (at == text_.size() && !text_.empty() && text_.back() != '\n') joined = line_break + joined;
        return {at, 0, joined};
    }
    std::size_t end = last != nullptr ? anchor->outer_end : anchor->end;
    if (!starts_its_line(text_, anchor->start) || !ends_its_line(text_, end)) {
        std::string separator = separator_near(*anchor);
        for (const std::string &line : lines) joined += separator + line;
        return {end, 0, joined};
    }
    std::string indent = indent_of(anchor->start) + (last != nullptr ? std::string() : indent_unit());
    std::size_t stop = line_end(text_, end);
    std::size_t length = break_length(text_, stop);
    std::string line_break = length != 0 ? text_.substr(stop, length) : dominant_break(text_);
    for (const std::string &line : lines)
        joined += length != 0 ? indent + line + line_break : line_break + indent + line;
    return {stop + length, 0, joined};
}

// The bytes a removal takes: the lines of a statement that has them to itself, else the
// statement with the blanks that part it from its neighbour on the line.
inline document_detail::replacement document::removal(const span &statement) const {
    using namespace document_detail;
    std::size_t start = statement.start, end = after_comment_on_line(statement.outer_end);
    if (starts_its_line(text_, start) && ends_its_line(text_, end)) {
        std::size_t stop = line_end(text_, end);
        std::size_t first = line_start(text_, start);
        return {first, stop + break_length(text_, stop) - first, std::string()};
    }
    end = statement.outer_end;
    std::size_t line_stop = line_end(text_, end), next = end;
    while (next < line_stop && is_blank(text_[next])) ++next;
    if (next < line_stop) return {start, next - start, std::string()};
    std::size_t before = start;
    while (before > 0 && is_blank(text_[before - 1])) --before;
    return {before, end - before, std::string()};
}

// After a comment that ends the statement's line ("# ..." or "/* ... */"), which goes with
// the statement; else end itself.
inline std::size_t document::after_comment_on_line(std::size_t end) const {
    using namespace document_detail;
    std::size_t stop = line_end(text_, end), at = end;
    while (at < stop && is_blank(text_[at])) ++at;
    if (at < stop && text_[at] == '#') return stop;
    if (text_.compare(at, 2, "/*") != 0) return end;
    std::size_t close = text_.find("*/", at + 2);
    if (close == npos || close + 2 > stop || !blank_between(text_, close + 2, stop)) return end;
    return stop;
}

inline edit_result document::add(std::string_view path, std::string_view value) {
    using namespace document_detail;
    if (document *end = end_label_for(path)) return end->add(path, value);
    KVAL_parameter *parent = nullptr;
    std::string name;
    if (edit_result placed = parent_for(path, parent, name); !placed) return placed;
    if (edit_result checked = checked_name(name, false); !checked) return checked;
    value_ptr parsed;
    std::string written = trimmed(value);
    if (edit_result checked = one_value(written, chosen_, parsed); !checked) return checked;
    parameter_ptr expected = expected_tree();
    if (!expected || !kval::add(counterpart(expected.get(), parent), new_assignment(name, std::move(parsed))))
        return {"out of memory"};
    return commit({insertion(parent, {style_for(parent).assignment(name, written)})}, std::move(expected));
}

inline edit_result document::add_aggregate(std::string_view path, int classification) {
    using namespace document_detail;
    if (document *end = end_label_for(path)) return end->add_aggregate(path, classification);
    if (classification != KVAL_GROUP && classification != KVAL_OBJECT) return {"an aggregate is a GROUP or an OBJECT"};
    KVAL_parameter *parent = nullptr;
    std::string name;
    if (edit_result placed = parent_for(path, parent, name); !placed) return placed;
    if (edit_result checked = checked_name(name, true); !checked) return checked;
    parameter_ptr expected = expected_tree();
    if (!expected || !kval::add(counterpart(expected.get(), parent), new_aggregate(name, classification)))
        return {"out of memory"};
    document_detail::statement_style style = opener_style();
    std::string opener = style.assignment(keyword_for(classification, false), name);
    std::string closer = keyword_for(classification, true);
    if (closers_name_aggregates()) closer = style.assignment(closer, name);
    return commit({insertion(parent, {opener, closer})}, std::move(expected));
}

inline edit_result document::remove(std::string_view path, matches which) {
    using namespace document_detail;
    if (document *end = end_label_for(path)) return end->remove(path, which);
    std::vector<KVAL_parameter *> found;
    parameter_ptr expected;
    if (edit_result looked = targets_and_copy(path, which, found, expected); !looked) return looked;
    change_list changes;
    for (KVAL_parameter *target : found) {
        const span &statement = span_of(target);
        bool inside_another = std::any_of(found.begin(), found.end(), [&](const KVAL_parameter *other) {
            const span &outer = span_of(other);
            return other != target && outer.start <= statement.start && statement.outer_end <= outer.outer_end;
        });
        if (inside_another) continue;
        changes.push_back(removal(statement));
        if (KVAL_remove_parameter(expected.get(), counterpart(expected.get(), target)) == nullptr &&
            KVAL_errno != KVAL_OUT_OF_MEMORY)
            return {"out of memory"};
    }
    std::sort(changes.begin(), changes.end(),
              [](const replacement &a, const replacement &b) { return a.offset < b.offset; });
    change_list merged;
    for (const replacement &change : changes) {
        if (!merged.empty() && change.offset <= merged.back().offset + merged.back().length) {
            std::size_t stop = std::max(merged.back().offset + merged.back().length, change.offset + change.length);
            merged.back().length = stop - merged.back().offset;
        } else {
            merged.push_back(change);
        }
    }
    return commit(std::move(merged), std::move(expected));
}

// The label area as it is in the file now, or the whole file; false when it cannot be read.
inline edit_result document::unchanged_on_disk() const {
    using namespace document_detail;
    struct stat now {};
    if (::stat(path_.c_str(), &now) != 0) return {path_.string() + ": " + system_reason()};
    std::string bytes;
    descriptor file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    std::size_t count = area_ == label_area::whole_file ? static_cast<std::size_t>(now.st_size) : area_size_;
    if (!same_state(now, file_state_) || file.get() < 0 || !read_at(file.get(), area_offset_, count, bytes) ||
        fnv1a(bytes) != area_hash_)
        return {path_.string() + ": the file changed since it was opened; nothing written"};
    return {};
}

inline void document::remember_file() {
    ::stat(path_.c_str(), &file_state_);
    saved_area_ = area_ == label_area::whole_file ? text_ : current_area();
    area_hash_ = document_detail::fnv1a(saved_area_);
    saved_text_ = text_;
}

// The bytes the label area holds for the text: its records, or the text padded to the size.
inline std::string document::current_area() const {
    if (area_ == label_area::sized_records) return document_detail::bytes_of(records_);
    std::string area = text_;
    area.append(area_size_ - text_.size(), fill_);
    return area;
}

// The new area, padded to the old size, written over the old one at once; a write that
// fails on the way puts the old bytes back.
inline edit_result document::write_area() {
    using namespace document_detail;
    std::string area = current_area();
    const std::string &before = saved_area_;
    descriptor file(::open(path_.c_str(), O_WRONLY | O_CLOEXEC));
    if (file.get() < 0) return {path_.string() + ": " + system_reason()};
    if (!write_at(file.get(), area_offset_, area)) {
        std::string why = system_reason();
        bool restored = write_at(file.get(), area_offset_, before);
        return {path_.string() + ": " + why + (restored ? "; the old label is back" : "; THE LABEL AREA IS DAMAGED")};
    }
    if (::fsync(file.get()) != 0 || !file.close()) return {path_.string() + ": " + system_reason()};
    remember_file();
    return {};
}

// The whole text written to a new file beside the old one, with its permissions, then
// renamed over it: the old file stays whole until the new one is complete.
inline edit_result document::write_whole_file() {
    using namespace document_detail;
    std::error_code failure;
    std::filesystem::path target = std::filesystem::canonical(path_, failure);
    if (failure) target = path_;
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".kval-XXXXXX")).string();
    descriptor file(::mkstemp(&pattern[0]));
    if (file.get() < 0) return {target.parent_path().string() + ": " + system_reason()};
    bool written = ::fchmod(file.get(), file_state_.st_mode & 07777) == 0 && write_at(file.get(), 0, text_) &&
                   ::fsync(file.get()) == 0;
    // Only the owner stays unless the writer may not give the file away (EPERM): then it
    // becomes the writer's.
    if (written && ::fchown(file.get(), file_state_.st_uid, file_state_.st_gid) != 0 && errno != EPERM)
        written = false;
    written = file.close() && written;
    if (!written || ::rename(pattern.c_str(), target.c_str()) != 0) {
        std::string why = system_reason();
        ::unlink(pattern.c_str());
        return {target.string() + ": " + why + "; nothing written"};
    }
    remember_file();
    return {};
}

inline edit_result document::save() {
    if (!opened_) return {open_error_};
    switch (area_) {
    case label_area::none: return {"a document read from text has no file to save to"};
    case label_area::unknown: return {path_.string() + ": not written: " + unknown_area_};
    default: break;
    }
    if (edit_result same = unchanged_on_disk(); !same) return same;
    bool end_edited = end_label_ && end_label_->opened_ && end_label_->text_ != end_label_->saved_text_;
    if (end_edited)
        if (edit_result same = end_label_->unchanged_on_disk(); !same) return same;
    edit_result written = area_ == label_area::whole_file ? write_whole_file() : write_area();
    if (written && end_edited) written = end_label_->write_area();
    if (!written) return written;
    // Each write changed the file's time: both areas take the file as it is now.
    remember_file();
    if (end_label_ && end_label_->opened_) end_label_->remember_file();
    return {};
}

}  // namespace kval

#endif

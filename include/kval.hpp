// KVAL for C++17: owning handles, reading with the library's verdict, ranges over
// members, values and search matches, typed accessors, writing to a string, and views
// for access by name and path (label["IMAGE"]["LINES"]) and editing in place.
// Header-only, on top of the C interface of KVAL.h and the name comparison of
// VESK_strings.h; it throws nothing of its own (only
// std::string and std::filesystem may report exhausted memory as std::bad_alloc).
// Like the C interface it serves many threads at once, each on trees of its own: the
// options of a call go to the library with the call, the thread's settings left alone,
// and KVAL_errno belongs to the calling thread.
#ifndef KVAL_HPP
#define KVAL_HPP

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "KVAL.h"
#include "VESK_strings.h"

namespace kval {

struct parameter_deleter {
    void operator()(KVAL_parameter *parameter) const noexcept { KVAL_free_parameter(parameter); }
};
struct value_deleter {
    void operator()(KVAL_value *value) const noexcept { KVAL_free_value(value); }
};

// A parameter (a whole tree when it is an aggregate) or a value owned by the holder;
// releasing the handle releases everything below it.
using parameter_ptr = std::unique_ptr<KVAL_parameter, parameter_deleter>;
using value_ptr = std::unique_ptr<KVAL_value, value_deleter>;

// The message of an error code; an unknown code gives "Illegal error code!", as in C.
inline const char *error_message(int code) noexcept { return KVAL_error_message(code); }

// The largest read limit, which the reader takes as no limit at all.
inline constexpr unsigned long no_read_limit = static_cast<unsigned long>(-1);
// The most bytes a read takes from a stream when options::read_limit is 0, the reader's
// own default (KVAL_read_aggregate with limit 0).
inline constexpr unsigned long default_read_limit = KVAL_DEFAULT_READ_LIMIT;
// The name of the root of every tree the readers make; the writer writes a root of this
// name as its members and END.
inline constexpr char root_name[] = KVAL_ROOT_NAME;

template <typename Parameter>
class basic_node;

struct options {
    bool strict = false;            // KVAL_strict for the call: faults fail instead of warning
    bool verbatim_strings = false;  // KVAL_verbatim_strings for the call
    unsigned long read_limit = 0;   // most bytes read from a stream; 0 = the reader's default
};

// The settings of the C interface for a call with these options: this thread's, with
// strict and verbatim_strings as chosen. This thread's own settings stay as they are.
inline KVAL_options c_options(const options &chosen) noexcept {
    KVAL_options settings = KVAL_thread_options();
    settings.strict = chosen.strict ? 1 : 0;
    settings.verbatim_strings = chosen.verbatim_strings ? 1 : 0;
    return settings;
}

// What a read came to, as the library decides it (KVAL_verdict), and failed for a read
// that gave no tree at all (exhausted memory, a bad argument, unreadable input).
enum class read_outcome {
    clean,     // every statement read as written
    repaired,  // read to its end; the lenient reader repaired faults, each one a warning
    stopped,   // reading stopped at a fault: the tree holds the statements before it
    cut,       // cut at the read limit: the tree holds the statements before the cut one
    failed
};

// One repair the lenient parser made, with its place and the library's message.
struct warning {
    int code = KVAL_NO_ERROR;
    const char *message = error_message(KVAL_NO_ERROR);  // lives as long as the result
    std::size_t offset = 0;             // byte offset in the text (a stream: from where the read began)
    std::size_t line = 0;               // line of that place, from 1; 0 when it cannot be known
    std::size_t column = 0;             // byte column of that place, from 1; 0 likewise
    bool end_of_file_label = false;     // made in a VICAR end-of-file label: its places are inside that label
};

// What became of the end-of-file label of a VICAR file, for a read that asks for it
// (read(path, end_of_file_label) in kval_vicar.hpp). It is not looked for behind a front
// label that stopped or was cut, whose sizes may be missing.
struct end_of_file_read {
    bool appended = false;  // read and appended to the tree as its last member, the aggregate "EOL"
    // KVAL_EMPTY when none is announced (EOL absent or 0) or none was asked for; when
    // appended, its read's stop code (0 read to its end, KVAL_READ_LIMIT for a cut); else
    // why it could not be read (KVAL_ILLEGAL_SYNTAX for sizes that do not place it, say).
    int code = KVAL_EMPTY;
    const char *message = error_message(KVAL_EMPTY);  // of that code; lives as long as the result
    std::size_t line = 0;                             // where its read stopped, inside that label
    std::size_t column = 0;
};

// What a read or parse produced: the tree and the library's verdict on it. A tree that
// stopped or was cut holds the statements read before the fault or the cut statement; a
// null tree is a failure (exhausted memory, bad argument, unreadable input).
struct result {
    parameter_ptr tree;                 // the root, a KVAL_GROUP named root_name, or null
    read_outcome outcome = read_outcome::failed;
    // The fault that stopped the read, KVAL_READ_LIMIT for a cut, 0 for a label read to its
    // end (repaired or not); for a null tree, why there is none.
    int code = KVAL_NO_ERROR;
    const char *message = error_message(KVAL_NO_ERROR);  // of that fault; lives as long as the result
    std::size_t offset = 0;             // bytes of the text consumed: where reading stopped
    std::size_t line = 0;               // line of that place, from 1; 0 when it cannot be known
    std::size_t column = 0;             // byte column of that place, from 1; 0 likewise
    std::vector<warning> warnings;      // every repair, in text order
    bool sized_records = false;         // the label came from a file of sized records
    bool incomplete = false;            // memory ran out while the repairs were listed
    std::string reason;                 // KVAL_READ_ERROR: why (the system's reason), else empty
    std::vector<std::string> texts;     // the library's worded messages that message and warnings show
    end_of_file_read end_of_file;       // a VICAR end-of-file label, when the read asked for it

    explicit operator bool() const noexcept { return tree != nullptr; }
    // A tree read as written: no fault, no repair, none missing from the list.
    bool clean() const noexcept { return tree != nullptr && outcome == read_outcome::clean && !incomplete; }
    // Read to its end with repairs.
    bool repaired() const noexcept { return outcome == read_outcome::repaired; }
    bool stopped() const noexcept { return outcome == read_outcome::stopped; }
    bool cut() const noexcept { return outcome == read_outcome::cut; }
    // A view of the root; of its first direct member with this name (label["IMAGE"]); and
    // of the first parameter with this name at any depth, or at this path (label.find("IMAGE")).
    basic_node<KVAL_parameter> root() const noexcept;
    basic_node<KVAL_parameter> operator[](std::string_view name) const noexcept;
    basic_node<KVAL_parameter> find(std::string_view path) const;
};

// The outcome of a verdict of the library (KVAL_last_verdict).
inline read_outcome outcome_of(const KVAL_verdict &verdict) noexcept {
    switch (verdict.outcome) {
    case KVAL_CLEAN: return read_outcome::clean;
    case KVAL_REPAIRED: return read_outcome::repaired;
    case KVAL_STOPPED: return read_outcome::stopped;
    default: return read_outcome::cut;
    }
}

// The outcome as a word: "clean", "repaired", "stopped", "cut" or "failed".
inline const char *outcome_name(read_outcome outcome) noexcept {
    switch (outcome) {
    case read_outcome::clean: return "clean";
    case read_outcome::repaired: return "repaired";
    case read_outcome::stopped: return "stopped";
    case read_outcome::cut: return "cut";
    case read_outcome::failed: break;
    }
    return "failed";
}

namespace detail {

// The message of a finding for the result: the code's own message as it is, a worded one
// copied into the result's texts, whose room is reserved beforehand.
inline const char *kept_message(result &got, const KVAL_finding &finding) noexcept {
    const char *own = KVAL_error_message(finding.code);
    if (finding.message == own || got.texts.size() == got.texts.capacity()) return own;
    try {
        got.texts.emplace_back(finding.message);
    } catch (...) {
        return own;  // exhausted memory: the code's own message tells enough
    }
    return got.texts.back().c_str();
}

// Takes the verdict of this thread's last read into the result: its outcome, the place
// where reading ended and every repair. Exhausted memory leaves the repairs out and the
// result incomplete.
inline void take_verdict(result &got) noexcept {
    const KVAL_verdict &verdict = *KVAL_last_verdict();
    got.outcome = outcome_of(verdict);
    got.code = verdict.stop.code;
    got.line = verdict.stop.line;
    got.column = verdict.stop.column;
    got.sized_records = verdict.sized_records != 0;
    got.incomplete = verdict.incomplete != 0;
    try {
        got.texts.reserve(verdict.repair_count + 1);
        got.warnings.reserve(verdict.repair_count);
    } catch (...) {
        got.texts = std::vector<std::string>();
        got.incomplete = true;
        got.message = error_message(got.code);
        return;
    }
    got.message = kept_message(got, verdict.stop);
    for (std::size_t at = 0; at < verdict.repair_count; ++at) {
        const KVAL_finding &repair = verdict.repairs[at];
        got.warnings.push_back(warning{repair.code, kept_message(got, repair), repair.offset, repair.line, repair.column});
    }
}

// The system's reason for a read that failed (errno as the reader left it), or that the
// input held nothing.
inline void tell_why(std::FILE *stream, result &got) noexcept {
    int code = errno;
    try {
        if (std::ferror(stream) && code != 0)
            got.reason = std::generic_category().message(code);
        else if (std::feof(stream))
            got.reason = "no bytes to read";
    } catch (...) {
        // exhausted memory: the code alone tells
    }
}

// A result without a tree: the reason in KVAL_errno.
inline void take_failure(result &got) noexcept {
    got.outcome = read_outcome::failed;
    got.code = KVAL_errno;
    got.message = error_message(got.code);
}

struct file_closer {
    void operator()(std::FILE *stream) const noexcept { std::fclose(stream); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// The file opened for reading; null when it cannot be, with KVAL_READ_ERROR and the
// system's reason in the result.
inline file_handle open_label_file(const std::filesystem::path &path, result &got) {
    file_handle stream(std::fopen(path.string().c_str(), "rb"));
    if (!stream) {
        got.code = KVAL_READ_ERROR;
        got.message = error_message(got.code);
        got.reason = std::generic_category().message(errno);
    }
    return stream;
}

}  // namespace detail

// Parses a label held in memory. The text need not be terminated; it is copied into a
// terminated buffer first, and parsing ends at its end (or at a zero byte inside it).
// offset, line and column tell where the scan stopped: the end of the label, or the
// place of the fault that stopped it.
inline result parse(std::string_view text, const options &chosen = {}) noexcept {
    result got;
    char *buffer = static_cast<char *>(std::malloc(text.size() + 1));
    if (buffer == nullptr) {
        got.code = KVAL_OUT_OF_MEMORY;
        got.message = error_message(got.code);
        return got;
    }
    if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    const char *end = buffer;
    KVAL_options settings = c_options(chosen);
    got.tree.reset(KVAL_scan_aggregate_with(buffer, &end, &settings));
    if (got.tree) {
        detail::take_verdict(got);
        got.offset = static_cast<std::size_t>(end - buffer);
    } else {
        detail::take_failure(got);
    }
    std::free(buffer);
    return got;
}

// Reads one label from the stream's current position with KVAL_read_aggregate, once:
// the library counts lines and columns as it reads. The stream stays open and is left
// just after the consumed text. offset is the number of bytes consumed. A read that
// fails with KVAL_READ_ERROR tells why in reason. A label cut by read_limit is cut(),
// with the code KVAL_READ_LIMIT, the tree of the statements before the cut one, and
// offset at its start.
inline result read(std::FILE *stream, const options &chosen = {}) noexcept {
    result got;
    unsigned long scanned = 0;
    KVAL_options settings = c_options(chosen);
    errno = 0;
    got.tree.reset(KVAL_read_aggregate_with(stream, chosen.read_limit, &scanned, &settings));
    if (got.tree) {
        detail::take_verdict(got);
    } else {
        detail::take_failure(got);
        if (got.code == KVAL_READ_ERROR && stream != nullptr) detail::tell_why(stream, got);
    }
    got.offset = scanned;
    return got;
}

// Reads the label at the start of a file. A file that cannot be opened gives a null tree
// with KVAL_READ_ERROR, and reason tells why ("No such file or directory", say).
// The end-of-file label of a VICAR file is not read: read(path, end_of_file_label) in
// kval_vicar.hpp reads it too.
inline result read(const std::filesystem::path &path, const options &chosen = {}) {
    result failed;
    detail::file_handle stream = detail::open_label_file(path, failed);
    if (!stream) return failed;
    return read(stream.get(), chosen);
}

// A range over a null-terminated member list (an aggregate's parameters, an array's
// values); a null list is an empty range. Its iterators point into the list itself, so
// they stay valid when the range object is gone; the list must not change while it is
// walked. Record is const for the ranges of a const tree.
template <typename Record>
class list_range {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Record *;
        using difference_type = std::ptrdiff_t;
        using pointer = Record *const *;
        using reference = Record *const &;

        iterator() noexcept = default;
        explicit iterator(Record *const *slot) noexcept : slot_(slot) {}
        reference operator*() const noexcept { return *slot_; }
        iterator &operator++() noexcept {
            ++slot_;
            return *this;
        }
        iterator operator++(int) noexcept {
            iterator before = *this;
            ++slot_;
            return before;
        }
        friend bool operator==(const iterator &a, const iterator &b) noexcept {
            return a.at_end() ? b.at_end() : a.slot_ == b.slot_;
        }
        friend bool operator!=(const iterator &a, const iterator &b) noexcept { return !(a == b); }

    private:
        bool at_end() const noexcept { return slot_ == nullptr || *slot_ == nullptr; }
        Record *const *slot_ = nullptr;
    };

    explicit list_range(Record *const *list) noexcept : list_(list) {}
    iterator begin() const noexcept { return iterator(list_); }
    iterator end() const noexcept { return iterator(); }
    bool empty() const noexcept { return list_ == nullptr || *list_ == nullptr; }

private:
    Record *const *list_;
};

inline bool is_aggregate(const KVAL_parameter *parameter) noexcept {
    return parameter != nullptr && KVAL_IS_AGGREGATE(parameter->classification);
}
inline bool is_array(const KVAL_value *value) noexcept {
    return value != nullptr && (value->type & KVAL_ARRAY) != 0;
}

// The members of an aggregate in document order; empty for anything else. A const
// aggregate gives const members.
inline list_range<KVAL_parameter> members(KVAL_parameter *aggregate) noexcept {
    return list_range<KVAL_parameter>(is_aggregate(aggregate) ? aggregate->value.parameters : nullptr);
}
inline list_range<const KVAL_parameter> members(const KVAL_parameter *aggregate) noexcept {
    return list_range<const KVAL_parameter>(is_aggregate(aggregate) ? aggregate->value.parameters : nullptr);
}
inline list_range<KVAL_parameter> members(const parameter_ptr &aggregate) noexcept {
    return members(aggregate.get());
}

// The members of a set or sequence in order; empty for a single value.
inline list_range<KVAL_value> values(KVAL_value *array) noexcept {
    return list_range<KVAL_value>(is_array(array) ? array->datum.list : nullptr);
}
inline list_range<const KVAL_value> values(const KVAL_value *array) noexcept {
    return list_range<const KVAL_value>(is_array(array) ? array->datum.list : nullptr);
}
inline list_range<KVAL_value> values(const value_ptr &array) noexcept { return values(array.get()); }

// One search match: the parameter and the aggregate whose member list holds it.
template <typename Parameter>
struct basic_match {
    Parameter *parameter = nullptr;
    Parameter *parent = nullptr;
};
using match = basic_match<KVAL_parameter>;
using const_match = basic_match<const KVAL_parameter>;

// The matches of KVAL_find_parameter below an aggregate, in the order of a run of calls
// that each continue after the previous match. Each iterator holds what the search needs
// (the path is shared, not borrowed from the range), so an iterator stays valid after
// the range it came from is gone: kval::find(tree, "A").begin() may be kept and
// advanced. The tree must not change while it is walked. A search that fails (an
// aggregate of the wrong kind, say) is an empty range, with the reason in KVAL_errno.
// Parameter is const for the search of a const tree, which gives const matches.
template <typename Parameter>
class basic_search {
    struct criteria {
        KVAL_parameter *aggregate;  // searched only: the library's search changes nothing
        unsigned int mode;
        std::shared_ptr<const std::string> path;
        std::uintptr_t bits;
        const void *argument() const noexcept {
            return mode == KVAL_FIND_PATH ? static_cast<const void *>(path->c_str())
                                          : reinterpret_cast<const void *>(bits);
        }
    };

public:
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = basic_match<Parameter>;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type *;
        using reference = const value_type &;

        iterator() noexcept = default;
        reference operator*() const noexcept { return current_; }
        pointer operator->() const noexcept { return &current_; }
        iterator &operator++() noexcept {
            advance();
            return *this;
        }
        friend bool operator==(const iterator &a, const iterator &b) noexcept {
            return a.current_.parameter == b.current_.parameter;
        }
        friend bool operator!=(const iterator &a, const iterator &b) noexcept { return !(a == b); }

    private:
        friend class basic_search;
        explicit iterator(const criteria &wanted) noexcept : wanted_(wanted) { advance(); }
        void advance() noexcept {
            KVAL_parameter *parent = nullptr;
            KVAL_parameter *found =
                KVAL_find_parameter(wanted_.aggregate, current_.parameter, wanted_.mode, wanted_.argument(), &parent);
            current_ = value_type{found, found != nullptr ? parent : nullptr};
        }
        criteria wanted_{};
        value_type current_;
    };

    // Every parameter named by the path: "LINES", "IMAGE/LINES", "/IMAGE/LINES".
    basic_search(Parameter *aggregate, std::string_view path)
        : wanted_{const_cast<KVAL_parameter *>(aggregate), KVAL_FIND_PATH,
                  std::make_shared<const std::string>(path), 0} {}
    // Every parameter whose classification has all these bits, e.g. KVAL_AGGREGATE.
    basic_search(Parameter *aggregate, int classification_bits) noexcept
        : wanted_{const_cast<KVAL_parameter *>(aggregate), KVAL_FIND_CLASSIFICATION, nullptr,
                  static_cast<std::uintptr_t>(static_cast<unsigned>(classification_bits))} {}

    iterator begin() const noexcept { return iterator(wanted_); }
    iterator end() const noexcept { return iterator(); }

private:
    criteria wanted_;
};
using search = basic_search<KVAL_parameter>;
using const_search = basic_search<const KVAL_parameter>;

// The parameters named by a name or path below the aggregate.
inline search find(KVAL_parameter *aggregate, std::string_view path) { return search(aggregate, path); }
inline const_search find(const KVAL_parameter *aggregate, std::string_view path) {
    return const_search(aggregate, path);
}
inline search find(const parameter_ptr &aggregate, std::string_view path) { return search(aggregate.get(), path); }

// The parameters below the aggregate whose classification has every one of the bits.
inline search find_classified(KVAL_parameter *aggregate, int classification_bits) noexcept {
    return search(aggregate, classification_bits);
}
inline const_search find_classified(const KVAL_parameter *aggregate, int classification_bits) noexcept {
    return const_search(aggregate, classification_bits);
}
inline search find_classified(const parameter_ptr &aggregate, int classification_bits) noexcept {
    return search(aggregate.get(), classification_bits);
}

// The first parameter named by the path, or null.
inline KVAL_parameter *find_first(KVAL_parameter *aggregate, std::string_view path) {
    std::string terminated(path);
    return KVAL_find_parameter(aggregate, nullptr, KVAL_FIND_PATH, terminated.c_str(), nullptr);
}
inline const KVAL_parameter *find_first(const KVAL_parameter *aggregate, std::string_view path) {
    return find_first(const_cast<KVAL_parameter *>(aggregate), path);
}
inline KVAL_parameter *find_first(const parameter_ptr &aggregate, std::string_view path) {
    return find_first(aggregate.get(), path);
}

// The aggregate whose member list holds the parameter, searched from the root; null when
// the parameter is not in that tree.
inline KVAL_parameter *parent_of(KVAL_parameter *root, const KVAL_parameter *parameter) noexcept {
    KVAL_parameter *parent = nullptr;
    return KVAL_find_parameter(root, nullptr, KVAL_FIND_RECORD, parameter, &parent) != nullptr ? parent : nullptr;
}
inline const KVAL_parameter *parent_of(const KVAL_parameter *root, const KVAL_parameter *parameter) noexcept {
    return parent_of(const_cast<KVAL_parameter *>(root), parameter);
}
inline KVAL_parameter *parent_of(const parameter_ptr &root, const KVAL_parameter *parameter) noexcept {
    return parent_of(root.get(), parameter);
}

// Each accessor says what it found: an empty optional when the value is missing or of
// another type. Strings are views into the tree and live as long as it.

// The value of an assignment; null for aggregates, tokens and closing statements.
inline const KVAL_value *value_of(const KVAL_parameter *parameter) noexcept {
    if (parameter == nullptr || is_aggregate(parameter)) return nullptr;
    return parameter->value.value;
}

namespace detail {

// An integer value as a sign and a magnitude. The number is the datum times the sign of
// base, which is where a radix form keeps its sign: -16#FF# has datum 255 and base -16.
struct signed_magnitude {
    bool negative;
    std::uint64_t magnitude;
};
inline signed_magnitude integer_of(const KVAL_value &value) noexcept {
    std::int64_t datum = value.datum.integer;
    std::uint64_t magnitude =
        datum < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(datum) : static_cast<std::uint64_t>(datum);
    return {(datum < 0) != (value.base < 0) && datum != 0, magnitude};
}

}  // namespace detail

// An integer value (KVAL_INTEGER), whatever radix it was written in, with its sign.
// Empty also for the one number 64 bits cannot hold: datum INT64_MIN with a negative base.
inline std::optional<std::int64_t> as_integer(const KVAL_value *value) noexcept {
    if (value == nullptr || value->type != KVAL_INTEGER) return std::nullopt;
    detail::signed_magnitude number = detail::integer_of(*value);
    constexpr std::uint64_t largest = static_cast<std::uint64_t>(INT64_MAX);
    if (number.magnitude <= largest)
        return number.negative ? -static_cast<std::int64_t>(number.magnitude)
                               : static_cast<std::int64_t>(number.magnitude);
    if (number.negative) return INT64_MIN;
    return std::nullopt;
}
// A real value (KVAL_REAL); an integer is not taken for a real.
inline std::optional<double> as_real(const KVAL_value *value) noexcept {
    if (value == nullptr || value->type != KVAL_REAL) return std::nullopt;
    return value->datum.real;
}
// An integer or a real, as a double.
inline std::optional<double> as_number(const KVAL_value *value) noexcept {
    if (value == nullptr) return std::nullopt;
    if (value->type == KVAL_REAL) return value->datum.real;
    if (value->type == KVAL_INTEGER) {
        detail::signed_magnitude number = detail::integer_of(*value);
        double magnitude = static_cast<double>(number.magnitude);
        return number.negative ? -magnitude : magnitude;
    }
    return std::nullopt;
}
// The text of any string value: identifier, symbol, text, date and time.
inline std::optional<std::string_view> as_string(const KVAL_value *value) noexcept {
    if (value == nullptr || (value->type & KVAL_STRING) == 0 || value->datum.string == nullptr) return std::nullopt;
    return std::string_view(value->datum.string);
}
// The units text of a value, without the angle brackets.
inline std::optional<std::string_view> units(const KVAL_value *value) noexcept {
    if (value == nullptr || value->units == nullptr) return std::nullopt;
    return std::string_view(value->units);
}

inline std::optional<std::int64_t> as_integer(const KVAL_parameter *parameter) noexcept {
    return as_integer(value_of(parameter));
}
inline std::optional<double> as_real(const KVAL_parameter *parameter) noexcept { return as_real(value_of(parameter)); }
inline std::optional<double> as_number(const KVAL_parameter *parameter) noexcept {
    return as_number(value_of(parameter));
}
inline std::optional<std::string_view> as_string(const KVAL_parameter *parameter) noexcept {
    return as_string(value_of(parameter));
}
inline std::optional<std::string_view> units(const KVAL_parameter *parameter) noexcept {
    return units(value_of(parameter));
}

// Constructors return a null handle on failure, with the reason in KVAL_errno.

inline value_ptr new_integer(std::int64_t number, int base = 10) noexcept {
    long datum = static_cast<long>(number);
    return value_ptr(KVAL_new_value(KVAL_INTEGER, &datum, base, nullptr));
}
inline value_ptr new_real(double number) noexcept { return value_ptr(KVAL_new_value(KVAL_REAL, &number, 0, nullptr)); }
// A string value of the given string type (KVAL_TEXT, KVAL_IDENTIFIER, KVAL_SYMBOL,
// KVAL_DATE_TIME); the text is copied.
inline value_ptr new_string(std::string_view text, int type = KVAL_TEXT) {
    std::string terminated(text);
    return value_ptr(KVAL_new_value(type, terminated.c_str(), 0, nullptr));
}
namespace detail {

// A null handle handed on fails what it is handed to. When it is null because its
// constructor failed, KVAL_errno still tells why (exhausted memory, say), and that reason
// is kept; otherwise the reason is KVAL_BAD_ARGUMENT.
inline bool refuse_null_handle() noexcept {
    if (KVAL_errno == KVAL_NO_ERROR) KVAL_errno = KVAL_BAD_ARGUMENT;
    return false;
}

}  // namespace detail

// An assignment that takes over the value; on failure the value stays with the caller.
// A null value gives a null handle, as detail::refuse_null_handle says.
inline parameter_ptr new_assignment(std::string_view name, value_ptr &&value) {
    if (!value) {
        detail::refuse_null_handle();
        return parameter_ptr();
    }
    std::string terminated(name);
    parameter_ptr made(KVAL_new_parameter(terminated.c_str(), KVAL_ASSIGNMENT, value.get(), nullptr, nullptr));
    if (made) value.release();
    return made;
}
// An empty GROUP or OBJECT.
inline parameter_ptr new_aggregate(std::string_view name, int classification = KVAL_GROUP) {
    std::string terminated(name);
    return parameter_ptr(KVAL_new_parameter(terminated.c_str(), classification, nullptr, nullptr, nullptr));
}

// Appends the member to the aggregate, which takes it over. On failure (false, the
// reason in KVAL_errno) the handle still owns the member; a null member keeps the reason
// its constructor left.
inline bool add(KVAL_parameter *aggregate, parameter_ptr &&member) noexcept {
    if (!member) return detail::refuse_null_handle();
    if (KVAL_add_parameter(aggregate, member.get()) == nullptr) return false;
    member.release();
    return true;
}
// Appends the value to the set or sequence, which takes it over; as above on failure.
inline bool add(KVAL_value *array, value_ptr &&member) noexcept {
    if (!member) return detail::refuse_null_handle();
    if (KVAL_add_value(array, member.get()) == nullptr) return false;
    member.release();
    return true;
}

inline parameter_ptr duplicate(const KVAL_parameter *parameter) noexcept {
    return parameter_ptr(KVAL_duplicate_parameter(parameter));
}
inline value_ptr duplicate(const KVAL_value *value) noexcept { return value_ptr(KVAL_duplicate_value(value)); }

namespace detail {

struct malloc_freer {
    void operator()(char *text) const noexcept { std::free(text); }
};

// Runs a writer on a memory stream and returns what it wrote; *code receives the
// writer's result, or KVAL_OUT_OF_MEMORY with an empty text when the memory stream could
// not be made or could not grow to hold the whole text. The stream's block is released
// whether or not the copy into the string throws.
template <typename Writer>
std::string write_to_string(Writer writer, int *code) {
    char *bytes = nullptr;
    std::size_t size = 0;
    std::FILE *stream = open_memstream(&bytes, &size);
    if (stream == nullptr) {
        if (code != nullptr) *code = KVAL_OUT_OF_MEMORY;
        return std::string();
    }
    int written = writer(stream);
    bool whole = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    whole = std::fclose(stream) == 0 && whole;
    std::unique_ptr<char, malloc_freer> owned(bytes);
    if (!whole || !owned) {
        if (code != nullptr) *code = KVAL_OUT_OF_MEMORY;
        return std::string();
    }
    if (code != nullptr) *code = written;
    return std::string(owned.get(), size);
}

}  // namespace detail

// How to_string writes reals. round_trip (the default): the shortest text that reads back
// as the same double (KVAL_ROUND_TRIP_REALS), so that what is written reads back as the
// same tree; a NaN or an infinity then fails with KVAL_UNWRITABLE. process_setting: this
// thread's KVAL_real_number_format ("%#G", six digits, unless the application changed it).
enum class reals { round_trip, process_setting };

namespace detail {

// The settings of one write: this thread's, with the real format chosen.
inline KVAL_options writer_options(reals chosen) noexcept {
    KVAL_options settings = KVAL_thread_options();
    if (chosen == reals::round_trip) settings.real_number_format = KVAL_ROUND_TRIP_REALS;
    return settings;
}

}  // namespace detail

// The parameter (or the whole tree) as PVL text, as KVAL_write_parameter writes it at
// this depth: lines ended by carriage return and line feed, an error comment inside the
// text when something could not be written. *code receives the writer's result. When
// memory runs out, either *code is KVAL_OUT_OF_MEMORY with the text empty or
// std::bad_alloc is thrown (never std::terminate); nothing is left allocated. The same
// holds for every to_string below.
inline std::string to_string(const KVAL_parameter *parameter, int depth = 0, int *code = nullptr,
                             reals format = reals::round_trip) {
    KVAL_options settings = detail::writer_options(format);
    return detail::write_to_string(
        [&](std::FILE *stream) { return KVAL_write_parameter_with(parameter, stream, depth, &settings); }, code);
}
inline std::string to_string(const parameter_ptr &parameter, int depth = 0, int *code = nullptr,
                             reals format = reals::round_trip) {
    return to_string(parameter.get(), depth, code, format);
}
// One value as PVL text, as KVAL_write_value writes it.
inline std::string to_string(const KVAL_value *value, int *code = nullptr, reals format = reals::round_trip) {
    KVAL_options settings = detail::writer_options(format);
    return detail::write_to_string([&](std::FILE *stream) { return KVAL_write_value_with(value, stream, &settings); },
                                   code);
}
inline std::string to_string(const value_ptr &value, int *code = nullptr, reals format = reals::round_trip) {
    return to_string(value.get(), code, format);
}

// The layouts of a whole label (KVAL_write_label_styled): pvl as to_string(tree) writes
// it, isis as ISIS cubes hold it, pds3 as PDS3 products hold it.
enum class style { pvl = KVAL_STYLE_PVL, isis = KVAL_STYLE_ISIS, pds3 = KVAL_STYLE_PDS3 };

// The tree (or the parameter) as a label in that style, as KVAL_write_label_styled writes
// it; empty when something could not be written. *code receives the writer's result.
inline std::string to_string(const KVAL_parameter *parameter, style layout, int *code = nullptr,
                             reals format = reals::round_trip) {
    KVAL_options settings = detail::writer_options(format);
    return detail::write_to_string(
        [&](std::FILE *stream) {
            return KVAL_write_label_styled(parameter, stream, static_cast<int>(layout), &settings);
        },
        code);
}
inline std::string to_string(const parameter_ptr &parameter, style layout, int *code = nullptr,
                             reals format = reals::round_trip) {
    return to_string(parameter.get(), layout, code, format);
}

namespace detail {

// The integer types that stand for numbers: not bool (PVL has no truth values) nor the
// character types, whose values users mean as text.
template <typename T>
inline constexpr bool is_integer_v = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                                     !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char16_t> &&
                                     !std::is_same_v<T, char32_t>;

}  // namespace detail

namespace detail {

// An integer value as an integer T: empty beyond T's range.
template <typename T>
std::optional<T> integer_as(const KVAL_value *value) noexcept {
    std::optional<std::int64_t> number = as_integer(value);
    if (!number) return std::nullopt;
    if constexpr (std::is_signed_v<T>) {
        if (*number < std::numeric_limits<T>::min() || *number > std::numeric_limits<T>::max()) return std::nullopt;
    } else {
        if (*number < 0 || static_cast<std::uint64_t>(*number) > std::numeric_limits<T>::max()) return std::nullopt;
    }
    return static_cast<T>(*number);
}

// An integer or a real value as a floating T: empty for an integer that T cannot hold
// exactly and for a finite real beyond T's range; a real within it is rounded to T.
template <typename T>
std::optional<T> floating_as(const KVAL_value *value) noexcept {
    if (value == nullptr) return std::nullopt;
    if (value->type == KVAL_INTEGER) {
        signed_magnitude number = integer_of(*value);
        T magnitude = static_cast<T>(number.magnitude);
        // 2^64 (a magnitude rounded up) is beyond uint64_t; below it the way back tells.
        constexpr T beyond = static_cast<T>(UINT64_MAX / 2 + 1) * 2;
        if (magnitude >= beyond || static_cast<std::uint64_t>(magnitude) != number.magnitude) return std::nullopt;
        return number.negative ? -magnitude : magnitude;
    }
    if (value->type != KVAL_REAL) return std::nullopt;
    double real = value->datum.real;
    if constexpr (std::numeric_limits<T>::max_exponent < std::numeric_limits<double>::max_exponent) {
        if (std::isfinite(real) && std::fabs(real) > static_cast<double>(std::numeric_limits<T>::max()))
            return std::nullopt;
    }
    return static_cast<T>(real);
}

}  // namespace detail

// The value of a record as a T, or an empty optional when the value is missing, of
// another type, or not held by T as it is: nothing is truncated, wrapped or saturated.
// - An integer T takes integers only (in any radix, with their sign) within its range:
//   3000000000 is refused by int, -1 by every unsigned type, 2.0 (a real) by all.
// - A floating T takes the integers it holds exactly (float all up to 2^24 in magnitude,
//   double all up to 2^53, and beyond those the ones it holds, such as 2^53 + 2; 2^53 + 1
//   is refused by double) and reals within its range, rounded to its precision (1e300 is
//   refused by float; infinities and NaN are kept as they are).
// - std::string_view (a view into the tree) and std::string take any string value
//   (identifier, symbol, text, date and time) and never a number.
// bool and the character types are refused at compile time.
template <typename T>
std::optional<T> value_as(const KVAL_value *value) {
    static_assert(detail::is_integer_v<T> || std::is_floating_point_v<T> || std::is_same_v<T, std::string_view> ||
                      std::is_same_v<T, std::string>,
                  "a value is taken as an integer, a floating-point number, std::string_view or std::string");
    if constexpr (detail::is_integer_v<T>) {
        return detail::integer_as<T>(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        return detail::floating_as<T>(value);
    } else {
        std::optional<std::string_view> text = as_string(value);
        if (!text) return std::nullopt;
        return T(*text);
    }
}
template <typename T>
std::optional<T> value_as(const KVAL_parameter *parameter) {
    return value_as<T>(value_of(parameter));
}

// The value of a record as a T, or the fallback where value_as<T> is empty: the value is
// missing, of another type, or beyond T (see value_as). A string fallback (std::string,
// std::string_view, a C string) takes any string value. bool and the character types are
// refused at compile time.
template <typename T, std::enable_if_t<detail::is_integer_v<T> || std::is_floating_point_v<T>, int> = 0>
T value_or(const KVAL_value *value, T fallback) noexcept {
    return value_as<T>(value).value_or(fallback);
}
inline std::string_view value_or(const KVAL_value *value, std::string_view fallback) noexcept {
    return as_string(value).value_or(fallback);
}
inline std::string_view value_or(const KVAL_value *value, const char *fallback) noexcept {
    return value_or(value, std::string_view(fallback));
}
// A std::string fallback gives a std::string, so that a temporary fallback is not viewed.
inline std::string value_or(const KVAL_value *value, const std::string &fallback) {
    std::optional<std::string_view> text = as_string(value);
    return text ? std::string(*text) : fallback;
}
template <typename T>
auto value_or(const KVAL_parameter *parameter, const T &fallback) -> decltype(value_or(value_of(parameter), fallback)) {
    return value_or(value_of(parameter), fallback);
}

// Gives the assignment (or a bare name, which becomes an assignment) this value,
// releasing the one it had. On failure (false, the reason in KVAL_errno) the handle
// still owns the value: KVAL_BAD_ARGUMENT for a null parameter, KVAL_ILLEGAL_SYNTAX for
// an aggregate or a closing statement; a null value keeps the reason its constructor
// left (see detail::refuse_null_handle).
namespace detail {

// Whether the parameter is an assignment or a bare name; else false with the reason.
inline bool takes_a_value(const KVAL_parameter *parameter) noexcept {
    if (parameter == nullptr) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        return false;
    }
    if (parameter->classification != KVAL_ASSIGNMENT && parameter->classification != KVAL_TOKEN) {
        KVAL_errno = KVAL_ILLEGAL_SYNTAX;
        return false;
    }
    return true;
}

}  // namespace detail

inline bool set_value(KVAL_parameter *parameter, value_ptr &&value) noexcept {
    if (!detail::takes_a_value(parameter)) return false;
    if (!value) return detail::refuse_null_handle();
    KVAL_free_value(parameter->value.value);
    parameter->value.value = value.release();
    parameter->classification = KVAL_ASSIGNMENT;
    KVAL_errno = KVAL_NO_ERROR;
    return true;
}

namespace detail {

// Names compare as the search compares them: ASCII letters without regard to case.
inline bool same_name(const char *name, std::string_view wanted) noexcept {
    return name != nullptr && vesk::same_name_ignoring_case(name, wanted.data(), wanted.size());
}

// A value for a datum that replaces an old value, in the old value's form where it has
// one: its units, the radix of an integer, the kind of a string. A text that does not
// read back in the old kind once written ("Moon Base" for an identifier, "soon" for a
// date) becomes a quoted text. Null on failure, the reason in KVAL_errno.
template <typename T>
value_ptr replacement(const KVAL_value *old, const T &datum) {
    const char *units = old != nullptr ? old->units : nullptr;
    if constexpr (is_integer_v<T>) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            if (datum > static_cast<std::uint64_t>(INT64_MAX)) {
                KVAL_errno = KVAL_NUMBER_OVERFLOW;
                return value_ptr();
            }
        }
        long number = static_cast<long>(datum);
        int base = old != nullptr && old->type == KVAL_INTEGER ? (old->base < 0 ? -old->base : old->base) : 10;
        return value_ptr(KVAL_new_value(KVAL_INTEGER, &number, base, units));
    } else if constexpr (std::is_floating_point_v<T>) {
        double number = static_cast<double>(datum);
        return value_ptr(KVAL_new_value(KVAL_REAL, &number, 0, units));
    } else {
        static_assert(std::is_convertible_v<const T &, std::string_view>,
                      "a value is set from an integer, a floating-point number or a string (not bool or char)");
        std::string terminated{std::string_view(datum)};
        int type = old != nullptr && (old->type & KVAL_STRING) != 0 ? old->type : KVAL_TEXT;
        value_ptr made(KVAL_new_value(type, terminated.c_str(), 0, units));
        if (!made || type == KVAL_TEXT) return made;
        int code = KVAL_NO_ERROR;
        std::string written = to_string(made.get(), &code);
        value_ptr back(code == KVAL_NO_ERROR ? KVAL_scan_value(written.c_str(), nullptr) : nullptr);
        if (back && back->type == type) return made;
        if (code == KVAL_OUT_OF_MEMORY || (!back && KVAL_errno == KVAL_OUT_OF_MEMORY)) {
            KVAL_errno = KVAL_OUT_OF_MEMORY;  // whether the kind fits is not known: fail the set
            return value_ptr();
        }
        return value_ptr(KVAL_new_value(KVAL_TEXT, terminated.c_str(), 0, units));
    }
}

}  // namespace detail

// Gives the assignment (or bare name) a number or a text in the form of its old value
// (see detail::replacement). False on failure, the tree unchanged, as set_value.
template <typename T>
bool set_value(KVAL_parameter *parameter, const T &datum) {
    if (!detail::takes_a_value(parameter)) return false;
    value_ptr made = detail::replacement(parameter->value.value, datum);
    return made && set_value(parameter, std::move(made));
}

// Takes the member (that very record, anywhere below the aggregate) out of the tree and
// releases it. False, the tree unchanged, when it is not there (the reason in KVAL_errno).
inline bool remove(KVAL_parameter *aggregate, KVAL_parameter *member) noexcept {
    return KVAL_remove_parameter(aggregate, member) != nullptr || KVAL_errno == KVAL_OUT_OF_MEMORY;
}
// Takes the member out of the tree without releasing it: the handle owns it from then on,
// to keep or to add elsewhere. A null handle, the tree unchanged, when it is not there.
inline parameter_ptr detach(KVAL_parameter *aggregate, KVAL_parameter *member) noexcept {
    return parameter_ptr(KVAL_detach_parameter(aggregate, member));
}

// The character that joins the names of a search path: the first of the setting
// (KVAL_parameter_path_delimiter by default), or none, and a path is then a name alone.
inline std::string_view path_delimiter(const char *setting = KVAL_parameter_path_delimiter) noexcept {
    return setting != nullptr && setting[0] != '\0' ? std::string_view(setting, 1) : std::string_view();
}

// The path that names a parameter, from the aggregates that lead to it below the root
// and the parameter itself, outermost first (the iterators give const KVAL_parameter
// pointers): each name after the delimiter, "/IMAGE/LINES"; without a delimiter the
// parameter's name alone; for no names at all (the root itself) the delimiter alone.
template <typename Iterator>
std::string path_through(Iterator first, Iterator last, std::string_view delimiter = path_delimiter()) {
    auto name_of = [](const KVAL_parameter *parameter) {
        return std::string_view(parameter->name != nullptr ? parameter->name : "");
    };
    if (first == last) return std::string(delimiter);
    if (delimiter.empty()) return std::string(name_of(*std::prev(last)));
    std::string path;
    for (; first != last; ++first) {
        path += delimiter;
        path += name_of(*first);
    }
    return path;
}

// The absolute path of the parameter below the root ("/IMAGE/LINES"), joined by the
// search's delimiter (path_through), so that find_first(root, path) reads it back. Where
// several members of an aggregate share a name the path names the first of them, as the
// search does. Empty when the parameter is not in the tree. Found in one walk of the
// tree, without recursion.
inline std::optional<std::string> path_of(const KVAL_parameter *root, const KVAL_parameter *parameter) {
    if (!is_aggregate(root) || parameter == nullptr) return std::nullopt;
    if (parameter == root) return path_through(&root, &root);
    std::vector<KVAL_parameter *const *> slots;  // the member visited at each level
    if (root->value.parameters != nullptr) slots.push_back(root->value.parameters);
    while (!slots.empty()) {
        const KVAL_parameter *visited = *slots.back();
        if (visited == nullptr) {
            slots.pop_back();
            if (!slots.empty()) ++slots.back();
        } else if (visited == parameter) {
            std::vector<const KVAL_parameter *> chain;
            chain.reserve(slots.size());
            for (KVAL_parameter *const *slot : slots) chain.push_back(*slot);
            return path_through(chain.begin(), chain.end());
        } else if (is_aggregate(visited) && visited->value.parameters != nullptr) {
            slots.push_back(visited->value.parameters);
        } else {
            ++slots.back();
        }
    }
    return std::nullopt;
}

// The members of an aggregate as views (basic_node), in document order; empty for
// anything else. Like list_range it points into the member list itself.
template <typename Parameter>
class node_range {
public:
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;  // its views are made, not stored
        using value_type = basic_node<Parameter>;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = basic_node<Parameter>;

        iterator() noexcept = default;
        explicit iterator(typename list_range<Parameter>::iterator at) noexcept : at_(at) {}
        reference operator*() const noexcept { return basic_node<Parameter>(*at_); }
        iterator &operator++() noexcept {
            ++at_;
            return *this;
        }
        iterator operator++(int) noexcept {
            iterator before = *this;
            ++at_;
            return before;
        }
        friend bool operator==(const iterator &a, const iterator &b) noexcept { return a.at_ == b.at_; }
        friend bool operator!=(const iterator &a, const iterator &b) noexcept { return !(a == b); }

    private:
        typename list_range<Parameter>::iterator at_;
    };

    explicit node_range(list_range<Parameter> records) noexcept : records_(records) {}
    iterator begin() const noexcept { return iterator(records_.begin()); }
    iterator end() const noexcept { return iterator(records_.end()); }
    bool empty() const noexcept { return records_.empty(); }
    // The same members as records, as kval::members gives them.
    list_range<Parameter> records() const noexcept { return records_; }

private:
    list_range<Parameter> records_;
};

// A view of one parameter of a tree, for access by name, path and subscript:
// label["IMAGE"]["LINES"].value_or(0). A name or path that is absent gives an empty view,
// never an exception nor a crash: its subscripts are empty views too, its accessors find
// nothing, value_or gives the fallback and its edits fail. A view owns nothing; it is
// valid while its parameter is in the tree (removing or detaching ends that). Parameter
// is const for the views of a const tree, which do not edit.
template <typename Parameter>
class basic_node {
public:
    basic_node() noexcept = default;
    basic_node(Parameter *parameter) noexcept : parameter_(parameter) {}
    basic_node(const parameter_ptr &tree) noexcept : parameter_(tree.get()) {}
    template <typename Other, std::enable_if_t<std::is_convertible_v<Other *, Parameter *>, int> = 0>
    basic_node(const basic_node<Other> &other) noexcept : parameter_(other.get()) {}

    Parameter *get() const noexcept { return parameter_; }
    explicit operator bool() const noexcept { return parameter_ != nullptr; }
    // The name; empty for an empty view.
    std::string_view name() const noexcept {
        return parameter_ != nullptr && parameter_->name != nullptr ? std::string_view(parameter_->name)
                                                                    : std::string_view();
    }
    bool is_aggregate() const noexcept { return kval::is_aggregate(parameter_); }

    // Two ways to look a name up: operator[] takes the first direct member with this name
    // (label["IMAGE"] is empty when IMAGE lies inside another object), find the first
    // parameter with it at any depth (label.find("IMAGE")) or at a path.

    // The first direct member with this name (without regard to case, as the search
    // compares names), or an empty view.
    basic_node operator[](std::string_view member_name) const noexcept {
        for (Parameter *member : kval::members(parameter_))
            if (detail::same_name(member->name, member_name)) return member;
        return basic_node();
    }
    // The first parameter that the search finds for a name or path below this aggregate
    // ("LINES" at any depth, "IMAGE/LINES", "/IMAGE/LINES"), in document order, or an empty
    // view. kval::find(get(), path) gives every match.
    basic_node find(std::string_view path) const { return kval::find_first(parameter_, path); }
    // The direct members as views; members().records() gives the records themselves.
    node_range<Parameter> members() const noexcept { return node_range<Parameter>(kval::members(parameter_)); }

    const KVAL_value *value() const noexcept { return value_of(parameter_); }
    std::optional<std::int64_t> as_integer() const noexcept { return kval::as_integer(value()); }
    std::optional<double> as_real() const noexcept { return kval::as_real(value()); }
    std::optional<double> as_number() const noexcept { return kval::as_number(value()); }
    std::optional<std::string_view> as_string() const noexcept { return kval::as_string(value()); }
    std::optional<std::string_view> units() const noexcept { return kval::units(value()); }
    // The value as a T, or an empty optional where T does not hold it (see kval::value_as):
    // label["LINES"].as<int>().
    template <typename T>
    std::optional<T> as() const {
        return kval::value_as<T>(value());
    }
    // The value as the fallback's type, or the fallback (see kval::value_or).
    template <typename T>
    auto value_or(const T &fallback) const
        -> decltype(kval::value_or(static_cast<const KVAL_value *>(nullptr), fallback)) {
        return kval::value_or(value(), fallback);
    }

    // The edits of a mutable view; each returns false on failure (the reason in
    // KVAL_errno), with the tree unchanged and a handle passed in still owning its record.
    template <typename T>
    bool set(const T &datum) const {
        return set_value(mutable_parameter(), datum);
    }
    bool set(value_ptr &&value) const noexcept { return set_value(mutable_parameter(), std::move(value)); }
    bool add(parameter_ptr &&member) const noexcept { return kval::add(mutable_parameter(), std::move(member)); }
    bool remove(basic_node member) const noexcept { return kval::remove(mutable_parameter(), member.get()); }
    parameter_ptr detach(basic_node member) const noexcept { return kval::detach(mutable_parameter(), member.get()); }

private:
    KVAL_parameter *mutable_parameter() const noexcept {
        static_assert(!std::is_const_v<Parameter>, "a view of a const tree does not edit it");
        return parameter_;
    }

    Parameter *parameter_ = nullptr;
};
using node = basic_node<KVAL_parameter>;
using const_node = basic_node<const KVAL_parameter>;

inline node result::find(std::string_view path) const { return node(tree).find(path); }
inline node result::operator[](std::string_view name) const noexcept { return node(tree)[name]; }
inline node result::root() const noexcept { return node(tree); }

// Where a data object of a label lies (KVAL_data_location, whose comment says how each kind
// of label is read): the file, offset and size, empty where the label does not tell.
struct data_location {
    std::string name;            // as the label names it: IMAGE, Core, TABLE ...
    std::filesystem::path file;  // empty only for data in a label read without a path
    bool found = false;          // the file exists
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> size;  // cut at the end of a shorter file
    bool truncated = false;             // the label gives more bytes than the file holds
};

namespace detail {

inline data_location location_of(const KVAL_data_location &c) {
    data_location one;
    one.name = c.name;
    if (c.file != nullptr) one.file = c.file;
    one.found = c.found != 0;
    if (c.offset >= 0) one.offset = static_cast<std::uint64_t>(c.offset);
    if (c.size >= 0) one.size = static_cast<std::uint64_t>(c.size);
    one.truncated = c.truncated != 0;
    return one;
}

struct locations_release {
    KVAL_data_location *list;
    std::size_t count;
    ~locations_release() { KVAL_free_data_locations(list, count); }
};

}  // namespace detail

// Every data object of the label read from label_path (empty: names resolve from the
// working directory), in label order; none for a label without data objects. Throws
// std::bad_alloc when memory runs out.
inline std::vector<data_location> data_locations(const KVAL_parameter *root, const std::filesystem::path &label_path = {}) {
    std::size_t count = 0;
    const std::string path = label_path.string();
    KVAL_data_location *list = KVAL_list_data_locations(root, path.empty() ? nullptr : path.c_str(), &count);
    if (list == nullptr && KVAL_errno == KVAL_OUT_OF_MEMORY) throw std::bad_alloc();
    detail::locations_release release{list, count};
    std::vector<data_location> found;
    for (std::size_t at = 0; at < count; ++at) found.push_back(detail::location_of(list[at]));
    return found;
}

// The first data object of that name (without regard to case), if the label has one.
inline std::optional<data_location> data_location_of(const KVAL_parameter *root, const std::filesystem::path &label_path,
                                                     std::string_view name) {
    for (data_location &one : data_locations(root, label_path))
        if (vesk::same_name_ignoring_case(one.name.c_str(), std::string(name).c_str())) return std::move(one);
    return std::nullopt;
}

}  // namespace kval

#endif

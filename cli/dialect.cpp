// The rule sets, each the written rules of its dialect that a reader's parse does not
// already hold a label to:
//   pds3  the first statement PDS_VERSION_ID; every line ended by CR LF and at most 80
//         columns before it; names (pointer names after their ^, each part of a
//         NAMESPACE:NAME) of letters, digits and single underscores, beginning with a
//         letter and not ending with an underscore, in upper case, of at most 30
//         characters; the keywords OBJECT, END_OBJECT, GROUP, END_GROUP and END in upper
//         case, no BEGIN_OBJECT or BEGIN_GROUP; a group holds no group or object; END last.
//   odl   as pds3 without its own additions: names of that form in any case and of any
//         length, any line end and width, no PDS_VERSION_ID needed.
//   isis  aggregates opened by Object or Group (no BEGIN_ forms), a group holds no group
//         or object; End may be left out, as in ISIS's own PVL files.
//   pvl   the rules the strict reader holds a label to: the check reads strictly, and
//         nothing is added here.
#include "dialect.h"

#include <algorithm>

namespace kval_cli {

namespace {

constexpr std::size_t PDS3_NAME_LENGTH = 30;
constexpr std::size_t PDS3_LINE_COLUMNS = 80;

struct place {
    std::size_t line = 1, column = 1;
};

class text_places {
public:
    explicit text_places(const std::string &text) {
        for (std::size_t at = 0; at < text.size(); ++at)
            if (text[at] == '\n') line_starts_.push_back(at + 1);
    }
    place of(std::size_t offset) const {
        auto after = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
        place found;
        found.line = static_cast<std::size_t>(after - line_starts_.begin());
        found.column = offset - *(after - 1) + 1;
        return found;
    }

private:
    std::vector<std::size_t> line_starts_{0};
};

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool has_lower_case(const std::string &text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Letters, digits and single underscores, a letter first, no underscore last.
bool is_odl_identifier(const std::string &name) {
    if (name.empty() || !is_letter(name.front()) || name.back() == '_') return false;
    for (std::size_t at = 0; at < name.size(); ++at) {
        char c = name[at];
        if (c == '_' ? name[at - 1] == '_' : !is_letter(c) && !is_digit(c)) return false;
    }
    return true;
}

// The statement keyword as written: the first word at the statement's start.
std::string keyword_at(const std::string &text, std::size_t start) {
    std::size_t end = start;
    while (end < text.size() && (is_letter(text[end]) || is_digit(text[end]) || text[end] == '_')) ++end;
    return text.substr(start, end - start);
}

std::string upper(std::string word) {
    for (char &c : word)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return word;
}

class rule_check {
public:
    rule_check(dialect rules, const std::string &text) : rules_(rules), text_(text), places_(text) {}

    std::vector<diagnostic> run() {
        std::size_t label_end = walk_statements();
        if (rules_ == dialect::pds3) check_lines(label_end);
        std::sort(found_.begin(), found_.end(), [](const diagnostic &a, const diagnostic &b) {
            return a.line != b.line ? a.line < b.line : a.column < b.column;
        });
        return found_;
    }

private:
    bool odl_family() const { return rules_ == dialect::pds3 || rules_ == dialect::odl; }

    void report(std::size_t offset, const std::string &message) {
        diagnostic broken;
        broken.error = true;
        broken.offset = offset;
        place at = places_.of(offset);
        broken.line = at.line;
        broken.column = at.column;
        broken.message = std::string(dialect_name(rules_)) + ": " + message;
        found_.push_back(broken);
    }

    void check_name(const std::string &name, std::size_t offset) {
        if (!odl_family()) return;
        std::string bare = !name.empty() && name.front() == '^' ? name.substr(1) : name;
        std::size_t colon = bare.find(':');
        std::vector<std::string> parts{bare.substr(0, colon)};
        if (colon != std::string::npos) parts.push_back(bare.substr(colon + 1));
        for (const std::string &part : parts) {
            if (!is_odl_identifier(part)) {
                report(offset, "'" + name + "' is no name: letters, digits and single underscores, a letter first");
                return;
            }
            if (rules_ != dialect::pds3) continue;
            if (part.size() > PDS3_NAME_LENGTH)
                report(offset, "'" + name + "' is longer than " + std::to_string(PDS3_NAME_LENGTH) + " characters");
        }
        if (rules_ == dialect::pds3 && has_lower_case(bare)) report(offset, "'" + name + "' is not in upper case");
    }

    void check_keyword(const std::string &keyword, std::size_t offset) {
        std::string spelled = upper(keyword);
        if (spelled == "BEGIN_OBJECT" || spelled == "BEGIN_GROUP") {
            report(offset, keyword + ": aggregates begin with " +
                               (rules_ == dialect::isis ? std::string("Object or Group") : "OBJECT or GROUP"));
        } else if (rules_ == dialect::pds3 && keyword != spelled) {
            report(offset, "the keyword " + keyword + " is written " + spelled);
        }
    }

    // Each statement of the label at its place, up to END; returns where the label ends.
    std::size_t walk_statements() {
        std::size_t cursor = 0, statements = 0;
        std::vector<int> open;  // the classifications of the aggregates open
        for (;;) {
            const char *start = KVAL_skip_white_space_and_comments(text_.c_str() + cursor);
            const char *next = nullptr;
            KVAL_errno = KVAL_NO_ERROR;
            kval::parameter_ptr statement(KVAL_scan_parameter(text_.c_str() + cursor, &next));
            if (!statement || start == nullptr || next == nullptr || next <= text_.c_str() + cursor) break;
            std::size_t at = static_cast<std::size_t>(start - text_.c_str());
            cursor = static_cast<std::size_t>(next - text_.c_str());
            int classification = statement->classification;
            std::string keyword = keyword_at(text_, at);
            if (classification == KVAL_END) {
                if (rules_ == dialect::pds3 && keyword != "END") report(at, "the keyword " + keyword + " is written END");
                return cursor;
            }
            if (statements++ == 0 && rules_ == dialect::pds3 && upper(keyword) != "PDS_VERSION_ID")
                report(at, "a PDS3 label begins with PDS_VERSION_ID");
            if ((classification & KVAL_END_MARK) != 0) {
                check_keyword(keyword, at);
                if (!open.empty()) open.pop_back();
                continue;
            }
            if (kval::is_aggregate(statement.get())) {
                check_keyword(keyword, at);
                if (!open.empty() && open.back() == KVAL_GROUP) report(at, "a group holds no group or object");
                open.push_back(classification);
            }
            if (statement->name != nullptr) check_name(statement->name, at);
        }
        // ISIS reads its PVL files (templates, definitions) without End as well.
        if (odl_family()) report(std::min(cursor, text_.size()), "the label does not end with END");
        return text_.size();
    }

    // CR LF line ends and the width of lines, up to the line of END.
    void check_lines(std::size_t label_end) {
        std::size_t bare_line_feeds = 0, first_bare = 0;
        std::size_t start = 0;
        while (start < label_end && start < text_.size()) {
            std::size_t feed = text_.find('\n', start);
            std::size_t end = feed == std::string::npos ? text_.size() : feed;
            bool carriage_return = end > start && text_[end - 1] == '\r';
            std::size_t width = end - start - (carriage_return ? 1 : 0);
            if (width > PDS3_LINE_COLUMNS)
                report(start + PDS3_LINE_COLUMNS, "the line is " + std::to_string(width) + " columns wide, more than " +
                                                      std::to_string(PDS3_LINE_COLUMNS));
            if (feed != std::string::npos && !carriage_return && bare_line_feeds++ == 0) first_bare = end;
            if (feed == std::string::npos) break;
            start = feed + 1;
        }
        if (bare_line_feeds != 0)
            report(first_bare, "the line ends with a line feed alone, not CR LF" +
                                   (bare_line_feeds > 1 ? " (and " + std::to_string(bare_line_feeds - 1) + " more)"
                                                        : std::string()));
    }

    dialect rules_;
    const std::string &text_;
    text_places places_;
    std::vector<diagnostic> found_;
};

}  // namespace

const char *dialect_name(dialect rules) {
    switch (rules) {
    case dialect::pds3: return "pds3";
    case dialect::odl: return "odl";
    case dialect::isis: return "isis";
    case dialect::pvl: return "pvl";
    case dialect::none: break;
    }
    return "";
}

std::vector<diagnostic> dialect_breaks(dialect rules, const std::string &text, bool sized_records) {
    if (rules == dialect::none || rules == dialect::pvl) return {};
    if (sized_records) {
        if (rules != dialect::pds3) return {};
        diagnostic broken;
        broken.error = true;
        broken.line = broken.column = 1;
        broken.message = "pds3: a file of sized records, not lines ended by CR LF";
        return {broken};
    }
    return rule_check(rules, text).run();
}

}  // namespace kval_cli

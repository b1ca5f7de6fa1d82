// Whole labels laid out as archives write them: ISIS (two spaces of indentation a level,
// "=" aligned among an aggregate's assignments, Object/End_Object, line feeds, "#"
// comments) and PDS3 (the same with upper-case keywords, END_OBJECT = name, carriage
// returns and line feeds, long values broken to stay within 80 columns).
//
// Every piece of text, a statement's name, a value, an aggregate's name, is the plain
// writer's own, asked for one statement at a time through the public writer: what reads
// back, and what is refused, is decided there alone. This file only lays the pieces out,
// and breaks lines only where reading joins them again. The label is made in memory and
// handed to the stream only when all of it could be written.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "KVAL.h"
#include "internal.h"

namespace {

using kval_internal::MAX_NESTING;

// The line end of the plain writer's text, which the pieces are cut from.
constexpr char WRITER_LINE_END[] = "\r\n";

constexpr std::size_t SPACES_PER_LEVEL = 2;

struct style_rules {
    const char *line_end;
    const char *object, *end_object, *group, *end_group, *end;
    bool closers_named;        // END_OBJECT = name
    bool upper_case_keywords;  // the names of assignments and bare names
    bool line_comments;        // "#" comments, else "/*" ... "*/"
    std::size_t width;         // long values are broken to stay within it; 0: never
};

constexpr style_rules ISIS_RULES = {"\n", "Object", "End_Object", "Group", "End_Group", "End",
                                    false, false, true, 0};
constexpr style_rules PDS3_RULES = {"\r\n", "OBJECT", "END_OBJECT", "GROUP", "END_GROUP", "END",
                                    true, true, false, 80};

// Memory that every piece is written into in turn, through a stream over it that the C
// library makes and releases itself. A piece that fills the memory is written again
// into twice as much.
class scratch_memory {
public:
    // What write wrote, in text. Returns the write's result, or KVAL_OUT_OF_MEMORY when no
    // stream could be had.
    template <typename Write>
    int capture(Write write, std::string &text) {
        for (;;) {
            std::FILE *stream = fmemopen(room_.data(), room_.size(), "w");
            if (stream == nullptr) return KVAL_OUT_OF_MEMORY;
            int code = write(stream);
            bool whole = std::fflush(stream) == 0 && !std::ferror(stream);
            long length = std::ftell(stream);
            std::fclose(stream);
            bool filled = length >= 0 && static_cast<std::size_t>(length) >= room_.size();
            if (!filled) {
                if (!whole || length < 0) return KVAL_OUT_OF_MEMORY;
                text.assign(room_.data(), static_cast<std::size_t>(length));
                return code;
            }
            room_.resize(room_.size() * 2);
        }
    }

private:
    std::vector<char> room_ = std::vector<char>(4096);
};

bool ends_with(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool white(char c) { return c != '\0' && std::strchr(" \t\r\n\f\v", c) != nullptr; }

// A member's pieces as the writer writes them.
struct statement_text {
    std::string name;         // the statement's name, or the aggregate's: bare or quoted
    std::string value;        // an assignment's value with its units
    bool terminated = false;  // a ";" follows the value (a bare text ending in "-")
};

// A value's text cut where a line may break: after the comma between two elements, and at
// a space inside a quoted text where the reader's folding gives that very space back.
struct run {
    std::string text;
    char separator;  // what stands before it: ',' or ' ', 0 for the first
};

class run_builder {
public:
    void add(const std::string &text) {
        if (runs_.empty() || pending_ != 0) {
            runs_.push_back({text, pending_});
            pending_ = 0;
        } else {
            runs_.back().text += text;
        }
    }
    void cut(char separator) { pending_ = separator; }
    const std::vector<run> &runs() const { return runs_; }

    // The text the runs stand for, joined as one line.
    std::string joined() const {
        std::string text;
        for (const run &piece : runs_) {
            if (piece.separator == ',') text += ", ";
            if (piece.separator == ' ') text += ' ';
            text += piece.text;
        }
        return text;
    }

private:
    std::vector<run> runs_;
    char pending_ = 0;
};

class label_layout {
public:
    label_layout(const style_rules &rules, const KVAL_options *options, scratch_memory &scratch, std::string &out)
        : rules_(rules), options_(options), scratch_(scratch), out_(out) {}

    int put_label(const KVAL_parameter *parameter);

private:
    int write_parameter(const KVAL_parameter *parameter, std::string &text) {
        return scratch_.capture([&](std::FILE *stream) { return KVAL_write_parameter_with(parameter, stream, -1, options_); },
                                text);
    }
    int write_value(const KVAL_value *value, std::string &text) {
        return scratch_.capture([&](std::FILE *stream) { return KVAL_write_value_with(value, stream, options_); }, text);
    }
    bool verbatim_strings() const { return options_ != nullptr ? options_->verbatim_strings != 0 : KVAL_verbatim_strings != 0; }

    std::string keyword(const char *name) const;
    int statement_of(const KVAL_parameter *member, statement_text &text);
    int aggregate_name(const KVAL_parameter *aggregate, std::string &name);
    int check_comment(const char *comment);

    int put_members(KVAL_parameter *const *members, int level, int nesting);
    int put_aggregate(const KVAL_parameter *aggregate, const std::string &name, int level, int nesting);
    void put_statement(const KVAL_parameter *member, const statement_text &text, std::size_t name_width, int level);
    void put_comment(const char *comment, int level);

    bool cut_value(const KVAL_value *value, run_builder &runs);
    void cut_quoted(const std::string &quoted, run_builder &runs) const;
    void put_broken(const std::vector<run> &runs, const std::string &after);

    void put_indentation(int level) { out_.append(static_cast<std::size_t>(level) * SPACES_PER_LEVEL, ' '); }
    void end_line() {
        out_ += rules_.line_end;
        line_start_ = out_.size();
    }
    std::size_t column() const { return out_.size() - line_start_; }

    const style_rules &rules_;
    const KVAL_options *options_;
    scratch_memory &scratch_;
    std::string &out_;
    std::size_t line_start_ = 0;
};

std::string label_layout::keyword(const char *name) const {
    std::string text(name);
    if (rules_.upper_case_keywords)
        for (char &c : text)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The statement alone, without its comment, at no indentation: its name is the line's
// text in front of " = VALUE" (and a ";" the writer may put after the value).
int label_layout::statement_of(const KVAL_parameter *member, statement_text &text) {
    if (member->name == nullptr) return KVAL_BAD_ARGUMENT;
    if (KVAL_IS_AGGREGATE(member->classification)) return aggregate_name(member, text.name);
    std::string name = keyword(member->name);
    KVAL_parameter alone = *member;
    alone.name = &name[0];
    alone.comment = nullptr;
    std::string line;
    int code = write_parameter(&alone, line);
    if (code != 0) return code;
    std::string tail = WRITER_LINE_END;
    if (member->classification == KVAL_ASSIGNMENT) {
        if ((code = write_value(member->value.value, text.value)) != 0) return code;
        tail = " = " + text.value + WRITER_LINE_END;
        text.terminated = !ends_with(line, tail);
        if (text.terminated) tail = " = " + text.value + ";" + WRITER_LINE_END;
    }
    if (!ends_with(line, tail)) return KVAL_UNWRITABLE;
    text.name = line.substr(0, line.size() - tail.size());
    return 0;
}

// The name as the writer writes it on the aggregate's opening line inside another
// aggregate (alone, an aggregate named as the root would be written as a root). That
// text is "GROUP = HOLDER", "OBJECT = name" (perhaps with a ";"), the closer and
// END_GROUP, one a line; only the name, when quoted, can hold a line break.
int label_layout::aggregate_name(const KVAL_parameter *aggregate, std::string &name) {
    KVAL_parameter shell = *aggregate;
    shell.comment = nullptr;
    shell.value.parameters = nullptr;
    KVAL_parameter *members[] = {&shell, nullptr};
    char holder_name[] = "HOLDER";
    KVAL_parameter holder{};
    holder.classification = KVAL_GROUP;
    holder.name = holder_name;
    holder.value.parameters = members;
    std::string text;
    int code = write_parameter(&holder, text);
    if (code != 0) return code;
    std::size_t opening = text.find(WRITER_LINE_END);
    std::size_t equals = opening != std::string::npos ? text.find(" = ", opening) : std::string::npos;
    std::size_t closers = text.size();
    for (int line = 0; line < 3 && closers != std::string::npos && closers > 0; ++line)
        closers = text.rfind(WRITER_LINE_END, closers - 1);
    if (equals == std::string::npos || closers == std::string::npos || closers < equals + 3) return KVAL_UNWRITABLE;
    name = text.substr(equals + 3, closers - equals - 3);
    return 0;
}

// The writer's verdict on a comment, asked with a bare name that it stands before. A
// comment it takes holds neither "*/" nor a line delimiter other than the line feeds
// between its lines, so either form of comment lines reads back as the same text.
int label_layout::check_comment(const char *comment) {
    char probe_name[] = "PROBE";
    KVAL_parameter probe{};
    probe.classification = KVAL_TOKEN;
    probe.name = probe_name;
    probe.comment = const_cast<char *>(comment);
    std::string ignored;
    return write_parameter(&probe, ignored);
}

void label_layout::put_comment(const char *comment, int level) {
    for (;;) {
        const char *line_end = std::strchr(comment, '\n');
        std::size_t length = line_end != nullptr ? static_cast<std::size_t>(line_end - comment) : std::strlen(comment);
        put_indentation(level);
        out_ += rules_.line_comments ? "#" : "/*";
        out_.append(comment, length);
        if (!rules_.line_comments) out_ += "*/";
        end_line();
        if (line_end == nullptr) return;
        comment = line_end + 1;
    }
}

// The statements that read back as members; a closing statement or END would end the
// aggregate or the label early.
bool reads_back_as_member(int classification) {
    return classification == KVAL_TOKEN || classification == KVAL_ASSIGNMENT || classification == KVAL_GROUP ||
           classification == KVAL_OBJECT;
}

// nesting is that of the members, counted as the writer counts it (the root's members
// are at 1); beyond the depth the readers accept, writing stops as the writer's does.
int label_layout::put_members(KVAL_parameter *const *members, int level, int nesting) {
    if (members == nullptr) return 0;
    if (nesting > MAX_NESTING + 1) return KVAL_ILLEGAL_SYNTAX;
    std::vector<statement_text> texts;
    std::size_t name_width = 0;
    for (KVAL_parameter *const *member = members; *member != nullptr; ++member) {
        if (!reads_back_as_member((*member)->classification)) return KVAL_UNWRITABLE;
        texts.emplace_back();
        int code = statement_of(*member, texts.back());
        if (code != 0) return code;
        if ((*member)->classification == KVAL_ASSIGNMENT && texts.back().name.size() > name_width)
            name_width = texts.back().name.size();
    }
    for (std::size_t at = 0; at < texts.size(); ++at) {
        const KVAL_parameter *member = members[at];
        if (member->comment != nullptr) {
            int code = check_comment(member->comment);
            if (code != 0) return code;
            put_comment(member->comment, level);
        }
        if (KVAL_IS_AGGREGATE(member->classification)) {
            int code = put_aggregate(member, texts[at].name, level, nesting);
            if (code != 0) return code;
        } else {
            put_statement(member, texts[at], name_width, level);
        }
    }
    return 0;
}

int label_layout::put_aggregate(const KVAL_parameter *aggregate, const std::string &name, int level, int nesting) {
    bool object = aggregate->classification == KVAL_OBJECT;
    put_indentation(level);
    out_ += object ? rules_.object : rules_.group;
    out_ += " = ";
    out_ += name;
    end_line();
    int code = put_members(aggregate->value.parameters, level + 1, nesting + 1);
    if (code != 0) return code;
    put_indentation(level);
    out_ += object ? rules_.end_object : rules_.end_group;
    if (rules_.closers_named) {
        out_ += " = ";
        out_ += name;
    }
    end_line();
    return 0;
}

void label_layout::put_statement(const KVAL_parameter *member, const statement_text &text, std::size_t name_width,
                                 int level) {
    put_indentation(level);
    out_ += text.name;
    if (member->classification == KVAL_ASSIGNMENT) {
        out_.append(name_width - text.name.size(), ' ');
        out_ += " = ";
        const std::string after = text.terminated ? ";" : "";
        run_builder runs;
        bool long_line = rules_.width != 0 && column() + text.value.size() + after.size() > rules_.width;
        if (long_line && cut_value(member->value.value, runs) && runs.runs().size() > 1 && runs.joined() == text.value) {
            put_broken(runs.runs(), after);
        } else {
            out_ += text.value;
            out_ += after;
        }
    }
    end_line();
}

// The runs of the value's text: its elements' own runs, apart by commas, for a set or a
// sequence; the words of a quoted text; else the text whole. False when a piece could not
// be had; the caller also checks that the runs make the value's text.
bool label_layout::cut_value(const KVAL_value *value, run_builder &runs) {
    std::string whole;
    if (write_value(value, whole) != 0) return false;
    if (!(value->type & KVAL_ARRAY) && value->type != KVAL_TEXT) {
        runs.add(whole);
        return true;
    }
    KVAL_value bare = *value;
    bare.units = nullptr;
    std::string bare_text;
    if (write_value(&bare, bare_text) != 0 || whole.compare(0, bare_text.size(), bare_text) != 0) return false;
    if (value->type == KVAL_TEXT) {
        cut_quoted(bare_text, runs);
    } else {
        bool set = value->type == KVAL_SET;
        runs.add(set ? "{" : "(");
        for (KVAL_value *const *member = value->datum.list; member != nullptr && *member != nullptr; ++member) {
            if (member != value->datum.list) runs.cut(',');
            if (!cut_value(*member, runs)) return false;
        }
        runs.add(set ? "}" : ")");
    }
    runs.add(whole.substr(bare_text.size()));
    return true;
}

// Reading folds a line break, with the white space around it, into one space; a "-"
// before the break instead joins the lines. So a quoted text may break at a single space
// between two other characters of its contents, not after a "-", and only where no
// verbatim mark or line break of its own makes the folding rules differ.
void label_layout::cut_quoted(const std::string &quoted, run_builder &runs) const {
    bool foldable = !verbatim_strings() && quoted.find("\\v") == std::string::npos &&
                    quoted.find_first_of("\r\n\f\v") == std::string::npos;
    std::size_t start = 0;
    for (std::size_t at = 2; foldable && at + 2 < quoted.size(); ++at) {
        if (quoted[at] != ' ' || white(quoted[at - 1]) || quoted[at - 1] == '-' || white(quoted[at + 1])) continue;
        runs.add(quoted.substr(start, at - start));
        runs.cut(' ');
        start = at + 1;
    }
    runs.add(quoted.substr(start));
}

// Whether a line may begin with the run: one that begins with a statement word (an
// identifier END, GROUP, EndObject...) would be read as that statement, ending the value.
// The word reaches up to a delimiter of names; an element in front of a comma on the line
// is no word.
bool may_begin_line(const run &piece, bool last) {
    if (piece.separator != ',') return true;
    std::size_t length = piece.text.find_first_of("= \t\r\n\f\v;");
    if (length == std::string::npos) {
        if (!last) return true;
        length = piece.text.size();
    }
    return !kval_internal::is_statement_word(piece.text.data(), length);
}

// The runs filled into lines of the style's width: a run that would pass it begins a new
// line, under the value's first element (or its text's first character), the comma in
// front of it left at the end of the line before.
void label_layout::put_broken(const std::vector<run> &runs, const std::string &after) {
    std::size_t continuation = column() + 1;
    out_ += runs.front().text;
    for (std::size_t at = 1; at < runs.size(); ++at) {
        const run &piece = runs[at];
        bool last = at + 1 == runs.size();
        std::size_t trailer = last ? after.size() : runs[at + 1].separator == ',' ? 1 : 0;
        std::size_t joint = piece.separator == ',' ? 2 : 1;
        bool fits = column() + joint + piece.text.size() + trailer <= rules_.width;
        if (fits || !may_begin_line(piece, last)) {
            out_ += piece.separator == ',' ? ", " : " ";
        } else {
            if (piece.separator == ',') out_ += ',';
            end_line();
            out_.append(continuation, ' ');
        }
        out_ += piece.text;
    }
    out_ += after;
}

// A label whose second byte is a control character would be read as a file of sized
// records (a one-character bare name on the first line, say): a space in front keeps it
// plain text.
void keep_plain_text(std::string &text) {
    if (text.size() >= 2 && static_cast<unsigned char>(text[1]) < 0x20) text.insert(0, 1, ' ');
}

// A root is written as its members and the style's END; any other parameter as the one
// statement, or aggregate, it is.
int label_layout::put_label(const KVAL_parameter *parameter) {
    if (parameter == nullptr) return KVAL_BAD_ARGUMENT;
    int code = 0;
    bool root = KVAL_IS_AGGREGATE(parameter->classification) && parameter->name != nullptr &&
                std::strcmp(parameter->name, KVAL_ROOT_NAME) == 0;
    if (root) {
        if (parameter->comment != nullptr) {
            if ((code = check_comment(parameter->comment)) != 0) return code;
            put_comment(parameter->comment, 0);
        }
        if ((code = put_members(parameter->value.parameters, 0, 1)) != 0) return code;
        out_ += rules_.end;
        end_line();
    } else {
        KVAL_parameter *alone[] = {const_cast<KVAL_parameter *>(parameter), nullptr};
        if ((code = put_members(alone, 0, 0)) != 0) return code;
    }
    keep_plain_text(out_);
    return 0;
}

int styled_text(const KVAL_parameter *parameter, int style, const KVAL_options *options, std::string &text) {
    if (style != KVAL_STYLE_PVL && style != KVAL_STYLE_ISIS && style != KVAL_STYLE_PDS3) return KVAL_BAD_ARGUMENT;
    scratch_memory scratch;
    if (style == KVAL_STYLE_PVL)
        return scratch.capture(
            [&](std::FILE *stream) { return KVAL_write_parameter_with(parameter, stream, 0, options); }, text);
    label_layout layout(style == KVAL_STYLE_ISIS ? ISIS_RULES : PDS3_RULES, options, scratch, text);
    return layout.put_label(parameter);
}

}  // namespace

extern "C" int KVAL_write_label_styled(const KVAL_parameter *root, FILE *stream, int style,
                                       const KVAL_options *options) {
    int code = KVAL_OUT_OF_MEMORY;
    try {
        std::string text;
        code = styled_text(root, style, options, text);
        if (code == 0) std::fwrite(text.data(), 1, text.size(), stream != nullptr ? stream : stdout);
    } catch (const std::bad_alloc &) {
        code = KVAL_OUT_OF_MEMORY;
    }
    KVAL_errno = code;
    return code;
}

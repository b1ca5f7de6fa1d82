// Reads the command line of kval: `kval SUBCOMMAND [OPTION | FILE]...`. Options and file
// names may be mixed in any order; "--" ends the options, and "-" alone is a file name
// (standard input).
#include "command_line.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "conditions.h"
#include "key_paths.h"

namespace kval_cli {

const char usage_text[] =
    "usage: kval check [--strict] [--dialect pds3|odl|isis|pvl] [-q] [COMMON...] FILE...\n"
    "       kval get -k PATH [-k PATH...] [--header] [--units] [--all] [--require]\n"
    "                [--format tsv|csv|jsonl] [COMMON...] FILE...\n"
    "       kval find --where CONDITION [--where CONDITION...] [COMMON...] FILE...\n"
    "       kval json [--vicar] [COMMON...] FILE...\n"
    "       kval edit FILE [--set PATH=VALUE]... [--add PATH=VALUE]... [--delete PATH]...\n"
    "                 [--rename PATH=NAME]... [--add-group PATH]... [--add-object PATH]...\n"
    "                 [--all] [--dry-run]\n"
    "       kval convert [--to pvl|isis|pds3|json] [--from label|json] [COMMON...] FILE\n"
    "       kval pointers [COMMON...] FILE...\n"
    "       kval --help | --version\n"
    "\n"
    "  check   print every fault and lenient repair of each label as\n"
    "          FILE:LINE:COLUMN: error|warning: MESSAGE, then a summary line;\n"
    "          exit 0 when every file is clean, 1 when there were only repairs,\n"
    "          2 when a file could not be read, its read stopped at a fault or was\n"
    "          cut, or it holds no label. --dialect: also every break of that\n"
    "          dialect's rules, as an error; -q: print nothing, exit as above\n"
    "  get     one line per file: the tab-separated values of the named parameters\n"
    "          (a name or a path such as /IMAGE/LINES; PATH[N]: the Nth match, from 1),\n"
    "          an empty field where absent (named on standard error); --all: every\n"
    "          match, as a JSON array; --require: status 1 when a key is absent;\n"
    "          --format csv or jsonl: comma-separated, or one JSON object a file\n"
    "  find    the names of the files whose labels meet every CONDITION: KEY (it is\n"
    "          there), KEY=VALUE, KEY!=VALUE, KEY<N, KEY<=N, KEY>N, KEY>=N; numbers\n"
    "          compare as numbers (a text other than a date is neither less nor more\n"
    "          than one), anything else as text ignoring case; a condition holds\n"
    "          when any parameter KEY names (any element of an array) meets it;\n"
    "          exit 0 when a file matched, 1 when none did, 2 on a read failure\n"
    "  json    the label as JSON; with several files JSON Lines, one object a file:\n"
    "          {\"path\": FILE, \"outcome\": ..., \"repairs\": [...], \"label\": {...}};\n"
    "          --vicar: a VICAR label in sections, PROPERTY by name, TASK in order,\n"
    "          the end-of-file label under \"EOL label\"\n"
    "  edit    change the label of FILE in place, each edit rewriting the text of\n"
    "          the statements concerned only; VALUE is PVL text (2, '\"two words\"',\n"
    "          '(1, 2) <m>'); a new statement goes last in the aggregate its PATH\n"
    "          leads to. --all: a PATH naming several parameters edits them all;\n"
    "          --dry-run: print a unified diff of the label and write nothing. Status\n"
    "          2, the file untouched, when an edit is refused or the label does not\n"
    "          fit its area in the file\n"
    "  convert the label written again to standard output: as PVL (pvl, the\n"
    "          default), in the layout of ISIS cubes (isis) or of PDS3 products\n"
    "          (pds3), or as JSON; --from json reads the JSON of kval json instead\n"
    "  pointers where each data object lies: NAME, FILE, OFFSET and SIZE in bytes,\n"
    "          tab-separated, - where the label does not tell (several files: the\n"
    "          label's path first)\n"
    "\n"
    "common options:\n"
    "  -j, --jobs N         read N files at a time (default: one per core); output\n"
    "                       stays in the order of the inputs\n"
    "  --files-from LIST    read file names from LIST, one a line (- : standard input)\n"
    "  -0, --null           the names of a LIST end with a NUL byte (find -print0)\n"
    "  -r, --recursive      a FILE that is a directory: every file below it, in name order\n"
    "  --include GLOB       with -r, only the files whose name matches GLOB (a shell\n"
    "                       pattern such as '*.LBL'; may be given many times)\n"
    "  -H, --with-filename  name each file, also when there is one (json: JSON Lines)\n"
    "  --limit BYTES        read at most BYTES of each label (suffix K, M or G allowed;\n"
    "                       default 256K)\n"
    "  --no-limit           read labels of any length\n"
    "  --strict             the faults the lenient reader repairs are errors\n"
    "  -h, --help           this help\n"
    "  --version            the version of kval and of the library\n"
    "A FILE of - is standard input. Status 2 when a file could not be read or had an\n"
    "error (get, json, convert: its read stopped or was cut; convert: the label cannot\n"
    "be written in that form) or the output could not be written, 64 on a usage error.\n";

namespace {

// The most jobs accepted: far beyond any machine's cores, low enough to stay harmless.
constexpr unsigned long MOST_JOBS = 1024;

bool parse_subcommand(const char *word, subcommand &command) {
    if (std::strcmp(word, "check") == 0) {
        command = subcommand::check;
    } else if (std::strcmp(word, "get") == 0) {
        command = subcommand::get;
    } else if (std::strcmp(word, "json") == 0) {
        command = subcommand::json;
    } else if (std::strcmp(word, "edit") == 0) {
        command = subcommand::edit;
    } else if (std::strcmp(word, "convert") == 0) {
        command = subcommand::convert;
    } else if (std::strcmp(word, "find") == 0) {
        command = subcommand::find;
    } else if (std::strcmp(word, "pointers") == 0) {
        command = subcommand::pointers;
    } else {
        return false;
    }
    return true;
}

// A decimal count, possibly with a binary suffix (K, M, G, either case). False on
// anything else, zero, or a number that does not fit.
bool parse_count(const char *text, bool suffix_allowed, unsigned long &count) {
    if (*text < '0' || *text > '9') return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long number = std::strtoull(text, &end, 10);
    if (errno == ERANGE) return false;
    unsigned shift = 0;
    if (suffix_allowed && *end != '\0' && end[1] == '\0') {
        switch (*end) {
        case 'k': case 'K': shift = 10; break;
        case 'm': case 'M': shift = 20; break;
        case 'g': case 'G': shift = 30; break;
        default: return false;
        }
        ++end;
    }
    if (*end != '\0' || number == 0) return false;
    if (number > (static_cast<unsigned long long>(ULONG_MAX) >> shift)) return false;
    count = static_cast<unsigned long>(number << shift);
    return true;
}

class argument_reader {
public:
    argument_reader(int argc, char **argv) : argc_(argc), argv_(argv) {}

    bool more() const { return next_ < argc_; }
    const char *take() { return argv_[next_++]; }

    // The value of an option: the rest of "--name=value", else the next argument.
    // Null when there is none.
    const char *value_of(const char *inline_value) {
        if (inline_value != nullptr) return inline_value;
        return more() ? take() : nullptr;
    }

private:
    int argc_;
    char **argv_;
    int next_ = 2;
};

struct option_parser {
    argument_reader &arguments;
    parsed_command_line &parsed;

    bool fail(const std::string &message) {
        parsed.outcome = parsed_command_line::usage_error;
        parsed.message = message;
        return false;
    }

    bool belongs_to(subcommand command, const char *word, const std::string &name) {
        if (parsed.chosen.command == command) return true;
        return fail(name + " belongs to kval " + word);
    }

    bool convert_to(const char *value) {
        static const struct {
            const char *name;
            label_form form;
        } forms[] = {{"pvl", label_form::pvl}, {"isis", label_form::isis}, {"pds3", label_form::pds3},
                     {"json", label_form::json}};
        for (const auto &known : forms) {
            if (std::strcmp(value, known.name) != 0) continue;
            parsed.chosen.convert_to = known.form;
            return true;
        }
        return fail("--to needs pvl, isis, pds3 or json, not '" + std::string(value) + "'");
    }

    bool format_of(const char *value) {
        static const struct {
            const char *name;
            table_format format;
        } formats[] = {{"tsv", table_format::tsv}, {"csv", table_format::csv}, {"jsonl", table_format::jsonl}};
        for (const auto &known : formats) {
            if (std::strcmp(value, known.name) != 0) continue;
            parsed.chosen.format = known.format;
            return true;
        }
        return fail("--format needs tsv, csv or jsonl, not '" + std::string(value) + "'");
    }

    bool dialect_of(const char *value) {
        static const struct {
            const char *name;
            dialect rules;
        } dialects[] = {{"pds3", dialect::pds3}, {"odl", dialect::odl}, {"isis", dialect::isis}, {"pvl", dialect::pvl}};
        for (const auto &known : dialects) {
            if (std::strcmp(value, known.name) != 0) continue;
            parsed.chosen.rules = known.rules;
            // The PVL rules are the strict reader's.
            if (known.rules == dialect::pvl) parsed.chosen.strict = true;
            return true;
        }
        return fail("--dialect needs pds3, odl, isis or pvl, not '" + std::string(value) + "'");
    }

    bool convert_from(const char *value) {
        if (std::strcmp(value, "json") != 0 && std::strcmp(value, "label") != 0)
            return fail("--from needs label or json, not '" + std::string(value) + "'");
        parsed.chosen.from_json = std::strcmp(value, "json") == 0;
        return true;
    }

    // An edit option: PATH=VALUE for set, add and rename, PATH alone for the others.
    bool edit_option(const std::string &name, const char *value) {
        if (parsed.chosen.command != subcommand::edit) return fail(name + " belongs to kval edit");
        static const struct {
            const char *name;
            edit_step::kind what;
            bool pair;
        } kinds[] = {{"--set", edit_step::set, true},          {"--add", edit_step::add, true},
                     {"--rename", edit_step::rename, true},    {"--delete", edit_step::remove, false},
                     {"--add-group", edit_step::add_group, false}, {"--add-object", edit_step::add_object, false}};
        for (const auto &kind : kinds) {
            if (name != kind.name) continue;
            edit_step step;
            step.what = kind.what;
            step.path = value;
            if (kind.pair) {
                std::size_t equals = step.path.find('=');
                if (equals == std::string::npos || equals == 0)
                    return fail(name + " needs PATH=" + (kind.what == edit_step::rename ? "NAME" : "VALUE") +
                                ", not '" + value + "'");
                step.value = step.path.substr(equals + 1);
                step.path.erase(equals);
            } else if (step.path.empty()) {
                return fail(name + " needs a parameter path");
            }
            parsed.chosen.edits.push_back(step);
        }
        return true;
    }

    static bool is_edit_option(const std::string &name) {
        return name == "--set" || name == "--add" || name == "--delete" || name == "--rename" ||
               name == "--add-group" || name == "--add-object";
    }

    // One option, whose name is the argument up to any "=" (long options) or its first
    // two characters (short options, whose value may follow at once: -j4, -kLINES).
    bool option(const char *argument) {
        invocation &chosen = parsed.chosen;
        std::string name;
        const char *inline_value = nullptr;
        if (argument[1] == '-') {
            const char *equals = std::strchr(argument, '=');
            name.assign(argument, equals != nullptr ? static_cast<std::size_t>(equals - argument) : std::strlen(argument));
            if (equals != nullptr) inline_value = equals + 1;
        } else {
            name.assign(argument, 2);
            if (argument[2] != '\0') inline_value = argument + 2;
        }
        bool takes_value = name == "-j" || name == "--jobs" || name == "-k" || name == "--key" ||
                           name == "--files-from" || name == "--limit" || is_edit_option(name) || name == "--to" ||
                           name == "--from" || name == "--include" || name == "--where" || name == "--format" ||
                           name == "--dialect";
        if (!takes_value && inline_value != nullptr) return fail("unknown option " + std::string(argument));
        const char *value = takes_value ? arguments.value_of(inline_value) : nullptr;
        if (takes_value && value == nullptr) return fail(name + " needs a value");

        if (name == "-h" || name == "--help") {
            parsed.outcome = parsed_command_line::help;
        } else if (name == "--strict") {
            chosen.strict = true;
        } else if (name == "--no-limit") {
            chosen.read_limit = static_cast<unsigned long>(-1);
        } else if (name == "--limit") {
            if (!parse_count(value, true, chosen.read_limit))
                return fail("--limit needs a positive number of bytes, not '" + std::string(value) + "'");
        } else if (name == "-j" || name == "--jobs") {
            unsigned long jobs = 0;
            if (!parse_count(value, false, jobs) || jobs > MOST_JOBS)
                return fail(name + " needs a number from 1 to " + std::to_string(MOST_JOBS) + ", not '" + value + "'");
            chosen.jobs = static_cast<unsigned>(jobs);
        } else if (name == "--files-from") {
            chosen.inputs.push_back({value, true});
        } else if (name == "-0" || name == "--null") {
            chosen.null_separated = true;
        } else if (name == "-r" || name == "--recursive") {
            chosen.recursive = true;
        } else if (name == "--include") {
            if (*value == '\0') return fail("--include needs a pattern of file names");
            chosen.includes.emplace_back(value);
        } else if (name == "-H" || name == "--with-filename") {
            chosen.with_filename = true;
        } else if (name == "-q" || name == "--quiet") {
            if (!belongs_to(subcommand::check, "check", name)) return false;
            chosen.quiet = true;
        } else if (name == "--dialect") {
            return belongs_to(subcommand::check, "check", name) && dialect_of(value);
        } else if (name == "-k" || name == "--key") {
            if (!belongs_to(subcommand::get, "get", name)) return false;
            key_path key;
            std::string why;
            if (!parse_key_path(value, key, &why)) return fail(name + ": " + why);
            chosen.paths.emplace_back(value);
        } else if (name == "--where") {
            if (!belongs_to(subcommand::find, "find", name)) return false;
            condition wanted;
            std::string why;
            if (!parse_condition(value, wanted, &why)) return fail("--where: " + why);
            chosen.wheres.emplace_back(value);
        } else if (is_edit_option(name)) {
            return edit_option(name, value);
        } else if (name == "--dry-run") {
            if (!belongs_to(subcommand::edit, "edit", name)) return false;
            chosen.dry_run = true;
        } else if (name == "--all") {
            if (chosen.command != subcommand::edit && chosen.command != subcommand::get)
                return fail(name + " belongs to kval get and kval edit");
            chosen.all_matches = true;
        } else if (name == "--header" || name == "--units" || name == "--require") {
            if (!belongs_to(subcommand::get, "get", name)) return false;
            (name == "--header" ? chosen.header : name == "--units" ? chosen.units : chosen.require) = true;
        } else if (name == "--format") {
            return belongs_to(subcommand::get, "get", name) && format_of(value);
        } else if (name == "--vicar") {
            if (!belongs_to(subcommand::json, "json", name)) return false;
            chosen.vicar = true;
        } else if (name == "--to" || name == "--from") {
            if (!belongs_to(subcommand::convert, "convert", name)) return false;
            return name == "--to" ? convert_to(value) : convert_from(value);
        } else {
            return fail("unknown option " + std::string(argument));
        }
        return true;
    }
};

}  // namespace

parsed_command_line parse_command_line(int argc, char **argv) {
    parsed_command_line parsed;
    if (argc < 2) {
        parsed.outcome = parsed_command_line::usage_error;
        parsed.message = "a subcommand is needed: check, get, find, json, pointers, convert or edit";
        return parsed;
    }
    const char *first = argv[1];
    if (std::strcmp(first, "-h") == 0 || std::strcmp(first, "--help") == 0 || std::strcmp(first, "help") == 0) {
        parsed.outcome = parsed_command_line::help;
        return parsed;
    }
    if (std::strcmp(first, "--version") == 0) {
        parsed.outcome = parsed_command_line::version;
        return parsed;
    }
    if (!parse_subcommand(first, parsed.chosen.command)) {
        parsed.outcome = parsed_command_line::usage_error;
        parsed.message = "unknown subcommand '" + std::string(first) + "' (check, get, find, json, pointers, convert or edit)";
        return parsed;
    }
    argument_reader arguments(argc, argv);
    option_parser options{arguments, parsed};
    bool options_ended = false;
    while (arguments.more()) {
        const char *argument = arguments.take();
        if (!options_ended && std::strcmp(argument, "--") == 0) {
            options_ended = true;
        } else if (!options_ended && argument[0] == '-' && argument[1] != '\0') {
            if (!options.option(argument)) return parsed;
        } else {
            parsed.chosen.inputs.push_back({argument, false});
        }
    }
    if (parsed.outcome != parsed_command_line::run) return parsed;
    std::size_t standard_inputs = 0;
    for (const invocation::input &input : parsed.chosen.inputs) standard_inputs += input.name == "-";
    if (parsed.chosen.inputs.empty()) {
        parsed.outcome = parsed_command_line::usage_error;
        parsed.message = "no input files (give - to read standard input)";
    } else if (standard_inputs > 1) {
        parsed.outcome = parsed_command_line::usage_error;
        parsed.message = "standard input (-) can be read only once";
    } else if (!parsed.chosen.includes.empty() && !parsed.chosen.recursive) {
        parsed.outcome = parsed_command_line::usage_error;
        parsed.message = "--include chooses among the files of a walk: it needs -r";
    } else if (parsed.chosen.command == subcommand::find && parsed.chosen.wheres.empty()) {
        parsed.outcome = parsed_command_line::usage_error;
        parsed.message = "kval find needs at least one --where CONDITION";
    } else if (parsed.chosen.command == subcommand::edit &&
               (parsed.chosen.inputs.size() != 1 || parsed.chosen.inputs.front().list ||
                parsed.chosen.inputs.front().name == "-")) {
        parsed.outcome = parsed_command_line::usage_error;
        parsed.message = "kval edit takes one file, which it changes in place (not standard input, not a list)";
    } else if (parsed.chosen.command == subcommand::edit && parsed.chosen.edits.empty()) {
        parsed.outcome = parsed_command_line::usage_error;
        parsed.message = "kval edit needs at least one --set, --add, --delete, --rename, --add-group or --add-object";
    } else if (parsed.chosen.command == subcommand::get && parsed.chosen.paths.empty()) {
        parsed.outcome = parsed_command_line::usage_error;
        parsed.message = "kval get needs at least one -k PATH";
    } else if (parsed.chosen.command == subcommand::convert &&
               (parsed.chosen.inputs.size() != 1 || parsed.chosen.inputs.front().list)) {
        // One label goes out: several would run together into one text.
        parsed.outcome = parsed_command_line::usage_error;
        parsed.message = "kval convert reads one FILE";
    }
    return parsed;
}

}  // namespace kval_cli

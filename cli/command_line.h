// The command line of kval: the subcommand, its switches and the named inputs.
#ifndef KVAL_CLI_COMMAND_LINE_H
#define KVAL_CLI_COMMAND_LINE_H

#include <string>
#include <vector>

namespace kval_cli {

enum class subcommand { check, get, json, edit, convert, find, pointers };

// One change that kval edit makes, in the order given.
struct edit_step {
    enum kind { set, add, add_group, add_object, remove, rename } what = set;
    std::string path;
    std::string value;  // set, add: PVL value text; rename: the new name
};

// The table kval get writes: tab-separated (the default), comma-separated, JSON Lines.
enum class table_format { tsv, csv, jsonl };

// The rules kval check holds a label to beside the reader's: none, or a dialect's.
enum class dialect { none, pds3, odl, isis, pvl };

// What kval convert writes: a label in one of the library's styles, or JSON.
enum class label_form { pvl, isis, pds3, json };

struct invocation {
    subcommand command = subcommand::check;
    // The inputs in the order given: a file name ("-" is standard input), or the name of a
    // list of file names, one a line (--files-from; "-" reads the list from standard input).
    struct input {
        std::string name;
        bool list = false;
    };
    std::vector<input> inputs;
    bool recursive = false;               // -r: a directory named stands for the files below it
    std::vector<std::string> includes;    // --include GLOB: the files a walk takes (none: all)
    bool null_separated = false;          // -0: the lists of --files-from are NUL-separated
    bool with_filename = false;           // -H: name each file even when there is one
    bool quiet = false;                   // check: the status alone
    dialect rules = dialect::none;        // check --dialect
    std::vector<std::string> paths;       // get: -k PATH, in order
    std::vector<std::string> wheres;      // find: --where CONDITION, in order
    bool require = false;                 // get: a key absent from a label fails the run
    table_format format = table_format::tsv;  // get --format
    bool header = false;                  // get: a header line of the paths
    bool units = false;                   // get: units after the value
    label_form convert_to = label_form::pvl;  // convert: --to
    bool from_json = false;               // convert: --from json, the input is kval json's JSON
    bool vicar = false;                   // json: --vicar, a VICAR label in its sections
    bool strict = false;                  // faults the lenient reader repairs are errors
    unsigned long read_limit = 0;         // 0: the library's default; all bits set: none
    unsigned jobs = 0;                    // 0: one per core
    std::vector<edit_step> edits;         // edit: the changes, in order
    bool dry_run = false;                 // edit: show the changes as a diff, write nothing
    bool all_matches = false;             // edit, get: a path naming several parameters takes each
};

// What parsing the command line came to: run, print help or the version, or stop with a
// usage message (already worded, without the program name).
struct parsed_command_line {
    enum { run, help, version, usage_error } outcome = run;
    invocation chosen;
    std::string message;
};

parsed_command_line parse_command_line(int argc, char **argv);

extern const char usage_text[];

}  // namespace kval_cli

#endif

// KVAL_report: reads one PVL label from a file or standard input, appends the VICAR
// end-of-file label when there is one, and writes the report, count and find listings.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "KVAL.h"
#include "KVAL_get_PDS_EOL.h"

namespace {

const char *command_name = "KVAL_report";
int report_listing = 0;
int count_listing = 0;
const int count_values = 2;
char *find_name = nullptr;
char line[1024];

const char USAGE[] =
    "usage: %s [-options] [<filename>]\n"
    "\t-options:\n"
    "\t  -Help   - this help message.\n"
    "\t  -Report - report the PVL statement contents of the file.\n"
    "\t  -Count  - count the number of parameters in the file.\n"
    "\t  -Values - add value counts to the parameter count listing.\n"
    "\t  -Find <name> - find the named parameter.\n"
    "\t    if <name> is @<filename> get the parameter names from the file.\n";

const char WHITE_SPACE[] = " \t\n\v\f\r";

const char *message(int code) {
    unsigned index = static_cast<unsigned>(code);
    return KVAL_errmsg[index <= 16 ? index : 16];
}

bool is_aggregate(const KVAL_parameter *parameter) {
    return (parameter->classification & 0x2400) == 0x2000;
}

[[noreturn]] void usage() {
    std::fprintf(stderr, USAGE, command_name);
    std::exit(1);
}

// The parent of every parameter of the tree, made once by one walk, so that climbing
// from a parameter to the root costs a lookup per level instead of a search of the
// whole tree per level. Pairs are sorted by the child's address.
struct parent_link {
    const KVAL_parameter *child;
    const KVAL_parameter *parent;
};
parent_link *parent_links = nullptr;
std::size_t parent_link_count = 0;

std::size_t member_count(const KVAL_parameter *aggregate) {
    std::size_t count = 0;
    if (is_aggregate(aggregate) && aggregate->value.parameters != nullptr)
        while (aggregate->value.parameters[count] != nullptr) ++count;
    return count;
}

void link_members(const KVAL_parameter *aggregate) {
    std::size_t count = member_count(aggregate);
    for (std::size_t index = 0; index < count; ++index) {
        const KVAL_parameter *member = aggregate->value.parameters[index];
        parent_links[parent_link_count++] = {member, aggregate};
        if (is_aggregate(member)) link_members(member);
    }
}

int compare_links(const void *left, const void *right) {
    auto a = reinterpret_cast<std::uintptr_t>(static_cast<const parent_link *>(left)->child);
    auto b = reinterpret_cast<std::uintptr_t>(static_cast<const parent_link *>(right)->child);
    return a < b ? -1 : a > b ? 1 : 0;
}

// Without memory for the map the paths cannot be climbed; the program says so and ends.
void link_parents(const KVAL_parameter *root) {
    int total = KVAL_count_all_parameters(root);
    if (total <= 0) return;
    parent_links = static_cast<parent_link *>(std::calloc(static_cast<std::size_t>(total), sizeof(parent_link)));
    if (parent_links == nullptr) {
        std::fprintf(stderr, "%s: %s\n", command_name, message(KVAL_OUT_OF_MEMORY));
        std::exit(1);
    }
    link_members(root);
    std::qsort(parent_links, parent_link_count, sizeof(parent_link), compare_links);
}

const KVAL_parameter *parent_of(const KVAL_parameter *parameter) {
    parent_link key = {parameter, nullptr};
    auto *found = static_cast<const parent_link *>(
        std::bsearch(&key, parent_links, parent_link_count, sizeof(parent_link), compare_links));
    return found ? found->parent : nullptr;
}

const char *name_of(const KVAL_parameter *parameter) { return parameter->name ? parameter->name : ""; }

// Paths hold up to PATH_LEVELS names, far more than the nesting the parser accepts. A
// deeper path keeps its innermost names behind a leading "/..."; a parameter that is not
// in the tree shows the names climbed before its ancestry was lost behind a leading "?".
constexpr int PATH_LEVELS = 512;

void print_path(const KVAL_parameter *root, const KVAL_parameter *parameter) {
    if (parameter == root) {
        std::fputs("/", stdout);
        return;
    }
    const char *names[PATH_LEVELS];
    int stored = 0;
    const KVAL_parameter *current = parameter;
    while (current != nullptr && current != root && stored < PATH_LEVELS) {
        names[stored++] = name_of(current);
        current = parent_of(current);
    }
    if (current == nullptr)
        std::fputs("?", stdout);
    else if (current != root)
        std::fputs("/...", stdout);
    while (stored > 0) std::printf("/%s", names[--stored]);
}

char plural(int number) { return number == 1 ? ' ' : 's'; }

// Value lines of the direct members of an aggregate that are not aggregates themselves.
// A bare name carries no value: it is shown with 0 values and adds nothing to the total.
void list_value_counts(const KVAL_parameter *root, const KVAL_parameter *aggregate, int &value_total) {
    std::size_t count = member_count(aggregate);
    for (std::size_t index = 0; index < count; ++index) {
        const KVAL_parameter *member = aggregate->value.parameters[index];
        if (member->classification & 0x2000) continue;
        int values = member->value.value ? KVAL_count_all_values(member->value.value) : 0;
        std::printf("%6d value%c | ", values, plural(values));
        print_path(root, member);
        std::fputs("\n", stdout);
        value_total += values;
    }
}

// Every member with the aggregate bit, in depth-first order with an aggregate before its
// members: the order in which a search by that bit returns them. Only true aggregates
// are entered, as the search does.
void list_aggregate_counts(const KVAL_parameter *root, const KVAL_parameter *aggregate, int &value_total) {
    std::size_t count = member_count(aggregate);
    for (std::size_t index = 0; index < count; ++index) {
        const KVAL_parameter *member = aggregate->value.parameters[index];
        if (!(member->classification & KVAL_AGGREGATE)) continue;
        int members = KVAL_count_parameters(member);
        std::printf("%6d param%c - ", members, plural(members));
        print_path(root, member);
        std::fputs("\n", stdout);
        if ((count_listing & count_values) && members != 0) list_value_counts(root, member, value_total);
        if (is_aggregate(member)) list_aggregate_counts(root, member, value_total);
    }
}

void write_count_listing(const KVAL_parameter *root) {
    std::fputs("\n        Count - Parent/Parameter names\n\n", stdout);
    int members = KVAL_count_parameters(root);
    std::printf("%6d param%c - /\n", members, plural(members));
    int value_total = 0;
    list_aggregate_counts(root, root, value_total);
    std::printf("\nTotal parameters = %d\n", KVAL_count_all_parameters(root));
    if (count_listing & count_values) std::printf("    Total values = %d\n", value_total);
    std::fputs("\n", stdout);
}

void write_found(const KVAL_parameter *root, const KVAL_parameter *found, const KVAL_parameter *parent) {
    print_path(root, parent);
    if (parent != root) std::fputs("/", stdout);
    KVAL_write_parameter(found, stdout, 0);
}

// A plain name matches the parameters of that name in depth-first order, each once,
// so one walk of the tree gives the same run of matches as repeated searches.
int find_by_walk(const KVAL_parameter *root, const KVAL_parameter *aggregate, const char *name) {
    int found = 0;
    std::size_t count = member_count(aggregate);
    for (std::size_t index = 0; index < count; ++index) {
        const KVAL_parameter *member = aggregate->value.parameters[index];
        if (member->name != nullptr && strcasecmp(member->name, name) == 0) {
            write_found(root, member, aggregate);
            ++found;
        }
        if (is_aggregate(member)) found += find_by_walk(root, member, name);
    }
    return found;
}

// Path names follow the order rules of the search itself, so they are looked up by it.
int find_by_search(KVAL_parameter *root, const char *name) {
    int found = 0;
    KVAL_parameter *parent = nullptr;
    const KVAL_parameter *previous = nullptr;
    while ((previous = KVAL_find_parameter(root, previous, 1, name, &parent)) != nullptr) {
        write_found(root, previous, parent);
        ++found;
    }
    return found;
}

void find_parameter(KVAL_parameter *root, const char *name) {
    bool is_path = std::strpbrk(name, KVAL_parameter_path_delimiter) != nullptr;
    int found = is_path ? find_by_search(root, name) : find_by_walk(root, root, name);
    if (found == 0) std::printf("Couldn't find parameter \"%s\".\n", name);
}

[[noreturn]] void find_from_profile(KVAL_parameter *root) {
    FILE *profile = std::fopen(find_name, "r");
    if (profile == nullptr) {
        std::perror(command_name);
        std::fprintf(stderr, "\tUnable to open parameter profile - %s\n", find_name);
        std::exit(1);
    }
    std::fprintf(stderr, "Using parameter profile - %s\n\n", find_name);
    while (std::fgets(line, sizeof line, profile) != nullptr) {
        std::size_t length = std::strlen(line);
        if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
        find_name = line + std::strspn(line, WHITE_SPACE);
        if (*find_name == '\0' || *find_name == '#') continue;
        find_parameter(root, find_name);
    }
    std::exit(0);
}

void parse_arguments(int argc, char **argv, char *&file_name) {
    for (int index = 1; index < argc; ++index) {
        char *argument = argv[index];
        if (argument[0] != '-') {
            file_name = argument;
            continue;
        }
        switch (argument[1]) {
        case 'R':
        case 'r':
            report_listing = 1;
            break;
        case 'C':
        case 'c':
            count_listing = 1;
            break;
        case 'V':
        case 'v':
            count_listing |= count_values;
            break;
        case 'F':
        case 'f':
            if (++index >= argc) {
                std::fprintf(stderr, "%s: Missing name to find.\n", command_name);
                usage();
            }
            find_name = argv[index];
            break;
        case 'H':
        case 'h':
        case 'U':
        case 'u':
            usage();
        default:
            std::fprintf(stderr, "%s: Unknown option switch \"%s\"\n", command_name, argument);
            usage();
        }
    }
    if (!report_listing && !count_listing && find_name == nullptr) report_listing = 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 0 && argv[0] != nullptr) command_name = argv[0];
    char *file_name = nullptr;
    parse_arguments(argc, argv, file_name);

    FILE *input = stdin;
    if (file_name != nullptr && (input = std::fopen(file_name, "r")) == nullptr) {
        std::perror(command_name);
        std::fprintf(stderr, "\tUnable to open %s\n", file_name);
        return 1;
    }
    unsigned long scanned = 0;
    KVAL_parameter *root = KVAL_read_aggregate(input, 0, &scanned);
    if (root == nullptr) {
        std::fprintf(stderr, "KVAL_read_aggregate failed: %s\n", message(KVAL_errno));
        std::fprintf(stderr, "\tAfter scanning %lu characters.\n", scanned);
        return 1;
    }
    if (file_name != nullptr) std::printf("File: %s\n", file_name);
    if (KVAL_errno == KVAL_SIZED_RECORDS)
        std::fputs("The file contains sized (variable length) records.\n", stderr);
    else if (KVAL_errno != KVAL_NO_ERROR)
        std::fprintf(stderr, "Warning: %s\n", message(KVAL_errno));
    KVAL_get_PDS_EOL(input, root);
    if (input != stdin) std::fclose(input);

    if (count_listing || find_name != nullptr) link_parents(root);
    if (report_listing) KVAL_write_parameter(root, stdout, 0);
    if (count_listing) write_count_listing(root);
    if (find_name != nullptr) {
        std::fputs("\n", stdout);
        if (find_name[0] == '@') {
            ++find_name;
            find_from_profile(root);
        }
        find_parameter(root, find_name);
    }
    return 0;
}

// KVAL_report: reads one PVL label from a file or standard input, appends the VICAR
// end-of-file label when there is one, and writes the report, count and find listings.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KVAL.h"
#include "KVAL_get_PDS_EOL.h"
#include "VESK_strings.h"

namespace {

const char *command_name = "KVAL_report";
int report_listing = 0;
int count_listing = 0;
const int count_values = 2;
char *find_name = nullptr;
char line[1024];
// The tree lives until the process ends; kept here so that it stays reachable to the end.
KVAL_parameter *tree = nullptr;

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

const char *message(int code) { return KVAL_error_message(code); }

bool is_aggregate(const KVAL_parameter *parameter) {
    return KVAL_IS_AGGREGATE(parameter->classification);
}

// The exit status once the listings are written: standard output is flushed and checked,
// so that a full device, a closed standard output or a broken pipe is a failure (1) and
// not a cut listing with status 0.
int finish(int status) {
    int flushed = std::fflush(stdout);
    int reason = errno;
    if (flushed == 0 && !std::ferror(stdout)) return status;
    if (flushed != 0)
        std::fprintf(stderr, "%s: %s\n", command_name, std::strerror(reason));
    std::fputs("\tUnable to write the listing\n", stderr);
    return 1;
}

[[noreturn]] void usage() {
    std::fprintf(stderr, USAGE, command_name);
    std::exit(1);
}

// Where every parameter of the tree sits: its parent, its index in the parent's member
// list and its depth (members of the root have depth 1). Made once by one walk, so that
// climbing from a parameter to the root costs a lookup per level instead of a search of
// the whole tree per level. Entries are sorted by the parameter's address.
struct placement {
    const KVAL_parameter *parameter;
    const KVAL_parameter *parent;
    std::size_t index;
    std::size_t depth;
};
placement *placements = nullptr;
std::size_t placement_count = 0;
std::size_t placement_capacity = 0;
std::size_t deepest_placement = 0;

std::size_t member_count(const KVAL_parameter *aggregate) {
    std::size_t count = 0;
    if (is_aggregate(aggregate) && aggregate->value.parameters != nullptr)
        while (aggregate->value.parameters[count] != nullptr) ++count;
    return count;
}

void place_members(const KVAL_parameter *aggregate, std::size_t depth) {
    std::size_t count = member_count(aggregate);
    for (std::size_t index = 0; index < count && placement_count < placement_capacity; ++index) {
        const KVAL_parameter *member = aggregate->value.parameters[index];
        placements[placement_count++] = {member, aggregate, index, depth};
        if (depth > deepest_placement) deepest_placement = depth;
        if (is_aggregate(member)) place_members(member, depth + 1);
    }
}

int compare_placements(const void *left, const void *right) {
    auto a = reinterpret_cast<std::uintptr_t>(static_cast<const placement *>(left)->parameter);
    auto b = reinterpret_cast<std::uintptr_t>(static_cast<const placement *>(right)->parameter);
    return a < b ? -1 : a > b ? 1 : 0;
}

[[noreturn]] void out_of_memory() {
    std::fprintf(stderr, "%s: %s\n", command_name, message(KVAL_OUT_OF_MEMORY));
    std::exit(1);
}

void place_parameters(const KVAL_parameter *root) {
    int total = KVAL_count_all_parameters(root);
    if (total <= 0) return;
    placements = static_cast<placement *>(std::calloc(static_cast<std::size_t>(total), sizeof(placement)));
    if (placements == nullptr) out_of_memory();
    placement_capacity = static_cast<std::size_t>(total);
    place_members(root, 1);
    std::qsort(placements, placement_count, sizeof(placement), compare_placements);
}

const placement *placement_of(const KVAL_parameter *parameter) {
    if (placements == nullptr) return nullptr;
    placement key = {parameter, nullptr, 0, 0};
    return static_cast<const placement *>(
        std::bsearch(&key, placements, placement_count, sizeof(placement), compare_placements));
}

const KVAL_parameter *parent_of(const KVAL_parameter *parameter) {
    const placement *found = placement_of(parameter);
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
        if (member->classification & KVAL_AGGREGATE) continue;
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

// The library's rule for names: a member without a name never matches.
bool same_name(const char *name, const char *wanted) {
    return name != nullptr && vesk::same_name_ignoring_case(name, wanted);
}

// A name or path split at the delimiter into `count` names stored one after another.
struct path_names {
    const char *name;
    std::size_t count;
    bool absolute;
    path_names rest() const { return {name + std::strlen(name) + 1, count - 1, true}; }
};

enum class outcome { found, not_found, start_not_here };

// The run of matches of a name, as repeated searches by name that each continue after
// the match before return them, including the order rules of relative paths. A search
// with a pending start passes over every member that neither is nor holds the start;
// here the start's ancestry, known from the placements, leads straight to it, so that a
// continued search costs its nesting depth, not a walk over everything before the start.
struct name_run {
    path_names names;
    const KVAL_parameter *found = nullptr;
    const KVAL_parameter *parent = nullptr;
    // The start's ancestors by depth (the root at 0, the start itself last) and the index
    // of each in its parent's members.
    const KVAL_parameter **chain = nullptr;
    std::size_t *chain_index = nullptr;
    std::size_t start_depth = 0;

    bool holds_start(const KVAL_parameter *aggregate, std::size_t depth) const {
        return depth < start_depth && chain[depth] == aggregate;
    }

    static bool leads_on(const KVAL_parameter *member, const path_names &path) {
        return path.count > 1 && same_name(member->name, path.name);
    }

    outcome search(const KVAL_parameter *aggregate, std::size_t depth, const KVAL_parameter *start,
                   const path_names &path, bool probe) {
        KVAL_parameter **members = aggregate->value.parameters;
        if (members == nullptr) return outcome::start_not_here;
        std::size_t index = 0;
        if (start != nullptr) {
            if (!holds_start(aggregate, depth)) return outcome::start_not_here;
            if (probe) return outcome::not_found;
            index = chain_index[depth + 1];
        }
        for (; members[index] != nullptr; ++index) {
            const KVAL_parameter *member = members[index];
            bool direct_look, probe_inside;
            if (start != nullptr && member == start) {
                start = nullptr;
                if (!is_aggregate(member)) continue;
                direct_look = leads_on(member, path);
                probe_inside = false;
            } else {
                if (start == nullptr && path.count == 1 && same_name(member->name, path.name)) {
                    found = member;
                    parent = aggregate;
                    return outcome::found;
                }
                if (!is_aggregate(member)) continue;
                direct_look = leads_on(member, path);
                probe_inside = !direct_look && start != nullptr;
            }
            if (direct_look || probe_inside) {
                outcome inner = direct_look ? search(member, depth + 1, start, path.rest(), false)
                                            : search(member, depth + 1, start, path, true);
                if (inner == outcome::found) return inner;
                if (inner == outcome::start_not_here) continue;
                if (path.absolute) {
                    start = nullptr;
                    continue;
                }
            }
            if (path.absolute) continue;
            outcome deep = search(member, depth + 1, start, path, false);
            if (deep == outcome::found) return deep;
            if (deep == outcome::not_found) start = nullptr;
        }
        return start != nullptr ? outcome::start_not_here : outcome::not_found;
    }

    // The next match after start (null: the first), or null when there is none.
    const KVAL_parameter *next(const KVAL_parameter *root, const KVAL_parameter *start) {
        start_depth = 0;
        if (start != nullptr) {
            const placement *place = placement_of(start);
            if (place == nullptr) return nullptr;
            start_depth = place->depth;
            const KVAL_parameter *current = start;
            for (std::size_t depth = start_depth; depth > 0; --depth) {
                const placement *step = placement_of(current);
                chain[depth] = current;
                chain_index[depth] = step->index;
                current = step->parent;
            }
            chain[0] = root;
        }
        return search(root, 0, start, names, false) == outcome::found ? found : nullptr;
    }
};

void find_parameter(const KVAL_parameter *root, const char *name) {
    // Only the first character of the delimiter setting separates names, as in the search.
    const char *setting = KVAL_parameter_path_delimiter;
    char delimiter = setting != nullptr ? setting[0] : '\0';
    bool absolute = delimiter != '\0' && name[0] == delimiter;
    char *split = vesk::strndup(absolute ? name + 1 : name, std::strlen(absolute ? name + 1 : name));
    std::size_t levels = deepest_placement + 1;
    auto *chain = static_cast<const KVAL_parameter **>(std::calloc(levels, sizeof(KVAL_parameter *)));
    auto *chain_index = static_cast<std::size_t *>(std::calloc(levels, sizeof(std::size_t)));
    if (split == nullptr || chain == nullptr || chain_index == nullptr) out_of_memory();
    std::size_t count = 1;
    if (delimiter != '\0')
        for (char *character = split; *character != '\0'; ++character)
            if (*character == delimiter) {
                *character = '\0';
                ++count;
            }
    name_run run;
    run.names = {split, count, absolute};
    run.chain = chain;
    run.chain_index = chain_index;
    int matches = 0;
    for (const KVAL_parameter *found = run.next(root, nullptr); found != nullptr; found = run.next(root, found)) {
        write_found(root, found, run.parent);
        ++matches;
    }
    if (matches == 0) std::printf("Couldn't find parameter \"%s\".\n", name);
    std::free(chain_index);
    std::free(chain);
    std::free(split);
}

// A profile's plain names (no path delimiter) all match the parameters of the tree in
// document order, each as its own search by name would: one walk serves them all, and
// each name's matches are then written in the profile's order. Names with a path are
// searched one at a time.
struct profile_finder {
    struct hit {
        const KVAL_parameter *found;
        const KVAL_parameter *parent;
        std::size_t next;  // the next hit of the same name; NONE at the last
    };
    static constexpr std::size_t NONE = SIZE_MAX;

    char **names = nullptr;          // the profile's names in order
    std::size_t *name_keys = nullptr;  // each name's distinct plain name, NONE for a path
    std::size_t name_count = 0, name_capacity = 0;
    const char **keys = nullptr;     // the distinct plain names
    std::size_t *first_hit = nullptr, *last_hit = nullptr;
    std::size_t key_count = 0;
    std::size_t *slots = nullptr;    // open addressing over keys; NONE when free
    std::size_t slot_mask = 0;
    hit *hits = nullptr;
    std::size_t hit_count = 0, hit_capacity = 0;

    static unsigned char folded(char character) {
        unsigned char c = static_cast<unsigned char>(character);
        return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
    }
    static std::size_t hash(const char *name) {
        std::uint64_t value = 14695981039346656037ULL;
        for (; *name != '\0'; ++name) value = (value ^ folded(*name)) * 1099511628211ULL;
        return static_cast<std::size_t>(value);
    }
    std::size_t *slot_for(const char *name) {
        for (std::size_t slot = hash(name) & slot_mask;; slot = (slot + 1) & slot_mask)
            if (slots[slot] == NONE || same_name(keys[slots[slot]], name)) return &slots[slot];
    }

    void add(const char *name) {
        if (name_count == name_capacity) {
            std::size_t grown = name_capacity == 0 ? 64 : 2 * name_capacity;
            auto *more = static_cast<char **>(std::realloc(names, grown * sizeof(char *)));
            if (more == nullptr) out_of_memory();
            names = more;
            name_capacity = grown;
        }
        names[name_count] = vesk::strndup(name, std::strlen(name));
        if (names[name_count] == nullptr) out_of_memory();
        ++name_count;
    }

    void index_plain_names() {
        const char *setting = KVAL_parameter_path_delimiter;
        char delimiter = setting != nullptr ? setting[0] : '\0';
        std::size_t table = 16;
        while (table < 2 * name_count) table *= 2;
        slot_mask = table - 1;
        slots = static_cast<std::size_t *>(std::malloc(table * sizeof(std::size_t)));
        name_keys = static_cast<std::size_t *>(std::malloc((name_count + 1) * sizeof(std::size_t)));
        keys = static_cast<const char **>(std::malloc((name_count + 1) * sizeof(char *)));
        first_hit = static_cast<std::size_t *>(std::malloc((name_count + 1) * sizeof(std::size_t)));
        last_hit = static_cast<std::size_t *>(std::malloc((name_count + 1) * sizeof(std::size_t)));
        if (!slots || !name_keys || !keys || !first_hit || !last_hit) out_of_memory();
        for (std::size_t slot = 0; slot < table; ++slot) slots[slot] = NONE;
        for (std::size_t index = 0; index < name_count; ++index) {
            const char *name = names[index];
            if (delimiter != '\0' && std::strchr(name, delimiter) != nullptr) {
                name_keys[index] = NONE;
                continue;
            }
            std::size_t *slot = slot_for(name);
            if (*slot == NONE) {
                *slot = key_count;
                keys[key_count] = name;
                first_hit[key_count] = last_hit[key_count] = NONE;
                ++key_count;
            }
            name_keys[index] = *slot;
        }
    }

    void record(std::size_t key, const KVAL_parameter *found, const KVAL_parameter *parent) {
        if (hit_count == hit_capacity) {
            std::size_t grown = hit_capacity == 0 ? 256 : 2 * hit_capacity;
            auto *more = static_cast<hit *>(std::realloc(hits, grown * sizeof(hit)));
            if (more == nullptr) out_of_memory();
            hits = more;
            hit_capacity = grown;
        }
        hits[hit_count] = {found, parent, NONE};
        if (last_hit[key] == NONE) first_hit[key] = hit_count;
        else hits[last_hit[key]].next = hit_count;
        last_hit[key] = hit_count;
        ++hit_count;
    }

    void collect(const KVAL_parameter *aggregate) {
        std::size_t count = member_count(aggregate);
        for (std::size_t index = 0; index < count; ++index) {
            const KVAL_parameter *member = aggregate->value.parameters[index];
            if (member->name != nullptr) {
                std::size_t key = *slot_for(member->name);
                if (key != NONE) record(key, member, aggregate);
            }
            if (is_aggregate(member)) collect(member);
        }
    }

    void write(const KVAL_parameter *root) {
        for (std::size_t index = 0; index < name_count; ++index) {
            std::size_t key = name_keys[index];
            if (key == NONE) {
                find_parameter(root, names[index]);
                continue;
            }
            if (first_hit[key] == NONE)
                std::printf("Couldn't find parameter \"%s\".\n", names[index]);
            for (std::size_t at = first_hit[key]; at != NONE; at = hits[at].next)
                write_found(root, hits[at].found, hits[at].parent);
        }
    }
};

[[noreturn]] void profile_failure(int reason) {
    std::fprintf(stderr, "%s: %s\n", command_name, std::strerror(reason));
    std::fprintf(stderr, "\tUnable to open parameter profile - %s\n", find_name);
    std::exit(finish(1));
}

// The whole profile is read before anything is announced, so that a profile that cannot
// be read as a file (a directory, a read error) fails exactly like one that cannot be opened.
[[noreturn]] void find_from_profile(KVAL_parameter *root) {
    FILE *profile = std::fopen(find_name, "r");
    if (profile == nullptr) profile_failure(errno);
    profile_finder finder;
    errno = 0;
    while (std::fgets(line, sizeof line, profile) != nullptr) {
        std::size_t length = std::strlen(line);
        if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
        const char *name = line + std::strspn(line, WHITE_SPACE);
        if (*name == '\0' || *name == '#') continue;
        finder.add(name);
    }
    if (std::ferror(profile)) profile_failure(errno != 0 ? errno : EIO);
    std::fclose(profile);
    std::fprintf(stderr, "Using parameter profile - %s\n\n", find_name);
    finder.index_plain_names();
    finder.collect(root);
    finder.write(root);
    std::exit(finish(0));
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
    // A reader that went away is a write error like any other, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    char *file_name = nullptr;
    parse_arguments(argc, argv, file_name);

    FILE *input = stdin;
    if (file_name != nullptr && (input = std::fopen(file_name, "r")) == nullptr) {
        std::perror(command_name);
        std::fprintf(stderr, "\tUnable to open %s\n", file_name);
        return 1;
    }
    unsigned long scanned = 0;
    tree = KVAL_read_aggregate(input, 0, &scanned);
    if (tree == nullptr) {
        std::fprintf(stderr, "KVAL_read_aggregate failed: %s\n", message(KVAL_errno));
        std::fprintf(stderr, "\tAfter scanning %lu characters.\n", scanned);
        return 1;
    }
    if (file_name != nullptr) std::printf("File: %s\n", file_name);
    // The sized-records notice heads the repair list; a fault or warning is the code.
    std::size_t repairs = 0;
    const KVAL_repair *repair = KVAL_repairs(&repairs);
    if (repairs > 0 && repair[0].code == KVAL_SIZED_RECORDS)
        std::fputs("The file contains sized (variable length) records.\n", stderr);
    if (KVAL_errno != KVAL_NO_ERROR && KVAL_errno != KVAL_SIZED_RECORDS)
        std::fprintf(stderr, "Warning: %s\n", message(KVAL_errno));
    // The end-of-file label lies behind the image data, which a pipe cannot skip back to.
    if (KVAL_get_PDS_EOL(input, tree) != nullptr) {
        if (KVAL_errno != KVAL_NO_ERROR) std::fprintf(stderr, "Warning: EOL label: %s\n", message(KVAL_errno));
    } else if (KVAL_errno == KVAL_READ_ERROR && ftello(input) < 0) {
        std::fputs("Warning: The EOL label cannot be read from a pipe; name the file instead.\n", stderr);
    }
    if (input != stdin) std::fclose(input);

    if (count_listing || find_name != nullptr) place_parameters(tree);
    if (report_listing) KVAL_write_parameter(tree, stdout, 0);
    if (count_listing) write_count_listing(tree);
    if (find_name != nullptr) {
        std::fputs("\n", stdout);
        if (find_name[0] == '@') {
            ++find_name;
            find_from_profile(tree);
        }
        find_parameter(tree, find_name);
    }
    return finish(0);
}

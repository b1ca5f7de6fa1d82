// KVAL_report: reads one PVL label from a file or standard input, appends the VICAR
// end-of-file label when there is one, and writes the report, count and find listings
// (those two in listings.cpp). Here: the options, the input, the profile and the exit status.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KVAL.h"
#include "KVAL_get_PDS_EOL.h"
#include "VESK_strings.h"
#include "listings.h"
#include "paths.h"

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

[[noreturn]] void profile_failure(int reason) {
    std::fprintf(stderr, "%s: %s\n", command_name, std::strerror(reason));
    std::fprintf(stderr, "\tUnable to open parameter profile - %s\n", find_name);
    std::exit(finish(1));
}

// The names of a parameter profile: one a line (ended by LF or CR LF), leading white
// space and blank or comment (#) lines left out.
struct profile_names {
    char **names = nullptr;
    std::size_t count = 0, capacity = 0;

    profile_names() = default;
    profile_names(const profile_names &) = delete;
    profile_names &operator=(const profile_names &) = delete;
    ~profile_names() {
        for (std::size_t index = 0; index < count; ++index) std::free(names[index]);
        std::free(names);
    }

    void add(const char *name) {
        if (count == capacity) {
            std::size_t grown = capacity == 0 ? 64 : 2 * capacity;
            auto *more = static_cast<char **>(std::realloc(names, grown * sizeof(char *)));
            if (more == nullptr) report::out_of_memory();
            names = more;
            capacity = grown;
        }
        names[count] = vesk::strndup(name, std::strlen(name));
        if (names[count] == nullptr) report::out_of_memory();
        ++count;
    }
};

// One piece of a profile line as fgets reads it (at most 1023 bytes, up to and with the
// line feed) into line, terminated; its length, and false at the end of the profile.
// A NUL byte cannot be part of a name: a profile that holds one is no list of names (an
// endless one, such as /dev/zero, would otherwise be read for ever), and *nul says so.
bool read_piece(FILE *profile, std::size_t &length, bool *nul) {
    length = 0;
    int byte = EOF;
    while (length + 1 < sizeof line && (byte = std::getc(profile)) != EOF) {
        if (byte == '\0') *nul = true;
        line[length++] = static_cast<char>(byte);
        if (byte == '\n') break;
    }
    line[length] = '\0';
    return length > 0;
}

[[noreturn]] void profile_not_text(unsigned long line_number) {
    std::fprintf(stderr, "%s: a NUL byte in line %lu: not a list of names\n", command_name, line_number);
    std::fprintf(stderr, "\tUnable to read parameter profile - %s\n", find_name);
    std::exit(finish(1));
}

// The whole profile is read before anything is announced, so that a profile that cannot
// be read as a file (a directory, a read error) fails exactly like one that cannot be opened.
void find_from_profile(KVAL_parameter *root) {
    FILE *profile = std::fopen(find_name, "r");
    if (profile == nullptr) profile_failure(errno);
    profile_names profile_lines;
    errno = 0;
    unsigned long line_number = 0;  // the line feeds before this piece
    std::size_t length = 0;
    bool nul = false;
    while (read_piece(profile, length, &nul)) {
        if (nul) profile_not_text(line_number + 1);
        if (line[length - 1] == '\n') {
            ++line_number;
            line[--length] = '\0';
            if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';  // a CR LF line end
        }
        const char *name = line + std::strspn(line, WHITE_SPACE);
        if (*name == '\0' || *name == '#') continue;
        profile_lines.add(name);
    }
    if (std::ferror(profile)) profile_failure(errno != 0 ? errno : EIO);
    std::fclose(profile);
    std::fprintf(stderr, "Using parameter profile - %s\n\n", find_name);
    report::write_profile_listing(root, profile_lines.names, profile_lines.count);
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

// An end-of-file label that the front label announces but that cannot be read: the
// listings lack it, which the status (1) and this line say.
void warn_unreadable_end_of_file_label(FILE *input, int code) {
    if (code == KVAL_READ_ERROR && ftello(input) < 0) {
        std::fputs("Warning: The EOL label cannot be read from a pipe; name the file instead.\n", stderr);
    } else if (code == KVAL_READ_ERROR && !std::ferror(input)) {
        std::fputs("Warning: The EOL label cannot be read: it would lie at or past the end of the file.\n", stderr);
    } else if (code == KVAL_ILLEGAL_SYNTAX) {
        std::fputs("Warning: The EOL label cannot be read: the label's sizes (LBLSIZE, RECSIZE, NL, NS, NB, NBB, NLB,"
                   " FORMAT) do not place it.\n", stderr);
    } else {
        std::fprintf(stderr, "Warning: The EOL label cannot be read: %s\n", KVAL_error_message(code));
    }
}

}  // namespace

[[noreturn]] void report::out_of_memory() {
    std::fprintf(stderr, "%s: %s\n", command_name, KVAL_error_message(KVAL_OUT_OF_MEMORY));
    std::exit(1);
}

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
        std::fprintf(stderr, "KVAL_read_aggregate failed: %s\n", KVAL_error_message(KVAL_errno));
        std::fprintf(stderr, "\tAfter scanning %lu characters.\n", scanned);
        return 1;
    }
    if (file_name != nullptr) std::printf("File: %s\n", file_name);
    // The library's verdict decides the status: a read that stopped at a fault lists what
    // was read before it, and ends with status 1. The code tells the warning.
    const KVAL_verdict *verdict = KVAL_last_verdict();
    int status = verdict->outcome == KVAL_STOPPED ? 1 : 0;
    if (verdict->sized_records) std::fputs("The file contains sized (variable length) records.\n", stderr);
    if (KVAL_errno != KVAL_NO_ERROR && KVAL_errno != KVAL_SIZED_RECORDS)
        std::fprintf(stderr, "Warning: %s\n", KVAL_error_message(KVAL_errno));
    // The end-of-file label lies behind the image data, which a pipe cannot skip back to;
    // one that cannot be read, or whose read stopped at a fault, also gives status 1.
    if (KVAL_get_PDS_EOL(input, tree) != nullptr) {
        if (KVAL_errno != KVAL_NO_ERROR)
            std::fprintf(stderr, "Warning: EOL label: %s\n", KVAL_error_message(KVAL_errno));
        if (KVAL_last_verdict()->outcome == KVAL_STOPPED) status = 1;
    } else if (KVAL_errno != KVAL_EMPTY) {
        warn_unreadable_end_of_file_label(input, KVAL_errno);
        status = 1;
    }
    if (input != stdin) std::fclose(input);

    if ((count_listing || find_name != nullptr) && !report::index_parents(tree)) report::out_of_memory();
    if (report_listing) KVAL_write_parameter(tree, stdout, 0);
    if (count_listing) report::write_count_listing(tree, (count_listing & count_values) != 0);
    if (find_name != nullptr) {
        std::fputs("\n", stdout);
        if (find_name[0] == '@') {
            ++find_name;
            find_from_profile(tree);
        } else {
            report::write_find_listing(tree, find_name);
        }
    }
    return finish(status);
}

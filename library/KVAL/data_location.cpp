// Where the data objects of a label are: PDS3 pointers, ISIS objects with StartByte,
// VICAR image records. Read from the tree alone; the file system is asked only which
// file a detached name resolves to and how long it is.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "internal.h"

namespace {

using kval_internal::same_name_ignoring_case;
using count = std::optional<long long>;

struct location {
    std::string name;
    std::string file;  // as the label names it; empty: the label's own file
    count offset;
    count size;
};

bool named(const KVAL_parameter *parameter, const char *name) {
    return parameter->name != nullptr && same_name_ignoring_case(parameter->name, name);
}

// The first direct member of the aggregate with that name.
const KVAL_parameter *member(const KVAL_parameter *aggregate, const char *name) {
    if (aggregate == nullptr || !KVAL_IS_AGGREGATE(aggregate->classification)) return nullptr;
    for (KVAL_parameter **at = aggregate->value.parameters; at != nullptr && *at != nullptr; ++at)
        if (named(*at, name)) return *at;
    return nullptr;
}

const KVAL_value *value_of(const KVAL_parameter *parameter) {
    if (parameter == nullptr || parameter->classification != KVAL_ASSIGNMENT) return nullptr;
    return parameter->value.value;
}

count integer_of(const KVAL_value *value) {
    if (value == nullptr || value->type != KVAL_INTEGER) return std::nullopt;
    return static_cast<long long>(value->datum.integer);
}

// An integer member that is not negative, else nothing.
count size_member(const KVAL_parameter *aggregate, const char *name) {
    count found = integer_of(value_of(member(aggregate, name)));
    if (found && *found < 0) return std::nullopt;
    return found;
}

// The member's value, 0 when the label leaves it out.
count size_member_or_zero(const KVAL_parameter *aggregate, const char *name) {
    if (member(aggregate, name) == nullptr) return 0;
    return size_member(aggregate, name);
}

const char *text_of(const KVAL_value *value) {
    if (value == nullptr || (value->type & KVAL_STRING) == 0) return nullptr;
    return value->datum.string;
}

// The product a * b, nothing when either is unknown or the product overflows.
count times(count a, count b) {
    if (!a || !b) return std::nullopt;
    long long product = 0;
    if (__builtin_mul_overflow(*a, *b, &product)) return std::nullopt;
    return product;
}

count plus(count a, count b) {
    if (!a || !b) return std::nullopt;
    long long sum = 0;
    if (__builtin_add_overflow(*a, *b, &sum)) return std::nullopt;
    return sum;
}

// PDS3 sizes, from the object's own description: an IMAGE's lines of prefix, samples
// of all bands and suffix; a table's rows; a QUBE's core when it has no suffix planes;
// otherwise the object's BYTES. Compressed images have no size the label states.
count pds3_image_size(const KVAL_parameter *image) {
    const char *encoding = text_of(value_of(member(image, "ENCODING_TYPE")));
    if (encoding != nullptr && !same_name_ignoring_case(encoding, "N/A") && !same_name_ignoring_case(encoding, "NONE"))
        return std::nullopt;
    count bits = size_member(image, "SAMPLE_BITS");
    if (!bits || *bits % 8 != 0) return std::nullopt;
    count bands = member(image, "BANDS") == nullptr ? 1 : size_member(image, "BANDS");
    count samples = times(times(size_member(image, "LINE_SAMPLES"), bands), *bits / 8);
    count line = plus(plus(size_member_or_zero(image, "LINE_PREFIX_BYTES"), samples),
                      size_member_or_zero(image, "LINE_SUFFIX_BYTES"));
    return times(size_member(image, "LINES"), line);
}

count pds3_table_size(const KVAL_parameter *table) {
    count row = plus(plus(size_member_or_zero(table, "ROW_PREFIX_BYTES"), size_member(table, "ROW_BYTES")),
                     size_member_or_zero(table, "ROW_SUFFIX_BYTES"));
    return times(size_member(table, "ROWS"), row);
}

bool has_suffix_planes(const KVAL_parameter *qube) {
    const KVAL_value *suffix = value_of(member(qube, "SUFFIX_ITEMS"));
    if (suffix == nullptr) return false;
    if ((suffix->type & KVAL_ARRAY) == 0) return integer_of(suffix).value_or(1) != 0;
    for (KVAL_value **item = suffix->datum.list; item != nullptr && *item != nullptr; ++item)
        if (integer_of(*item).value_or(1) != 0) return true;
    return false;
}

count pds3_qube_size(const KVAL_parameter *qube) {
    const KVAL_value *items = value_of(member(qube, "CORE_ITEMS"));
    if (items == nullptr || (items->type & KVAL_ARRAY) == 0 || has_suffix_planes(qube)) return std::nullopt;
    count size = size_member(qube, "CORE_ITEM_BYTES");
    for (KVAL_value **item = items->datum.list; item != nullptr && *item != nullptr; ++item)
        size = times(size, integer_of(*item));
    return size;
}

count pds3_object_size(const KVAL_parameter *object) {
    if (object == nullptr) return std::nullopt;
    if (member(object, "LINES") != nullptr && member(object, "LINE_SAMPLES") != nullptr) return pds3_image_size(object);
    if (member(object, "ROWS") != nullptr) return pds3_table_size(object);
    if (member(object, "CORE_ITEMS") != nullptr) return pds3_qube_size(object);
    return size_member(object, "BYTES");
}

// Where a pointer stands: the aggregate holding it (the label, or an OBJECT = FILE that
// describes one file of the product) inside the aggregates around it. A name is looked
// up in the innermost aggregate that has it.
struct scope {
    const KVAL_parameter *aggregate;
    const scope *outer;
};

const KVAL_parameter *scoped_member(const scope *in, const char *name) {
    for (; in != nullptr; in = in->outer)
        if (const KVAL_parameter *found = member(in->aggregate, name)) return found;
    return nullptr;
}

// The OBJECT that a pointer names.
const KVAL_parameter *pds3_object(const scope *in, const char *name) {
    for (; in != nullptr; in = in->outer)
        for (KVAL_parameter **at = in->aggregate->value.parameters; at != nullptr && *at != nullptr; ++at)
            if ((*at)->classification == KVAL_OBJECT && named(*at, name)) return *at;
    return nullptr;
}

// Bytes of a record for pointers counted in records: RECORD_BYTES, unless the records
// vary in length.
count record_bytes(const scope *in) {
    const char *type = text_of(value_of(scoped_member(in, "RECORD_TYPE")));
    if (type != nullptr && same_name_ignoring_case(type, "VARIABLE_LENGTH")) return std::nullopt;
    count bytes = integer_of(value_of(scoped_member(in, "RECORD_BYTES")));
    if (bytes && *bytes <= 0) return std::nullopt;
    return bytes;
}

// A pointer's place, counted from 1: in bytes with the units <BYTES>, else in records.
count pds3_offset(const scope *root, const KVAL_value *place) {
    count first = integer_of(place);
    if (!first || *first < 1) return std::nullopt;
    if (place->units != nullptr && same_name_ignoring_case(place->units, "BYTES")) return *first - 1;
    if (place->units != nullptr && !same_name_ignoring_case(place->units, "RECORDS")) return std::nullopt;
    return times(*first - 1, record_bytes(root));
}

// Pointers to descriptions and formats of data, not to data.
bool points_to_description(const char *name) {
    static const char *const endings[] = {"STRUCTURE", "DESCRIPTION", "DESC", "CATALOG", "MAP_PROJECTION"};
    std::size_t length = std::strlen(name);
    for (const char *ending : endings) {
        std::size_t size = std::strlen(ending);
        if (length >= size && same_name_ignoring_case(name + length - size, ending)) return true;
    }
    return false;
}

// ^NAME = n, n <BYTES>, "FILE", ("FILE"), ("FILE", n) or ("FILE", n <BYTES>).
std::optional<location> pds3_location(const scope *root, const KVAL_parameter *pointer) {
    const KVAL_value *value = value_of(pointer);
    if (value == nullptr || points_to_description(pointer->name + 1)) return std::nullopt;
    location found{pointer->name + 1, "", 0, std::nullopt};
    const KVAL_value *place = value;
    if (value->type == KVAL_SEQUENCE) {
        KVAL_value **items = value->datum.list;
        if (items == nullptr || text_of(items[0]) == nullptr) return std::nullopt;
        found.file = text_of(items[0]);
        place = items[1];
    } else if (text_of(value) != nullptr) {
        found.file = text_of(value);
        place = nullptr;
    }
    if (place != nullptr) found.offset = pds3_offset(root, place);
    found.size = pds3_object_size(pds3_object(root, found.name.c_str()));
    return found;
}

// Pointers inside an object with StartByte are ISIS's, which that object's place gives.
void add_pds3_locations(const scope *in, std::vector<location> &found, int depth) {
    if (depth > kval_internal::MAX_NESTING) return;
    bool isis_object = member(in->aggregate, "StartByte") != nullptr;
    for (KVAL_parameter **at = in->aggregate->value.parameters; at != nullptr && *at != nullptr; ++at) {
        if (KVAL_IS_AGGREGATE((*at)->classification)) {
            scope inner{*at, in};
            add_pds3_locations(&inner, found, depth + 1);
        }
        if (isis_object || (*at)->name == nullptr || (*at)->name[0] != '^') continue;
        std::optional<location> one = pds3_location(in, *at);
        if (one) found.push_back(std::move(*one));
    }
}

// The bytes of a pixel of an ISIS type.
count isis_pixel_bytes(const KVAL_parameter *pixels) {
    static const struct {
        const char *type;
        long long bytes;
    } types[] = {{"UnsignedByte", 1}, {"SignedByte", 1}, {"UnsignedWord", 2}, {"SignedWord", 2},
                 {"UnsignedInteger", 4}, {"SignedInteger", 4}, {"Real", 4}, {"Double", 8}};
    const char *type = text_of(value_of(member(pixels, "Type")));
    if (type == nullptr) return std::nullopt;
    for (const auto &known : types)
        if (same_name_ignoring_case(type, known.type)) return known.bytes;
    return std::nullopt;
}

// A dimension rounded up to whole tiles.
count in_tiles(count extent, count tile) {
    if (!extent || !tile || *tile == 0) return std::nullopt;
    return times((*extent + *tile - 1) / *tile, tile);
}

// The cube's pixels: band sequential, or whole tiles of TileSamples x TileLines.
count isis_core_size(const KVAL_parameter *core) {
    const KVAL_parameter *dimensions = member(core, "Dimensions");
    count samples = size_member(dimensions, "Samples");
    count lines = size_member(dimensions, "Lines");
    const char *format = text_of(value_of(member(core, "Format")));
    if (format != nullptr && same_name_ignoring_case(format, "Tile")) {
        samples = in_tiles(samples, size_member(core, "TileSamples"));
        lines = in_tiles(lines, size_member(core, "TileLines"));
    }
    return times(times(times(samples, lines), size_member(dimensions, "Bands")),
                 isis_pixel_bytes(member(core, "Pixels")));
}

// An object with StartByte (from 1), its size from Bytes or, for the cube's Core, from
// its dimensions; ^NAME inside it names a detached file.
location isis_location(const KVAL_parameter *object) {
    location found{object->name, "", std::nullopt, std::nullopt};
    count start = integer_of(value_of(member(object, "StartByte")));
    if (start && *start >= 1) found.offset = *start - 1;
    found.size = member(object, "Bytes") != nullptr ? size_member(object, "Bytes") : isis_core_size(object);
    std::string pointer = "^" + found.name;
    const char *file = text_of(value_of(member(object, pointer.c_str())));
    if (file != nullptr) found.file = file;
    return found;
}

void add_isis_locations(const KVAL_parameter *aggregate, std::vector<location> &found, int depth) {
    if (depth > kval_internal::MAX_NESTING) return;
    for (KVAL_parameter **at = aggregate->value.parameters; at != nullptr && *at != nullptr; ++at) {
        if (!KVAL_IS_AGGREGATE((*at)->classification) || (*at)->name == nullptr) continue;
        if (member(*at, "StartByte") != nullptr) found.push_back(isis_location(*at));
        add_isis_locations(*at, found, depth + 1);
    }
}

// A VICAR image starts after the label (LBLSIZE) and NLB binary header records; it holds
// N2 x N3 records of RECSIZE bytes (NL x NB when those are absent), unless compressed.
location vicar_location(const KVAL_parameter *root) {
    location found{"IMAGE", "", std::nullopt, std::nullopt};
    count record = size_member(root, "RECSIZE");
    found.offset = plus(size_member(root, "LBLSIZE"), times(size_member_or_zero(root, "NLB"), record));
    const char *compression = text_of(value_of(member(root, "COMPRESS")));
    if (compression != nullptr && !same_name_ignoring_case(compression, "NONE")) return found;
    count records = member(root, "N2") != nullptr ? times(size_member(root, "N2"), size_member(root, "N3"))
                                                  : times(size_member(root, "NL"), size_member(root, "NB"));
    found.size = times(records, record);
    return found;
}

bool is_vicar(const KVAL_parameter *root) {
    KVAL_parameter **members = root->value.parameters;
    return members != nullptr && members[0] != nullptr && named(members[0], "LBLSIZE");
}

std::vector<location> locations_of(const KVAL_parameter *root) {
    std::vector<location> found;
    if (is_vicar(root)) {
        found.push_back(vicar_location(root));
        return found;
    }
    scope label{root, nullptr};
    add_pds3_locations(&label, found, 0);
    add_isis_locations(root, found, 0);
    return found;
}

std::string directory_of(const char *label_path) {
    const char *slash = std::strrchr(label_path, '/');
    return slash == nullptr ? std::string() : std::string(label_path, slash + 1);
}

// A file that can hold data: a folder of that name is none.
bool exists(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

// The entry of the directory whose name equals this one without regard to case.
std::optional<std::string> entry_ignoring_case(const std::string &directory, const std::string &name) {
    DIR *listing = opendir(directory.empty() ? "." : directory.c_str());
    if (listing == nullptr) return std::nullopt;
    std::optional<std::string> match;
    try {
        for (dirent *entry = readdir(listing); entry != nullptr && !match; entry = readdir(listing))
            if (same_name_ignoring_case(entry->d_name, name.c_str())) match = std::string(entry->d_name);
    } catch (...) {
        closedir(listing);
        throw;
    }
    closedir(listing);
    return match;
}

// A detached name, relative to the label's directory: the exact name when it exists,
// else an entry that differs only in case.
std::string resolved(const char *label_path, const std::string &name, bool &found) {
    std::string base = name[0] == '/' ? std::string() : directory_of(label_path);
    std::string path = base + name;
    found = exists(path);
    if (found) return path;
    std::size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::optional<std::string> entry = entry_ignoring_case(directory, path.substr(directory.size()));
    if (!entry) return path;
    found = exists(directory + *entry);
    return directory + *entry;
}

long long file_size(const std::string &path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    return static_cast<long long>(status.st_size);
}

char *copied(const std::string &text) {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The size is cut at the end of the file, where the file is known and shorter.
void fit_to_file(KVAL_data_location &out, long long bytes) {
    if (bytes < 0 || out.offset < 0 || out.size < 0) return;
    long long left = out.offset > bytes ? 0 : bytes - out.offset;
    if (out.size > left) {
        out.size = left;
        out.truncated = 1;
    }
}

// The C record of one location, its file resolved; false when memory ran out.
bool fill(KVAL_data_location &out, const location &in, const char *label_path) {
    out = KVAL_data_location{};
    std::string path = label_path == nullptr ? std::string() : label_path;
    bool found = label_path != nullptr && exists(path);
    if (!in.file.empty()) path = resolved(label_path == nullptr ? "" : label_path, in.file, found);
    out.found = found;
    out.offset = in.offset.value_or(-1);
    out.size = in.size.value_or(-1);
    if (found) fit_to_file(out, file_size(path));
    out.name = copied(in.name);
    out.file = path.empty() ? nullptr : copied(path);
    return out.name != nullptr && (path.empty() || out.file != nullptr);
}

void release(KVAL_data_location &one) {
    std::free(one.name);
    std::free(one.file);
}

KVAL_data_location *c_locations(const std::vector<location> &found, const char *label_path) {
    auto *list = static_cast<KVAL_data_location *>(std::calloc(found.size(), sizeof(KVAL_data_location)));
    if (list == nullptr) return nullptr;
    for (std::size_t at = 0; at < found.size(); ++at) {
        if (fill(list[at], found[at], label_path)) continue;
        KVAL_free_data_locations(list, at + 1);
        return nullptr;
    }
    return list;
}

bool usable_root(const KVAL_parameter *root) {
    return root != nullptr && KVAL_IS_AGGREGATE(root->classification);
}

}  // namespace

extern "C" KVAL_data_location *KVAL_list_data_locations(const KVAL_parameter *root, const char *label_path,
                                                        size_t *count) {
    KVAL_errno = KVAL_NO_ERROR;
    if (count != nullptr) *count = 0;
    if (!usable_root(root)) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        return nullptr;
    }
    try {
        std::vector<location> found = locations_of(root);
        if (found.empty()) {
            KVAL_errno = KVAL_EMPTY;
            return nullptr;
        }
        KVAL_data_location *list = c_locations(found, label_path);
        if (list == nullptr) {
            KVAL_errno = KVAL_OUT_OF_MEMORY;
        } else if (count != nullptr) {
            *count = found.size();
        }
        return list;
    } catch (const std::bad_alloc &) {
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        return nullptr;
    }
}

extern "C" KVAL_data_location *KVAL_data_location_of(const KVAL_parameter *root, const char *label_path,
                                                     const char *name) {
    if (name == nullptr) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        return nullptr;
    }
    size_t count = 0;
    KVAL_data_location *list = KVAL_list_data_locations(root, label_path, &count);
    if (list == nullptr) return nullptr;
    for (size_t at = 0; at < count; ++at) {
        if (!same_name_ignoring_case(list[at].name, name)) continue;
        KVAL_data_location *one = static_cast<KVAL_data_location *>(std::malloc(sizeof *one));
        if (one != nullptr) {
            *one = list[at];
            list[at] = KVAL_data_location{};
        }
        KVAL_free_data_locations(list, count);
        KVAL_errno = one == nullptr ? KVAL_OUT_OF_MEMORY : KVAL_NO_ERROR;
        return one;
    }
    KVAL_free_data_locations(list, count);
    KVAL_errno = KVAL_EMPTY;
    return nullptr;
}

extern "C" void KVAL_free_data_locations(KVAL_data_location *locations, size_t count) {
    if (locations == nullptr) return;
    for (size_t at = 0; at < count; ++at) release(locations[at]);
    std::free(locations);
}

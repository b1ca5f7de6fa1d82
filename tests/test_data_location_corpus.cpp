// Where the data of every corpus image lies, against the file's length and against GDAL,
// a second reader of the same formats: the byte offset of the first pixel of its raw
// bands (gdalinfo --debug on tells each band's offset and steps), and for ISIS cubes,
// whose tiles GDAL reads without telling where, the pixels of the first and the last tile.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kval.hpp"
#include "test_text.h"

namespace {

const std::set<std::string> image_kinds = {"pds3-attached", "pds3-label", "pds-sized-records",
                                           "vicar",         "vicar-eol",  "isis-cube"};

long long file_size(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

// What a command prints, standard error included; empty when it could not be run.
std::string output_of(const std::string &command) {
    std::string out;
    std::FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    pclose(pipe);
    return out;
}

bool gdal_present() { return std::system("command -v gdalinfo >/dev/null 2>&1 && command -v gdallocationinfo >/dev/null 2>&1") == 0; }

std::string quoted(const std::string &path) { return "'" + path + "'"; }

// One raw band as GDAL's debug output describes it.
struct raw_band {
    long long offset = 0, pixel_step = 0, line_step = 0, pixel_bytes = 0;
};

struct gdal_view {
    std::string driver;
    long long columns = 0, rows = 0;
    std::vector<raw_band> bands;  // empty when GDAL tells no raw layout (tiles, compression)
};

long long bytes_of_type(const std::string &type) {
    static const std::map<std::string, long long> sizes = {{"Byte", 1}, {"Int8", 1}, {"Int16", 2}, {"UInt16", 2},
                                                           {"Int32", 4}, {"UInt32", 4}, {"Float32", 4}, {"Float64", 8}};
    auto found = sizes.find(type);
    return found == sizes.end() ? 0 : found->second;
}

// "Off=640,PixOff=2,LineOff=20,Int16,1)" after each "RawRasterBand(".
std::vector<raw_band> raw_bands(const std::string &out) {
    std::vector<raw_band> bands;
    for (std::size_t at = out.find("Off="); at != std::string::npos; at = out.find("Off=", at + 1)) {
        if (at > 0 && std::isalpha(static_cast<unsigned char>(out[at - 1]))) continue;  // PixOff, LineOff
        raw_band band;
        char type[32] = {0};
        if (std::sscanf(out.c_str() + at, "Off=%lld,PixOff=%lld,LineOff=%lld,%31[A-Za-z0-9]", &band.offset,
                        &band.pixel_step, &band.line_step, type) != 4)
            continue;
        band.pixel_bytes = bytes_of_type(type);
        bands.push_back(band);
    }
    return bands;
}

std::optional<gdal_view> gdal_of(const std::string &path) {
    std::string out = output_of("gdalinfo --debug on -nomd -norat -noct " + quoted(path));
    std::size_t driver = out.find("\nDriver: ");
    std::size_t size = out.find("\nSize is ");
    if (driver == std::string::npos || size == std::string::npos) return std::nullopt;
    gdal_view view;
    view.driver = out.substr(driver + 9, out.find('/', driver) - driver - 9);
    std::sscanf(out.c_str() + size, "\nSize is %lld, %lld", &view.columns, &view.rows);
    view.bands = raw_bands(out);
    return view;
}

std::optional<long long> label_integer(const kval::parameter_ptr &tree, const std::string &path) {
    std::optional<std::int64_t> found = kval::as_integer(kval::find_first(tree, path));
    if (!found) return std::nullopt;
    return static_cast<long long>(*found);
}

// The object GDAL reads as its raster: a PDS3 or VICAR IMAGE, else a PDS3 qube.
const kval::data_location *raster_object(const std::vector<kval::data_location> &found) {
    for (const char *name : {"IMAGE", "QUBE", "SPECTRAL_QUBE"})
        for (const kval::data_location &one : found)
            if (one.name == name) return &one;
    return nullptr;
}

// The bytes before the first pixel of the object and after the last one that GDAL skips:
// a VICAR record's binary prefix (NBB), a PDS3 image line's prefix and suffix bytes.
struct margins {
    long long before = 0, after = 0;
};

margins margins_of(const kval::parameter_ptr &tree, const gdal_view &view, const std::string &object) {
    margins around;
    if (view.driver == "VICAR") {
        around.before = label_integer(tree, "/NBB").value_or(0);
    } else {
        around.before = label_integer(tree, object + "/LINE_PREFIX_BYTES").value_or(0);
        around.after = label_integer(tree, object + "/LINE_SUFFIX_BYTES").value_or(0);
    }
    return around;
}

// The end of the last pixel GDAL reads, over every band. GDAL 3.6 steps a PDS3 image line
// by its prefix and samples, leaving its suffix out: where the label gives a suffix, the
// step is taken as GDAL's plus that suffix, as the label's lines lie in the file.
long long gdal_end(const gdal_view &view, const margins &around) {
    long long end = 0;
    for (const raw_band &band : view.bands) {
        long long line_step = band.line_step;
        if (around.after > 0 && line_step == around.before + view.columns * band.pixel_step) line_step += around.after;
        end = std::max(end, band.offset + (view.rows - 1) * line_step + (view.columns - 1) * band.pixel_step +
                                band.pixel_bytes);
    }
    return end;
}

long long first_offset(const gdal_view &view) {
    long long first = view.bands[0].offset;
    for (const raw_band &band : view.bands) first = std::min(first, band.offset);
    return first;
}

// count pixels of an ISIS cube from this byte on, as its Pixels group types them (the
// corpus cubes are all of least significant byte first).
long long isis_pixel_bytes(const kval::parameter_ptr &tree) {
    std::optional<std::string_view> type = kval::as_string(kval::find_first(tree, "IsisCube/Core/Pixels/Type"));
    if (!type) return 0;
    return *type == "UnsignedByte" ? 1 : *type == "SignedWord" ? 2 : *type == "Real" ? 4 : 0;
}

std::vector<double> isis_pixels(const kval::parameter_ptr &tree, const kval::data_location &core, long long at,
                                long long count) {
    std::vector<double> pixels;
    long long size = isis_pixel_bytes(tree);
    std::ifstream file(core.file, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(at));
    for (long long n = 0; n < count; ++n) {
        unsigned char bytes[4] = {0};
        if (!file.read(reinterpret_cast<char *>(bytes), size)) break;
        std::uint32_t word = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
        float real;
        std::memcpy(&real, &word, sizeof real);
        pixels.push_back(size == 1 ? bytes[0] : size == 2 ? static_cast<std::int16_t>(word & 0xFFFF) : real);
    }
    return pixels;
}

// The pixels GDAL reads at these places (column, line from 0) of a band (from 1).
std::vector<double> gdal_pixels(const std::string &path, long long band, const std::vector<std::pair<long long, long long>> &places) {
    std::string coordinates;
    for (const auto &place : places) coordinates += std::to_string(place.first) + " " + std::to_string(place.second) + "\\n";
    std::string out = output_of("printf '" + coordinates + "' | gdallocationinfo -valonly -b " + std::to_string(band) + " " +
                                quoted(path));
    std::vector<double> pixels;
    std::istringstream lines(out);
    for (double pixel; lines >> pixel;) pixels.push_back(pixel);
    return pixels;
}

void expect_same_pixels(const std::vector<double> &ours, const std::vector<double> &theirs, const std::string &where) {
    ASSERT_EQ(ours.size(), theirs.size()) << where;
    for (std::size_t at = 0; at < ours.size(); ++at) EXPECT_NEAR(ours[at], theirs[at], std::fabs(theirs[at]) * 1e-6) << where;
}

struct tally {
    int images = 0, objects = 0, gdal_offsets = 0, gdal_ends = 0, gdal_pixels = 0, truncated = 0;
};

void check_within_file(const test_text::corpus_file &file, const std::vector<kval::data_location> &found, tally &counts) {
    for (const kval::data_location &one : found) {
        ++counts.objects;
        if (!one.found || !one.offset || !one.size) continue;
        long long bytes = file_size(one.file.string());
        long long start = static_cast<long long>(*one.offset);
        long long end = start + static_cast<long long>(*one.size);
        if (one.truncated) ++counts.truncated;
        if (start >= bytes) {
            // A cropped copy of a product can end before an object begins.
            EXPECT_EQ(*one.size, 0u) << file.path << ": " << one.name << " starts at or past the end";
            EXPECT_TRUE(one.truncated || start == bytes) << file.path << ": " << one.name << " starts past the end";
            continue;
        }
        EXPECT_LE(end, bytes) << file.path << ": " << one.name;
        if (one.truncated) {
            EXPECT_EQ(end, bytes) << file.path << ": " << one.name << " is cut at the end of the file";
        }
    }
}

void check_raw_layout(const test_text::corpus_file &file, const kval::result &label, const gdal_view &view,
                      const std::vector<kval::data_location> &found, tally &counts) {
    const kval::data_location *raster = raster_object(found);
    ASSERT_NE(raster, nullptr) << file.path << ": GDAL reads a raster where no data object was found";
    ASSERT_TRUE(raster->offset) << file.path;
    margins around = margins_of(label.tree, view, raster->name);
    EXPECT_EQ(static_cast<long long>(*raster->offset) + around.before, first_offset(view)) << file.path;
    ++counts.gdal_offsets;
    if (!raster->size) return;
    long long end = static_cast<long long>(*raster->offset + *raster->size);
    long long gdal = gdal_end(view, around) + around.after;
    if (raster->truncated) {
        EXPECT_GT(gdal, end) << file.path << ": GDAL too finds the file shorter than its data";
    } else {
        EXPECT_EQ(end, gdal) << file.path;
    }
    ++counts.gdal_ends;
}

// An ISIS cube of tiles: the first pixels of its first tile start at the Core's offset, and
// its last tile, of the last band, fills the Core's last bytes; GDAL must read the same
// pixels at the places of the image they stand for.
void check_isis_tiles(const test_text::corpus_file &file, const kval::result &label, const gdal_view &view,
                      const std::vector<kval::data_location> &found, tally &counts) {
    auto core = std::find_if(found.begin(), found.end(), [](const kval::data_location &one) { return one.name == "Core"; });
    ASSERT_NE(core, found.end()) << file.path;
    ASSERT_TRUE(core->offset && core->size) << file.path;
    long long tile_samples = label_integer(label.tree, "IsisCube/Core/TileSamples").value_or(0);
    long long tile_lines = label_integer(label.tree, "IsisCube/Core/TileLines").value_or(0);
    long long bands = label_integer(label.tree, "IsisCube/Core/Dimensions/Bands").value_or(0);
    ASSERT_TRUE(tile_samples > 0 && tile_lines > 0 && bands > 0) << file.path << ": the corpus cubes are of tiles";
    long long across = std::min(tile_samples, view.columns);
    std::vector<std::pair<long long, long long>> first, last;
    long long last_column = (view.columns - 1) / tile_samples * tile_samples;
    long long last_line = (view.rows - 1) / tile_lines * tile_lines;
    for (long long x = 0; x < std::min(across, 8LL); ++x) first.push_back({x, 0});
    for (long long x = last_column; x < std::min(view.columns, last_column + 8); ++x) last.push_back({x, last_line});
    long long pixel = isis_pixel_bytes(label.tree);
    ASSERT_GT(pixel, 0) << file.path;
    long long last_tile = static_cast<long long>(*core->offset + *core->size) - tile_samples * tile_lines * pixel;
    expect_same_pixels(isis_pixels(label.tree, *core, static_cast<long long>(*core->offset), static_cast<long long>(first.size())),
                       gdal_pixels(file.full_path(), 1, first), file.path + ": the first tile");
    expect_same_pixels(isis_pixels(label.tree, *core, last_tile, static_cast<long long>(last.size())),
                       gdal_pixels(file.full_path(), bands, last), file.path + ": the last tile of the last band");
    ++counts.gdal_pixels;
}

// Every image of the corpus with its label and the label's data objects.
void for_each_image(const std::function<void(const test_text::corpus_file &, const kval::result &,
                                             const std::vector<kval::data_location> &)> &check) {
    for (const test_text::corpus_file &file : test_text::corpus()) {
        if (image_kinds.count(file.kind) == 0) continue;
        kval::result label = kval::read(std::filesystem::path(file.full_path()));
        ASSERT_TRUE(label.tree) << file.path;
        std::vector<kval::data_location> found = kval::data_locations(label.tree.get(), file.full_path());
        if (file.kind != "pds3-label") {
            EXPECT_FALSE(found.empty()) << file.path << ": an image without data objects";
        }
        if (!found.empty()) check(file, label, found);
    }
}

TEST(corpus_images, data_lie_within_their_files) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "no corpus";
    tally counts;
    for_each_image([&](const test_text::corpus_file &file, const kval::result &, const std::vector<kval::data_location> &found) {
        ++counts.images;
        check_within_file(file, found, counts);
    });
    std::cout << counts.images << " images, " << counts.objects << " data objects, " << counts.truncated
              << " of them cut at the end of their file\n";
    EXPECT_GT(counts.images, 100);
    EXPECT_GT(counts.truncated, 0) << "the corpus holds cropped images";
}

TEST(corpus_images, data_lie_where_gdal_finds_them) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "no corpus";
    if (!gdal_present()) GTEST_SKIP() << "gdalinfo and gdallocationinfo are not installed (Debian: gdal-bin)";
    tally counts;
    for_each_image([&](const test_text::corpus_file &file, const kval::result &label,
                       const std::vector<kval::data_location> &found) {
        std::optional<gdal_view> view = gdal_of(file.full_path());
        if (!view) return;
        if (!view->bands.empty()) check_raw_layout(file, label, *view, found, counts);
        if (view->driver == "ISIS3") check_isis_tiles(file, label, *view, found, counts);
    });
    std::cout << "GDAL's raw offset compared for " << counts.gdal_offsets << " images, its end of data for "
              << counts.gdal_ends << ", the first and last tiles of " << counts.gdal_pixels << " ISIS cubes\n";
    EXPECT_GE(counts.gdal_offsets, 50);
    EXPECT_GE(counts.gdal_pixels, 30);
}

}  // namespace

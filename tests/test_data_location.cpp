// Where data objects lie, from labels written by hand: every form of a PDS3 pointer, the
// objects of an ISIS cube, VICAR image records, detached names in another letter case
// and data that a file holds only in part.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "alloc_fail.h"
#include "kval.hpp"

namespace {

const std::string fixtures = std::string(KVAL_FIXTURES_DIR) + "/data_location/";
// A label parsed from memory as if read from this file, which does not exist: detached
// names resolve beside it, and data in the label's own file are not cut to any length.
const std::string memory_label = fixtures + "memory.lbl";

struct expected_location {
    std::string name;
    std::string file;  // below the fixtures, empty for the label's own file
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> size;
};

struct label_case {
    const char *what;
    const char *text;
    std::vector<expected_location> locations;
};

constexpr auto unknown = std::nullopt;

const label_case label_cases[] = {
    {"record number counted from 1 with RECORD_BYTES",
     "RECORD_BYTES = 16\n^IMAGE = 3\nOBJECT = IMAGE\nLINES = 2\nLINE_SAMPLES = 4\nSAMPLE_BITS = 16\nEND_OBJECT = IMAGE\nEND\n",
     {{"IMAGE", "", 32, 16}}},
    {"record number in the units <RECORDS>", "RECORD_BYTES = 100\n^TABLE = 2 <RECORDS>\nEND\n", {{"TABLE", "", 100, unknown}}},
    {"byte counted from 1", "RECORD_BYTES = 16\n^IMAGE = 33 <BYTES>\nEND\n", {{"IMAGE", "", 32, unknown}}},
    {"detached file alone starts at its first byte", "^IMAGE = \"image_data.img\"\nEND\n",
     {{"IMAGE", "image_data.img", 0, unknown}}},
    {"detached file and record", "RECORD_BYTES = 16\n^IMAGE = (\"image_data.img\", 2)\nEND\n",
     {{"IMAGE", "image_data.img", 16, unknown}}},
    {"detached file and byte", "^IMAGE = (\"image_data.img\", 5 <BYTES>)\nEND\n", {{"IMAGE", "image_data.img", 4, unknown}}},
    {"detached name in another letter case", "^IMAGE = \"IMAGE_DATA.IMG\"\nEND\n", {{"IMAGE", "image_data.img", 0, unknown}}},
    {"records without RECORD_BYTES", "^IMAGE = 3\nEND\n", {{"IMAGE", "", unknown, unknown}}},
    {"records of varying length", "RECORD_TYPE = VARIABLE_LENGTH\nRECORD_BYTES = 16\n^IMAGE = 3\nEND\n",
     {{"IMAGE", "", unknown, unknown}}},
    {"record 0 is no place", "RECORD_BYTES = 16\n^IMAGE = 0\nEND\n", {{"IMAGE", "", unknown, unknown}}},
    {"image lines with prefix, bands and suffix",
     "RECORD_BYTES = 10\n^IMAGE = 2\nOBJECT = IMAGE\nLINES = 3\nLINE_SAMPLES = 5\nBANDS = 2\nSAMPLE_BITS = 8\n"
     "LINE_PREFIX_BYTES = 4\nLINE_SUFFIX_BYTES = 6\nEND_OBJECT = IMAGE\nEND\n",
     {{"IMAGE", "", 10, 60}}},
    {"compressed image has no size the label states",
     "^IMAGE = 1 <BYTES>\nOBJECT = IMAGE\nLINES = 3\nLINE_SAMPLES = 5\nSAMPLE_BITS = 8\nENCODING_TYPE = "
     "\"HUFFMAN_FIRST_DIFFERENCE\"\nEND_OBJECT = IMAGE\nEND\n",
     {{"IMAGE", "", 0, unknown}}},
    {"table rows with prefix",
     "^INDEX_TABLE = 1 <BYTES>\nOBJECT = INDEX_TABLE\nROWS = 7\nROW_BYTES = 12\nROW_PREFIX_BYTES = 2\nEND_OBJECT = "
     "INDEX_TABLE\nEND\n",
     {{"INDEX_TABLE", "", 0, 98}}},
    {"qube core", "^QUBE = 1 <BYTES>\nOBJECT = QUBE\nCORE_ITEMS = (4, 3, 2)\nCORE_ITEM_BYTES = 2\nEND_OBJECT = QUBE\nEND\n",
     {{"QUBE", "", 0, 48}}},
    {"qube with suffix planes has no core size alone",
     "^QUBE = 1 <BYTES>\nOBJECT = QUBE\nCORE_ITEMS = (4, 3, 2)\nCORE_ITEM_BYTES = 2\nSUFFIX_ITEMS = (0, 0, 1)\n"
     "END_OBJECT = QUBE\nEND\n",
     {{"QUBE", "", 0, unknown}}},
    {"object given in BYTES", "^HEADER = 1 <BYTES>\nOBJECT = HEADER\nBYTES = 2880\nEND_OBJECT = HEADER\nEND\n",
     {{"HEADER", "", 0, 2880}}},
    {"pointers to descriptions are no data",
     "^STRUCTURE = \"A.FMT\"\n^DESCRIPTION = \"A.TXT\"\n^DATA_SET_MAP_PROJECTION = \"DSMAP.CAT\"\n"
     "^TABLE_STRUCTURE = \"T.FMT\"\n^MEX_POINTING_DESC = \"P.TXT\"\n^IMAGE = 1 <BYTES>\nEND\n",
     {{"IMAGE", "", 0, unknown}}},
    {"several objects in label order",
     "RECORD_BYTES = 8\n^HEADER = 2\n^IMAGE = 4\nOBJECT = HEADER\nBYTES = 16\nEND_OBJECT = HEADER\nEND\n",
     {{"HEADER", "", 8, 16}, {"IMAGE", "", 24, unknown}}},
    {"pointer in a FILE object with its own records",
     "RECORD_BYTES = 100\nOBJECT = FILE\nRECORD_BYTES = 16\n^IMAGE = (\"image_data.img\", 2)\nOBJECT = IMAGE\nLINES = 1\n"
     "LINE_SAMPLES = 2\nSAMPLE_BITS = 32\nEND_OBJECT = IMAGE\nEND_OBJECT = FILE\nEND\n",
     {{"IMAGE", "image_data.img", 16, 8}}},
    {"ISIS cube of whole tiles, and objects with Bytes",
     "Object = IsisCube\n Object = Core\n  StartByte = 65537\n  Format = Tile\n  TileSamples = 128\n  TileLines = 64\n"
     "  Group = Dimensions\n   Samples = 130\n   Lines = 64\n   Bands = 2\n  End_Group\n  Group = Pixels\n"
     "   Type = SignedWord\n  End_Group\n End_Object\nEnd_Object\nObject = Table\n Name = Kernels\n StartByte = 200001\n"
     " Bytes = 320\nEnd_Object\nObject = History\n StartByte = 300001\n Bytes = 1000\nEnd_Object\nEnd\n",
     {{"Core", "", 65536, 256 * 64 * 2 * 2}, {"Table", "", 200000, 320}, {"History", "", 300000, 1000}}},
    {"ISIS band-sequential cube in a detached file",
     "Object = IsisCube\n Object = Core\n  ^Core = \"image_data.img\"\n  StartByte = 1\n  Format = BandSequential\n"
     "  Group = Dimensions\n   Samples = 3\n   Lines = 2\n   Bands = 1\n  End_Group\n  Group = Pixels\n   Type = Real\n"
     "  End_Group\n End_Object\nEnd_Object\nEnd\n",
     {{"Core", "image_data.img", 0, 24}}},
    {"VICAR image after the label and the binary header records",
     "LBLSIZE=100 FORMAT='HALF' TYPE='IMAGE' RECSIZE=20 ORG='BSQ' NL=3 NS=8 NB=2 N1=8 N2=3 N3=2 NBB=4 NLB=2",
     {{"IMAGE", "", 140, 120}}},
    {"VICAR image without N2 and N3", "LBLSIZE=50 RECSIZE=10 NL=4 NB=1", {{"IMAGE", "", 50, 40}}},
    {"compressed VICAR image", "LBLSIZE=50 RECSIZE=10 NL=4 NB=1 N2=4 N3=1 COMPRESS='BASIC2'", {{"IMAGE", "", 50, unknown}}},
};

void PrintTo(const label_case &one, std::ostream *out) { *out << one.what; }

class labels : public ::testing::TestWithParam<label_case> {};

TEST_P(labels, give_the_file_offset_and_size_of_each_object) {
    const label_case &one = GetParam();
    kval::result label = kval::parse(one.text);
    ASSERT_TRUE(label.tree) << one.what;
    std::vector<kval::data_location> found = kval::data_locations(label.tree.get(), memory_label);
    ASSERT_EQ(found.size(), one.locations.size()) << one.what;
    for (std::size_t at = 0; at < found.size(); ++at) {
        const expected_location &wanted = one.locations[at];
        EXPECT_EQ(found[at].name, wanted.name) << one.what;
        EXPECT_EQ(found[at].file.string(), wanted.file.empty() ? memory_label : fixtures + wanted.file) << one.what;
        EXPECT_EQ(found[at].found, !wanted.file.empty()) << one.what;
        EXPECT_EQ(found[at].offset, wanted.offset) << one.what;
        EXPECT_EQ(found[at].size, wanted.size) << one.what;
        EXPECT_FALSE(found[at].truncated) << one.what;
    }
}

INSTANTIATE_TEST_SUITE_P(by_hand, labels, ::testing::ValuesIn(label_cases));

kval::result read_fixture(const char *name) {
    kval::result label = kval::read(std::filesystem::path(fixtures + name));
    EXPECT_TRUE(label.clean()) << name;
    return label;
}

TEST(data_files, detached_name_in_another_case_resolves_to_the_entry_beside_the_label) {
    kval::result label = read_fixture("detached.lbl");
    std::optional<kval::data_location> image = kval::data_location_of(label.tree.get(), fixtures + "detached.lbl", "image");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->name, "IMAGE");
    EXPECT_EQ(image->file.string(), fixtures + "image_data.img");
    EXPECT_TRUE(image->found);
    EXPECT_EQ(image->offset, 16u);
    EXPECT_EQ(image->size, 16u);
    EXPECT_FALSE(image->truncated);
}

TEST(data_files, data_past_the_end_of_the_file_are_cut_there_and_marked) {
    kval::result label = read_fixture("short_data.lbl");
    std::optional<kval::data_location> image = kval::data_location_of(label.tree.get(), fixtures + "short_data.lbl", "IMAGE");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->offset, 16u);
    EXPECT_EQ(image->size, 48u - 16u) << "the label gives 40 bytes from 16 in a file of 48";
    EXPECT_TRUE(image->truncated);
}

TEST(data_files, a_missing_detached_file_or_a_folder_is_named_and_not_found) {
    kval::result label = kval::parse("^IMAGE = \"NO_SUCH_FILE.IMG\"\n^TABLE = \"../DATA_LOCATION\"\nEND\n");
    std::vector<kval::data_location> found = kval::data_locations(label.tree.get(), memory_label);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].file.string(), fixtures + "NO_SUCH_FILE.IMG");
    EXPECT_FALSE(found[0].found);
    EXPECT_EQ(found[1].file.string(), fixtures + "../data_location") << "the folder, in its own letter case";
    EXPECT_FALSE(found[1].found);
}

TEST(c_interface, answers_absent_names_empty_labels_and_bad_arguments_with_codes) {
    kval::result label = kval::parse("RECORD_BYTES = 4\n^IMAGE = 2\nEND\n");
    KVAL_data_location *one = KVAL_data_location_of(label.tree.get(), nullptr, "TABLE");
    EXPECT_EQ(one, nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_EMPTY);
    one = KVAL_data_location_of(label.tree.get(), nullptr, "image");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
    EXPECT_STREQ(one->name, "IMAGE");
    EXPECT_EQ(one->file, nullptr) << "no path given for the label's own file";
    EXPECT_EQ(one->offset, 4);
    EXPECT_EQ(one->size, -1);
    KVAL_free_data_locations(one, 1);

    kval::result bare = kval::parse("LINES = 2\nEND\n");
    std::size_t count = 7;
    EXPECT_EQ(KVAL_list_data_locations(bare.tree.get(), nullptr, &count), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_EMPTY);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(KVAL_list_data_locations(nullptr, nullptr, &count), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_BAD_ARGUMENT);
    EXPECT_EQ(KVAL_data_location_of(label.tree.get(), nullptr, nullptr), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_BAD_ARGUMENT);
}

TEST(c_interface, exhausted_memory_fails_cleanly_at_every_allocation) {
    kval::result label = read_fixture("detached.lbl");
    const std::string path = fixtures + "detached.lbl";
    long refused = alloc_fail::walk([&](long) {
        std::size_t count = 0;
        KVAL_data_location *list = KVAL_list_data_locations(label.tree.get(), path.c_str(), &count);
        if (list == nullptr) {
            EXPECT_EQ(KVAL_errno, KVAL_OUT_OF_MEMORY);
        } else {
            EXPECT_EQ(count, 1u);
            EXPECT_STREQ(list[0].name, "IMAGE");
        }
        KVAL_free_data_locations(list, count);
    });
    EXPECT_GT(refused, 2);
}

struct run_result {
    int status = -1;
    std::string out, err;
};

// kval run with these arguments, its standard error kept apart.
run_result run_kval(const std::string &arguments) {
    // One file a test: CTest runs the tests of this program at once.
    const std::string errors = ::testing::TempDir() + "kval_pointers." +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".err";
    std::string command = "cd " + fixtures + " && " + KVAL_CLI_PATH + " " + arguments + " 2>" + errors;
    run_result got;
    std::FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return got;
    char buffer[4096];
    for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) got.out.append(buffer, read);
    int status = pclose(pipe);
    got.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream text(errors);
    got.err.assign(std::istreambuf_iterator<char>(text), std::istreambuf_iterator<char>());
    return got;
}

TEST(kval_pointers, prints_name_file_offset_and_size_tab_separated) {
    run_result one = run_kval("pointers " + fixtures + "detached.lbl");
    EXPECT_EQ(one.out, "IMAGE\t" + fixtures + "image_data.img\t16\t16\n");
    EXPECT_EQ(one.err, "");
    EXPECT_EQ(one.status, 0);
}

TEST(kval_pointers, names_each_label_of_several_and_fails_on_data_past_the_end) {
    run_result both = run_kval("pointers " + fixtures + "detached.lbl " + fixtures + "short_data.lbl");
    EXPECT_EQ(both.out, fixtures + "detached.lbl\tIMAGE\t" + fixtures + "image_data.img\t16\t16\n" + fixtures +
                            "short_data.lbl\tIMAGE\t" + fixtures + "image_data.img\t16\t32\n");
    EXPECT_EQ(both.err, "kval: " + fixtures + "short_data.lbl: IMAGE: the file ends before the data does\n");
    EXPECT_EQ(both.status, 2);
    run_result unknown = run_kval("pointers - < " + fixtures + "standard_input.lbl");
    EXPECT_EQ(unknown.out, "IMAGE\t-\t-\t-\nTABLE\tNO_SUCH.TAB\t0\t-\n");
    EXPECT_EQ(unknown.err, "kval: -: TABLE: no file NO_SUCH.TAB\n");
    EXPECT_EQ(unknown.status, 2);
}

}  // namespace

// Documents: edits that rewrite only the statements concerned, refusals that change
// nothing, and saves in place that keep every byte outside the label area.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "KVAL_get_PDS_EOL.h"
#include "kval_document.hpp"
#include "test_text.h"

namespace {

std::string fixture(const std::string &name) {
    return test_text::read_file(std::string(KVAL_FIXTURES_DIR) + "/documents/" + name);
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

enum class op { set, add, add_group, remove, rename };

kval::edit_result apply(kval::document &label, op what, const std::string &path, const std::string &argument,
                        kval::matches which = kval::matches::one) {
    switch (what) {
    case op::set: return label.set(path, argument, which);
    case op::add: return label.add(path, argument);
    case op::add_group: return label.add_aggregate(path, KVAL_GROUP);
    case op::remove: return label.remove(path, which);
    case op::rename: return label.rename(path, argument, which);
    }
    return {"no such edit"};
}

// The value the path names in a fresh read of the text, as the writer writes it; "absent"
// when the path names nothing, "aggregate" for a group or object.
std::string value_read_back(const std::string &text, const std::string &path) {
    kval::result read = kval::parse(text);
    EXPECT_TRUE(read.clean() || read.repaired()) << kval::outcome_name(read.outcome);
    const KVAL_parameter *found = kval::find_first(read.tree, path);
    if (found == nullptr) return "absent";
    if (kval::is_aggregate(found)) return "aggregate";
    return kval::to_string(kval::value_of(found));
}

std::string written_value(const std::string &text) {
    kval::value_ptr value(KVAL_scan_value(text.c_str(), nullptr));
    return kval::to_string(value.get());
}

struct edit_row {
    const char *fixture;
    op what;
    const char *path, *argument;
    // The whole text after the edit: the text before it with this piece (found once)
    // replaced by that one.
    const char *old_piece, *new_piece;
    // A path to look up in the new text, and what it must hold: a value's text, "absent"
    // or "aggregate".
    const char *check_path, *check;
};

const edit_row edit_rows[] = {
    // ISIS: aligned "=", End_Group, # comments, blank lines.
    {"isis.lbl", op::set, "Lines", "51200", "      Lines   = 512\n", "      Lines   = 51200\n", "Lines", "51200"},
    {"isis.lbl", op::set, "SpacecraftName", "\"MRO\"", "    SpacecraftName   = \"MARS RECONNAISSANCE ORBITER\"\n",
     "    SpacecraftName   = \"MRO\"\n", "SpacecraftName", "\"MRO\""},
    {"isis.lbl", op::set, "/IsisCube/Instrument/ExposureDuration", "12.5 <s>",
     "    ExposureDuration = 6.25 <ms> # from the header\n", "    ExposureDuration = 12.5 <s> # from the header\n",
     "ExposureDuration", "12.5 <s>"},
    {"isis.lbl", op::rename, "TileLines", "TileHeight", "    TileLines   = 128\n", "    TileHeight  = 128\n",
     "Core/TileHeight", "128"},
    {"isis.lbl", op::add, "Dimensions/Note", "\"checked\"", "      Bands   = 1\n",
     "      Bands   = 1\n      Note    = \"checked\"\n", "Dimensions/Note", "\"checked\""},
    {"isis.lbl", op::remove, "Format", "", "    Format      = Tile\n", "", "Format", "absent"},
    {"isis.lbl", op::remove, "ExposureDuration", "", "    ExposureDuration = 6.25 <ms> # from the header\n", "",
     "ExposureDuration", "absent"},
    {"isis.lbl", op::remove, "/IsisCube/Core/Pixels", "",
     "    Group = Pixels\n      Type       = Real\n      ByteOrder  = Lsb\n      Base       = 0.0\n"
     "      Multiplier = 1.0\n    End_Group\n",
     "", "Pixels", "absent"},
    {"isis.lbl", op::add_group, "IsisCube/Kernels", "", "    StartTime        = 2006-11-17T03:35:34.230\n  End_Group\n",
     "    StartTime        = 2006-11-17T03:35:34.230\n  End_Group\n  Group = Kernels\n  End_Group\n", "Kernels",
     "aggregate"},
    // ISIS values continued by "-" on the next line.
    {"continued.lbl", op::set, "Description", "\"Plains at dawn\"",
     "  Description = \"An observation of the plains south of the crater rim, -\n"
     "                 taken in the early morning\"\n",
     "  Description = \"Plains at dawn\"\n", "Description", "\"Plains at dawn\""},
    {"continued.lbl", op::set, "Keywords", "(ALPHA, BETA, GAMMA, DELTA, EPSILON)",
     "  Keywords    = (ALPHA, BETA, GAMMA,\n                 DELTA)\n",
     "  Keywords    = (ALPHA, BETA, GAMMA, DELTA, EPSILON)\n", "Keywords", "(ALPHA, BETA, GAMMA, DELTA, EPSILON)"},
    {"continued.lbl", op::set, "ProducerId", "\"University of Arizona\"", "  ProducerId  = UA\n",
     "  ProducerId  = \"University of Arizona\"\n", "ProducerId", "\"University of Arizona\""},
    {"continued.lbl", op::rename, "Keywords", "Words", "  Keywords    = (", "  Words       = (", "Words",
     "(ALPHA, BETA, GAMMA, DELTA)"},
    {"continued.lbl", op::remove, "Keywords", "", "  Keywords    = (ALPHA, BETA, GAMMA,\n                 DELTA)\n",
     "", "Keywords", "absent"},
    {"continued.lbl", op::add, "Archive/OrbitNumber", "1446", "  ProducerId  = UA\n",
     "  ProducerId  = UA\n  OrbitNumber = 1446\n", "OrbitNumber", "1446"},
    // PDS3: CRLF line ends, /* */ comments, END_OBJECT = NAME.
    {"pds3_crlf.lbl", op::set, "TARGET_NAME", "\"MARS AND PHOBOS\"", "TARGET_NAME          = MARS\r\n",
     "TARGET_NAME          = \"MARS AND PHOBOS\"\r\n", "TARGET_NAME", "\"MARS AND PHOBOS\""},
    {"pds3_crlf.lbl", op::set, "IMAGE/SAMPLE_TYPE", "LSB", "  SAMPLE_TYPE        = MSB_INTEGER\r\n",
     "  SAMPLE_TYPE        = LSB\r\n", "IMAGE/SAMPLE_TYPE", "LSB"},
    {"pds3_crlf.lbl", op::set, "EXPOSURE_DURATION", "25.000 <S>", "12.500 <MS>   /* as commanded */\r\n",
     "25.000 <S>   /* as commanded */\r\n", "EXPOSURE_DURATION", "25.0 <S>"},
    {"pds3_crlf.lbl", op::rename, "LINE_SAMPLES", "SAMPLES", "  LINE_SAMPLES       = 1024\r\n",
     "  SAMPLES            = 1024\r\n", "IMAGE/SAMPLES", "1024"},
    {"pds3_crlf.lbl", op::add, "IMAGE/OFFSET", "0.0", "  SCALING_FACTOR     = 1.00000\r\n",
     "  SCALING_FACTOR     = 1.00000\r\n  OFFSET             = 0.0\r\n", "IMAGE/OFFSET", "0.0"},
    {"pds3_crlf.lbl", op::remove, "EXPOSURE_DURATION", "",
     "EXPOSURE_DURATION    = 12.500 <MS>   /* as commanded */\r\n", "", "EXPOSURE_DURATION", "absent"},
    {"pds3_crlf.lbl", op::remove, "HISTOGRAM", "",
     "OBJECT               = HISTOGRAM\r\n  ITEMS              = 256\r\n  DATA_TYPE          = MSB_INTEGER\r\n"
     "END_OBJECT           = HISTOGRAM\r\n",
     "", "HISTOGRAM", "absent"},
    {"pds3_crlf.lbl", op::rename, "IMAGE", "PICTURE",
     "= IMAGE\r\n  LINES              = 1024\r\n  LINE_SAMPLES       = 1024\r\n  SAMPLE_TYPE        = MSB_INTEGER\r\n"
     "  SAMPLE_BITS        = 16\r\n  SCALING_FACTOR     = 1.00000\r\nEND_OBJECT           = IMAGE\r\n",
     "= PICTURE\r\n  LINES              = 1024\r\n  LINE_SAMPLES       = 1024\r\n  SAMPLE_TYPE        = MSB_INTEGER\r\n"
     "  SAMPLE_BITS        = 16\r\n  SCALING_FACTOR     = 1.00000\r\nEND_OBJECT           = PICTURE\r\n",
     "PICTURE/LINES", "1024"},
    {"pds3_crlf.lbl", op::add_group, "/PROCESSING", "", "END_OBJECT           = HISTOGRAM\r\n",
     "END_OBJECT           = HISTOGRAM\r\nGROUP                = PROCESSING\r\nEND_GROUP            = PROCESSING\r\n",
     "PROCESSING", "aggregate"},
    // VICAR: one line, statements parted by two blanks.
    {"vicar.lbl", op::set, "USER", "'someone else'", "  USER='me'  ", "  USER='someone else'  ", "USER",
     "'someone else'"},
    {"vicar.lbl", op::set, "HOST", "'SUN'", "  HOST='X86-64-LINX'  ", "  HOST='SUN'  ", "HOST", "'SUN'"},
    {"vicar.lbl", op::set, "IVAL", "2.5 <DN>", "  IVAL=1.0  ", "  IVAL=2.5 <DN>  ", "IVAL", "2.5 <DN>"},
    {"vicar.lbl", op::rename, "SINC", "SAMPLE_INC", "  SINC=1.0  ", "  SAMPLE_INC=1.0  ", "SAMPLE_INC", "1.0"},
    {"vicar.lbl", op::add, "NOTE", "'edited'", "  SINC=1.0  ", "  SINC=1.0  NOTE='edited'  ", "NOTE", "'edited'"},
    {"vicar.lbl", op::remove, "NBB", "", "  NBB=0  ", "  ", "NBB", "absent"},
};

TEST(DocumentEdits, ChangeExactlyTheEditedStatements) {
    for (const edit_row &row : edit_rows) {
        SCOPED_TRACE(std::string(row.fixture) + ": " + row.path + " " + row.argument);
        std::string before = fixture(row.fixture);
        std::size_t at = before.find(row.old_piece);
        ASSERT_TRUE(kval::parse(before).clean());
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(before.find(row.old_piece, at + 1), std::string::npos) << "the piece must be found once";
        kval::document label = kval::document::parse(before);
        ASSERT_TRUE(label.editable()) << label.error();
        kval::edit_result done = apply(label, row.what, row.path, row.argument);
        ASSERT_TRUE(done) << done.error;
        std::string expected = before;
        expected.replace(at, std::string(row.old_piece).size(), row.new_piece);
        EXPECT_EQ(label.text(), expected);
        std::string check = row.check;
        if (check != "absent" && check != "aggregate") check = written_value(check);
        EXPECT_EQ(value_read_back(label.text(), row.check_path), check);
        EXPECT_EQ(label.saved_text(), before);
    }
}

TEST(DocumentEdits, FollowOneAnotherOnTheEditedText) {
    kval::document label = kval::document::parse(fixture("isis.lbl"));
    ASSERT_TRUE(label.set("Lines", "2048"));
    ASSERT_TRUE(label.add("Dimensions/Note", "\"one\""));
    ASSERT_TRUE(label.set("Note", "\"two\""));
    ASSERT_TRUE(label.remove("Bands"));
    EXPECT_EQ(value_read_back(label.text(), "Lines"), "2048");
    EXPECT_EQ(value_read_back(label.text(), "Dimensions/Note"), "\"two\"");
    EXPECT_EQ(value_read_back(label.text(), "Bands"), "absent");
    EXPECT_NE(label.text().find("      Lines   = 2048\n      Note    = \"two\"\n    End_Group\n"), std::string::npos);
}

TEST(DocumentEdits, AllMatchesOnRequest) {
    kval::document twice = kval::document::parse("A = 1\nGROUP = G\n  A = 2\nEND_GROUP = G\nEND\n");
    kval::edit_result one = twice.set("A", "3");
    ASSERT_FALSE(one);
    EXPECT_NE(one.error.find("names 2 parameters (/A, /G/A)"), std::string::npos) << one.error;
    kval::edit_result all = twice.set("A", "3", kval::matches::all);
    ASSERT_TRUE(all) << all.error;
    EXPECT_EQ(twice.text(), "A = 3\nGROUP = G\n  A = 3\nEND_GROUP = G\nEND\n");
    ASSERT_TRUE(twice.remove("A", kval::matches::all));
    EXPECT_EQ(twice.text(), "GROUP = G\nEND_GROUP = G\nEND\n");
}

struct refusal_row {
    op what;
    const char *path, *argument, *because;
};

const refusal_row refusal_rows[] = {
    {op::set, "NOWHERE", "1", "names no parameter"},
    {op::set, "IMAGE/NOWHERE", "1", "names no parameter"},
    {op::set, "LINES", "1", "names 2 parameters"},
    {op::set, "TARGET_NAME", "1 2", "more than one PVL value"},
    {op::set, "TARGET_NAME", "(1, 2", "is not a PVL value"},
    {op::set, "TARGET_NAME", "MARS\r\nX = 1", "more than one PVL value"},
    {op::set, "TARGET_NAME", "\"two\nlines\"", "give the value on one line"},
    {op::set, "TARGET_NAME", "", "no value"},
    {op::set, "TARGET_NAME", " \t", "no value"},
    {op::set, "IMAGE", "1", "holds no value"},
    {op::rename, "TARGET_NAME", "TWO WORDS", "not a name"},
    {op::rename, "TARGET_NAME", "END_OBJECT", "not a name"},
    {op::add, "TARGET_NAME", "1", "is there already"},
    {op::add, "TARGET_NAME/X", "1", "no group or object"},
    {op::add, "NOWHERE/X", "1", "names no parameter"},
    {op::add, "IMAGE/X", "'unclosed", "PVL value"},
    {op::remove, "NOWHERE", "", "names no parameter"},
};

TEST(DocumentEdits, RefusalsLeaveTheTextAsItWas) {
    const std::string text =
        "TARGET_NAME = MARS\nOBJECT = IMAGE\n  LINES = 2\nEND_OBJECT = IMAGE\n"
        "GROUP = G\n  LINES = 3\nEND_GROUP = G\nEND\n";
    for (const refusal_row &row : refusal_rows) {
        SCOPED_TRACE(std::string(row.path) + " " + row.argument);
        kval::document label = kval::document::parse(text);
        kval::edit_result done = apply(label, row.what, row.path, row.argument);
        ASSERT_FALSE(done);
        EXPECT_NE(done.error.find(row.because), std::string::npos) << done.error;
        EXPECT_EQ(label.text(), text);
    }
}

TEST(DocumentEdits, AnEmptiedLabelTakesNewStatements) {
    kval::document label = kval::document::parse("Group = Only\n  A = 1\nEnd_Group\n");
    ASSERT_TRUE(label.remove("Only"));
    EXPECT_EQ(label.text(), "");
    ASSERT_TRUE(label.add("A", "2"));
    EXPECT_EQ(label.text(), "A = 2\n");
    kval::document comments = kval::document::parse("/* nothing yet */\r\nEND\r\n");
    ASSERT_TRUE(comments.editable()) << comments.error();
    ASSERT_TRUE(comments.add_aggregate("IMAGE", KVAL_OBJECT));
    EXPECT_EQ(comments.text(), "/* nothing yet */\r\nOBJECT = IMAGE\r\nEND_OBJECT\r\nEND\r\n");
}

TEST(DocumentEdits, ALabelThatStopsAtAFaultIsNotEdited) {
    kval::document label = kval::document::parse("A = 1\nB = (1, 2\nEND\n", kval::options{true, false, 0});
    EXPECT_FALSE(label.editable());
    kval::edit_result done = label.set("A", "2");
    ASSERT_FALSE(done);
    EXPECT_NE(done.error.find("cannot be edited"), std::string::npos) << done.error;
    EXPECT_EQ(label.text(), "A = 1\nB = (1, 2\nEND\n");
    EXPECT_FALSE(label.save());
}

// The corpus files of a kind, as paths.
std::vector<test_text::corpus_file> corpus_of(const std::string &kind) {
    std::vector<test_text::corpus_file> chosen;
    for (const test_text::corpus_file &file : test_text::corpus())
        if (file.kind == kind) chosen.push_back(file);
    return chosen;
}

std::string copy_of(const test_text::corpus_file &file, const std::string &name) {
    return test_text::temporary_file(name, test_text::read_file(file.full_path()));
}

TEST(DocumentFiles, EveryCorpusLabelSavedWithoutAnEditIsTheSameFile) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "no corpus";
    std::size_t saved = 0, refused = 0, editable = 0;
    for (const test_text::corpus_file &file : test_text::corpus()) {
        if (file.role != "label" || file.framed()) continue;
        SCOPED_TRACE(file.path);
        std::string original = test_text::read_file(file.full_path());
        std::string path = test_text::temporary_file("round_trip", original);
        kval::document label = kval::document::open(path);
        ASSERT_TRUE(label) << label.error();
        editable += label.editable();
        kval::edit_result done = label.save();
        if (done) {
            ++saved;
        } else {
            ++refused;
            EXPECT_EQ(label.area(), kval::label_area::unknown) << done.error;
        }
        EXPECT_TRUE(test_text::read_file(path) == original) << "the file changed";
    }
    std::printf("%zu labels saved as they were, %zu whose label area is not known left alone; %zu editable\n", saved,
                refused, editable);
    EXPECT_GT(saved, 400u);
    EXPECT_LT(refused, 10u);
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find('\n', start);
        stop = stop == std::string::npos ? text.size() : stop + 1;
        lines.push_back(text.substr(start, stop - start));
        start = stop;
    }
    return lines;
}

// The lines of after that are not among the first and last lines both texts share.
std::vector<std::string> new_lines(const std::string &before, const std::string &after) {
    std::vector<std::string> old_lines = lines_of(before), changed = lines_of(after);
    std::size_t head = 0;
    while (head < old_lines.size() && head < changed.size() && old_lines[head] == changed[head]) ++head;
    std::size_t old_end = old_lines.size(), new_end = changed.size();
    while (old_end > head && new_end > head && old_lines[old_end - 1] == changed[new_end - 1]) --old_end, --new_end;
    return std::vector<std::string>(changed.begin() + static_cast<std::ptrdiff_t>(head),
                                    changed.begin() + static_cast<std::ptrdiff_t>(new_end));
}

// Up to most paths that each name one assignment of the tree.
std::vector<std::string> assignment_paths(const kval::document &label, std::size_t most) {
    std::vector<std::string> paths;
    KVAL_parameter *root = const_cast<KVAL_parameter *>(label.tree());
    KVAL_parameter *at = nullptr;
    while (paths.size() < most && (at = KVAL_find_parameter(root, at, KVAL_FIND_ANY, nullptr, nullptr)) != nullptr) {
        std::optional<std::string> path = kval::path_of(root, at);
        if (at->classification == KVAL_ASSIGNMENT && path && label.find(*path).size() == 1) paths.push_back(*path);
    }
    return paths;
}

TEST(DocumentEdits, EveryCorpusAssignmentTakesANewValueOnOneLine) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "no corpus";
    const std::string value = "\"kval was here\"";
    std::size_t edits = 0;
    for (const test_text::corpus_file &file : test_text::corpus()) {
        if (file.role != "label" || file.framed()) continue;
        SCOPED_TRACE(file.path);
        kval::document opened = kval::document::open(file.full_path());
        ASSERT_TRUE(opened.editable()) << opened.error();
        for (const std::string &path : assignment_paths(opened, 20)) {
            SCOPED_TRACE(path);
            kval::document label = kval::document::parse(opened.text());
            kval::edit_result done = label.set(path, value);
            ASSERT_TRUE(done) << done.error;
            std::vector<std::string> changed = new_lines(opened.text(), label.text());
            ASSERT_EQ(changed.size(), 1u);
            EXPECT_NE(changed.front().find(value), std::string::npos);
            EXPECT_EQ(value_read_back(label.text(), path), written_value(value));
            ++edits;
        }
    }
    EXPECT_GT(edits, 5000u);
}

// What an edit in place must keep: the size, and every byte behind the label area.
void expect_only_the_area_changed(const std::string &before, const std::string &after, std::size_t area) {
    ASSERT_EQ(after.size(), before.size());
    ASSERT_LE(area, before.size());
    EXPECT_TRUE(after.compare(area, std::string::npos, before, area, std::string::npos) == 0)
        << "bytes behind the label area changed";
}

struct in_place_row {
    const char *kind;
    kval::label_area area;
    const char *path, *value;
};

const in_place_row in_place_rows[] = {
    {"isis-cube", kval::label_area::isis_cube, "IsisCube/KvalNote", "\"edited in place by kval\""},
    {"pds3-attached", kval::label_area::pds3, "KVAL_NOTE", "\"edited in place by kval\""},
    {"vicar", kval::label_area::vicar, "KVAL_NOTE", "'edited in place by kval'"},
};

// The raster size gdalinfo reports ("Size is 1024, 512"), "" without gdalinfo, or why
// there is none.
std::string raster_size(const std::string &path) {
    if (std::system("command -v gdalinfo >/dev/null 2>&1") != 0) return "";
    std::string listing = test_text::temporary_file("gdalinfo.out", "");
    std::string command = "gdalinfo '" + path + "' > '" + listing + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return "unreadable";
    std::string out = test_text::read_file(listing);
    std::size_t at = out.find("Size is ");
    return at == std::string::npos ? "no size" : out.substr(at, out.find('\n', at) - at);
}

// The first corpus file of the kind whose label area is known, copied.
std::string first_with_area(const in_place_row &row, std::string &original) {
    for (const test_text::corpus_file &file : corpus_of(row.kind)) {
        std::string path = copy_of(file, "in_place");
        if (kval::document::open(path).area() != row.area) continue;
        original = test_text::read_file(path);
        return path;
    }
    return "";
}

TEST(DocumentFiles, EditsInPlaceKeepEveryByteOutsideTheLabelArea) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "no corpus";
    for (const in_place_row &row : in_place_rows) {
        SCOPED_TRACE(row.kind);
        std::string original;
        std::string path = first_with_area(row, original);
        ASSERT_FALSE(path.empty()) << "no corpus file of this kind with a known label area";
        kval::document label = kval::document::open(path);
        ASSERT_TRUE(label.editable()) << label.error();
        std::size_t text_before = label.text().size();
        kval::edit_result done = label.add(row.path, row.value);
        ASSERT_TRUE(done) << done.error;
        EXPECT_GT(label.text().size(), text_before);
        done = label.save();
        ASSERT_TRUE(done) << done.error;
        std::string after = test_text::read_file(path);
        expect_only_the_area_changed(original, after, label.area_size());
        EXPECT_EQ(after.substr(0, label.text().size()), label.text());
        kval::result read = kval::read(std::filesystem::path(path));
        ASSERT_TRUE(read.tree);
        EXPECT_EQ(kval::to_string(kval::value_of(kval::find_first(read.tree, row.path))), written_value(row.value));
        // Saved again, the label reads the same; a second edit works on the saved file.
        ASSERT_TRUE(label.remove(row.path));
        ASSERT_TRUE(label.save());
        EXPECT_TRUE(test_text::read_file(path) == original) << "removing the addition gives the file back";
    }
}

TEST(DocumentFiles, GdalReadsTheSameRasterAfterAnEditInPlace) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "no corpus";
    if (raster_size("/dev/null").empty()) GTEST_SKIP() << "gdalinfo is not installed";
    std::vector<std::string> checked;
    for (const in_place_row &row : in_place_rows) {
        SCOPED_TRACE(row.kind);
        // The first file of the kind, with a known label area, that gdal reads.
        for (const test_text::corpus_file &file : corpus_of(row.kind)) {
            std::string path = copy_of(file, "gdal");
            std::string before = raster_size(path);
            if (before.compare(0, 8, "Size is ") != 0) continue;
            kval::document label = kval::document::open(path);
            if (label.area() != row.area) continue;
            kval::edit_result done = label.add(row.path, row.value);
            if (!done) continue;  // no room in this file's area: the next one
            ASSERT_TRUE(label.save());
            EXPECT_EQ(raster_size(path), before) << file.path;
            checked.push_back(row.kind);
            break;
        }
    }
    EXPECT_EQ(checked.size(), std::size(in_place_rows)) << "gdal read no edited file of some kind";
}

TEST(DocumentFiles, ALabelTooLongForItsAreaIsRefusedWithTheMissingBytes) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "no corpus";
    for (const in_place_row &row : in_place_rows) {
        SCOPED_TRACE(row.kind);
        std::string original;
        std::string path = first_with_area(row, original);
        ASSERT_FALSE(path.empty());
        kval::document label = kval::document::open(path);
        std::size_t room = label.area_size() - label.text().size();
        std::string value = "\"" + std::string(room + 1, 'x') + "\"";
        std::string before = label.text();
        kval::edit_result done = label.add(row.path, value);
        ASSERT_FALSE(done);
        EXPECT_NE(done.error.find("does not fit its area of " + std::to_string(label.area_size()) + " bytes"),
                  std::string::npos)
            << done.error;
        EXPECT_NE(done.error.find(" bytes missing"), std::string::npos) << done.error;
        EXPECT_EQ(label.text(), before);
        ASSERT_TRUE(label.save());
        EXPECT_TRUE(test_text::read_file(path) == original);
    }
}

TEST(DocumentFiles, AFileChangedSinceItWasOpenedIsNotWritten) {
    std::string path = test_text::temporary_file("changed.lbl", fixture("pds3_crlf.lbl"));
    kval::document label = kval::document::open(path);
    ASSERT_EQ(label.area(), kval::label_area::whole_file);
    ASSERT_TRUE(label.set("TARGET_NAME", "PHOBOS"));
    std::string changed = fixture("pds3_crlf.lbl");
    changed.replace(changed.find("MARS"), 4, "MOON");
    write_file(path, changed);
    kval::edit_result done = label.save();
    ASSERT_FALSE(done);
    EXPECT_NE(done.error.find("changed since it was opened"), std::string::npos) << done.error;
    EXPECT_EQ(test_text::read_file(path), changed);
}

TEST(DocumentFiles, AWholeFileIsReplacedWithItsPermissions) {
    std::string path = test_text::temporary_file("whole.lbl", fixture("isis.lbl"));
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    kval::document label = kval::document::open(path);
    ASSERT_TRUE(label.set("Lines", "4096"));
    ASSERT_TRUE(label.save());
    struct stat state {};
    ASSERT_EQ(::stat(path.c_str(), &state), 0);
    EXPECT_EQ(state.st_mode & 07777, 0640u);
    EXPECT_EQ(test_text::read_file(path), label.text());
    EXPECT_EQ(value_read_back(test_text::read_file(path), "Lines"), "4096");
    ASSERT_TRUE(label.set("Lines", "8"));
    EXPECT_TRUE(label.save()) << "a saved file is the document's own again";
    kval::document text_only = kval::document::parse("A = 1\nEND\n");
    EXPECT_FALSE(text_only.save());
}

// The records of a file of sized records as its bytes, up to count of them.
std::vector<std::string> raw_records(const std::string &bytes, std::size_t count) {
    std::vector<std::string> records;
    for (std::size_t at = 0; at + 2 <= bytes.size() && records.size() < count;) {
        std::size_t length = static_cast<unsigned char>(bytes[at]) + 256u * static_cast<unsigned char>(bytes[at + 1]);
        std::size_t size = 2 + length + length % 2;
        records.push_back(bytes.substr(at, size));
        at += size;
    }
    return records;
}

// The value the library reads for the path from the file itself.
std::string value_read_from(const std::string &path, const std::string &name) {
    FILE *stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) return "unreadable";
    kval::parameter_ptr tree(KVAL_read_aggregate(stream, 0, nullptr));
    std::fclose(stream);
    const KVAL_parameter *found = kval::find_first(tree.get(), name);
    return found == nullptr ? "absent" : kval::to_string(kval::value_of(found));
}

struct sized_row {
    std::string path;
    const char *name, *shorter, *longer;
};

std::vector<sized_row> sized_rows() {
    std::vector<sized_row> rows{{std::string(KVAL_FIXTURES_DIR) + "/documents/sized_records.img", "MISSION_NAME",
                                 "\"NEAR\"", "\"FARTHER AWAY THAN EVER\""}};
    if (test_text::corpus_present())
        for (const test_text::corpus_file &file : corpus_of("pds-sized-records"))
            rows.push_back({file.full_path(), "TARGET_NAME", "IO", "ENCELADUS_AND_SATURN"});
    return rows;
}

TEST(DocumentFiles, SizedRecordLabelsAreEditedRecordByRecord) {
    for (const sized_row &row : sized_rows()) {
        SCOPED_TRACE(row.path);
        std::string original = test_text::read_file(row.path);
        std::string path = test_text::temporary_file("sized_records", original);
        kval::document label = kval::document::open(path);
        ASSERT_TRUE(label.editable()) << label.error();
        EXPECT_EQ(label.area(), kval::label_area::sized_records);
        EXPECT_EQ(label.text().compare(0, 2, "\r\n"), 0) << "a length prefix reads as a line break";
        ASSERT_TRUE(label.save());
        EXPECT_TRUE(test_text::read_file(path) == original) << "a save without an edit changes nothing";

        kval::edit_result done = label.set(row.name, row.longer);
        ASSERT_FALSE(done);
        EXPECT_NE(done.error.find("bytes missing"), std::string::npos) << done.error;
        done = label.add("KVAL_NOTE", "1");
        ASSERT_FALSE(done);
        EXPECT_NE(done.error.find("records"), std::string::npos) << done.error;

        ASSERT_TRUE(label.set(row.name, row.shorter));
        ASSERT_TRUE(label.save());
        std::string after = test_text::read_file(path);
        ASSERT_EQ(after.size(), original.size());
        std::vector<std::string> before_records = raw_records(original, SIZE_MAX);
        std::vector<std::string> after_records = raw_records(after, SIZE_MAX);
        ASSERT_EQ(after_records.size(), before_records.size());
        std::size_t changed = 0;
        for (std::size_t at = 0; at < after_records.size(); ++at) {
            if (after_records[at] == before_records[at]) continue;
            ++changed;
            EXPECT_EQ(after_records[at].size(), before_records[at].size());
            EXPECT_NE(after_records[at].find(row.shorter), std::string::npos);
        }
        EXPECT_EQ(changed, 1u) << "only the edited record changes";
        EXPECT_EQ(value_read_from(path, row.name), written_value(row.shorter));
        EXPECT_EQ(kval::document::open(path).text(), label.text()) << "the saved records read as the document";
    }
}

TEST(DocumentFiles, RemovedSizedRecordsLeaveEmptyRecordsOfTheirBytes) {
    std::string path = test_text::temporary_file("sized_removed", fixture("sized_records.img"));
    std::string original = test_text::read_file(path);
    kval::document label = kval::document::open(path);
    ASSERT_TRUE(label.remove("MISSION_NAME"));
    ASSERT_TRUE(label.save());
    std::string after = test_text::read_file(path);
    ASSERT_EQ(after.size(), original.size());
    std::vector<std::string> before_records = raw_records(original, SIZE_MAX);
    std::vector<std::string> after_records = raw_records(after, SIZE_MAX);
    ASSERT_EQ(after_records.size(), before_records.size()) << "the records behind keep their numbers";
    // MISSION_NAME's record: now an empty line of blanks, as long as it was.
    std::size_t spare = before_records[4].size() - 2;
    std::string blank_record = std::string(1, static_cast<char>(spare)) + '\0' + std::string(spare, ' ');
    EXPECT_EQ(after_records[4], blank_record);
    for (std::size_t at : {0u, 1u, 2u, 3u, 5u, 6u}) EXPECT_EQ(after_records[at], before_records[at]);
    EXPECT_EQ(value_read_from(path, "MISSION_NAME"), "absent");
    EXPECT_EQ(value_read_from(path, "LABEL_RECORDS"), "6");
}

// The value the end-of-file label holds for the name, as KVAL_get_PDS_EOL reads the file.
std::string end_label_value(const std::string &path, const std::string &name) {
    FILE *stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) return "unreadable";
    kval::parameter_ptr tree(KVAL_read_aggregate(stream, 0, nullptr));
    const KVAL_parameter *end = tree ? KVAL_get_PDS_EOL(stream, tree.get()) : nullptr;
    std::fclose(stream);
    if (end == nullptr) return "no end-of-file label";
    for (const KVAL_parameter *member : kval::members(end))
        if (member->name != nullptr && name == member->name) return kval::to_string(kval::value_of(member));
    return "absent";
}

// The last assignment of the end-of-file label other than its LBLSIZE, named once there.
std::string last_end_label_name(const kval::document &end) {
    std::string name;
    for (const KVAL_parameter *member : kval::members(end.tree()))
        if (member->classification == KVAL_ASSIGNMENT && std::string(member->name) != "LBLSIZE" &&
            end.find(member->name).size() == 1)
            name = member->name;
    return name;
}

TEST(DocumentFiles, EndOfFileLabelsAreEditedInTheirOwnArea) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "no corpus";
    std::size_t edited = 0;
    for (const test_text::corpus_file &file : corpus_of("vicar-eol")) {
        SCOPED_TRACE(file.path);
        std::string original = test_text::read_file(file.full_path());
        std::string path = test_text::temporary_file("end_label", original);
        kval::document label = kval::document::open(path);
        ASSERT_TRUE(label.editable()) << label.error();
        const kval::document *end = label.end_of_file_label();
        ASSERT_NE(end, nullptr);
        ASSERT_TRUE(end->editable()) << end->error();
        std::size_t offset = static_cast<std::size_t>(end->area_offset()), area = end->area_size();
        ASSERT_LE(offset + area, original.size());
        ASSERT_TRUE(label.save());
        EXPECT_TRUE(test_text::read_file(path) == original) << "a save without an edit changes nothing";

        std::string name = last_end_label_name(*end);
        ASSERT_FALSE(name.empty());
        kval::edit_result done = label.set("EOL/" + name, "'" + std::string(area, 'x') + "'");
        ASSERT_FALSE(done);
        EXPECT_NE(done.error.find("bytes missing"), std::string::npos) << done.error;
        // The image data ends where the end label starts: at EOCI1 when compressed, else after NL lines.
        std::vector<const KVAL_parameter *> compression = label.find("COMPRESS");
        bool compressed = !compression.empty() && kval::as_string(compression.front()).value_or("NONE") != "NONE";
        const char *data_end = compressed ? "EOCI1" : "NL";
        done = label.set(data_end, std::to_string(kval::as_integer(label.find(data_end).front()).value_or(0) + 1));
        ASSERT_FALSE(done) << "the image data would grow into the end-of-file label";
        EXPECT_NE(done.error.find("end-of-file label"), std::string::npos) << done.error;
        EXPECT_TRUE(label.text() == label.saved_text());

        ASSERT_TRUE(label.set("/EOL/" + name, "7")) << name;
        EXPECT_EQ(label.find("EOL/" + name).size(), 1u);
        ASSERT_TRUE(label.save());
        std::string after = test_text::read_file(path);
        ASSERT_EQ(after.size(), original.size());
        EXPECT_TRUE(after.compare(0, offset, original, 0, offset) == 0) << "bytes before the end label changed";
        EXPECT_TRUE(after.compare(offset + area, std::string::npos, original, offset + area, std::string::npos) == 0)
            << "bytes behind the end label changed";
        EXPECT_EQ(after.substr(offset, end->text().size()), end->text());
        EXPECT_EQ(end_label_value(path, name), "7");
        ++edited;
    }
    EXPECT_GT(edited, 0u);
}

// kval edit run on a file: its status, standard output and standard error.
test_text::run_result run_kval(const std::vector<std::string> &arguments) {
    test_text::run_result result;
    std::string out = test_text::temporary_file("kval.out", ""), err = test_text::temporary_file("kval.err", "");
    pid_t child = fork();
    if (child == 0) {
        if (!std::freopen(out.c_str(), "wb", stdout) || !std::freopen(err.c_str(), "wb", stderr)) _exit(127);
        std::vector<char *> argv{const_cast<char *>("kval"), const_cast<char *>("edit")};
        for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        execv(KVAL_CLI_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = test_text::read_file(out);
    result.err = test_text::read_file(err);
    return result;
}

TEST(KvalEdit, ShowsADryRunAsADiffAndWritesNothing) {
    std::string original = fixture("pds3_crlf.lbl");
    std::string path = test_text::temporary_file("cli.lbl", original);
    test_text::run_result dry = run_kval({path, "--set", "IMAGE/LINES=2048", "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out, "--- " + path + "\n+++ " + path +
                           "\n@@ -13,7 +13,7 @@\n"
                           " EXPOSURE_DURATION    = 12.500 <MS>   /* as commanded */\r\n"
                           " \r\n"
                           " OBJECT               = IMAGE\r\n"
                           "-  LINES              = 1024\r\n"
                           "+  LINES              = 2048\r\n"
                           "   LINE_SAMPLES       = 1024\r\n"
                           "   SAMPLE_TYPE        = MSB_INTEGER\r\n"
                           "   SAMPLE_BITS        = 16\r\n");
    EXPECT_EQ(test_text::read_file(path), original);
}

TEST(KvalEdit, EditsTheEndOfFileLabelUnderEol) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "no corpus";
    std::vector<test_text::corpus_file> files = corpus_of("vicar-eol");
    ASSERT_FALSE(files.empty());
    std::string path = copy_of(files.front(), "cli_end_label");
    std::string original = test_text::read_file(path);
    std::string name = last_end_label_name(*kval::document::open(path).end_of_file_label());
    test_text::run_result dry = run_kval({path, "--set", "EOL/" + name + "=7", "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out.rfind("--- " + path + " (EOL)\n+++ " + path + " (EOL)\n@@ -1,1 +1,1 @@\n-", 0), 0u) << dry.out;
    EXPECT_NE(dry.out.find("\n+LBLSIZE="), std::string::npos) << dry.out;
    EXPECT_EQ(test_text::read_file(path), original);
    test_text::run_result done = run_kval({path, "--set", "EOL/" + name + "=7"});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(end_label_value(path, name), "7");
}

// A label of count assignments N0 = 0 ... and END, a line each.
std::string numbered_label(std::size_t count) {
    std::string text;
    for (std::size_t at = 0; at < count; ++at) text += "N" + std::to_string(at) + " = " + std::to_string(at) + "\n";
    return text + "END\n";
}

TEST(KvalEdit, ShowsEditsFarApartAsHunksOfTheirOwn) {
    std::string path = test_text::temporary_file("hunks.lbl", numbered_label(30));
    test_text::run_result dry = run_kval({path, "--set", "N1=x", "--set", "N25=y", "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out, "--- " + path + "\n+++ " + path +
                           "\n@@ -1,5 +1,5 @@\n N0 = 0\n-N1 = 1\n+N1 = x\n N2 = 2\n N3 = 3\n N4 = 4\n"
                           "@@ -23,7 +23,7 @@\n N22 = 22\n N23 = 23\n N24 = 24\n-N25 = 25\n+N25 = y\n N26 = 26\n"
                           " N27 = 27\n N28 = 28\n");
}

TEST(KvalEdit, ShowsALongLabelChangedAtBothEndsAsOneHunk) {
    const std::size_t count = 4200;  // beyond the diff's table: the lines between are shown whole
    std::string path = test_text::temporary_file("long.lbl", numbered_label(count));
    test_text::run_result dry = run_kval({path, "--set", "N0=x", "--set", "N4199=y", "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    std::string hunk = "@@ -1,4201 +1,4201 @@\n";
    ASSERT_EQ(dry.out.compare(0, 4 + path.size() + 5 + path.size() + 1, "--- " + path + "\n+++ " + path + "\n"), 0);
    std::vector<std::string> lines = lines_of(dry.out);
    ASSERT_EQ(lines.size(), 3 + 2 * count + 1);
    EXPECT_EQ(lines[2], hunk);
    EXPECT_EQ(lines[3], "-N0 = 0\n");
    EXPECT_EQ(lines[3 + count], "+N0 = x\n");
    EXPECT_EQ(lines[2 + 2 * count], "+N4199 = y\n");
    EXPECT_EQ(lines.back(), " END\n");
}

TEST(KvalEdit, MakesEveryEditOrNone) {
    std::string original = fixture("isis.lbl");
    std::string path = test_text::temporary_file("cli_isis.lbl", original);
    test_text::run_result run = run_kval({path, "--set", "Lines=1024", "--add", "Dimensions/Note=\"two words\"",
                                          "--delete", "Format", "--rename", "TileLines=TileHeight"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    std::string expected = original;
    const std::string format = "    Format      = Tile\n";
    expected.replace(expected.find(format), format.size(), "");
    expected.replace(expected.find("Lines   = 512"), 13, "Lines   = 1024");
    expected.replace(expected.find("      Bands   = 1\n") + 18, 0, "      Note    = \"two words\"\n");
    expected.replace(expected.find("TileLines   ="), 13, "TileHeight  =");
    EXPECT_EQ(test_text::read_file(path), expected);
    run = run_kval({path, "--set", "Lines=1", "--set", "Nowhere=1"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(test_text::read_file(path), expected) << "the first edit is not written without the second";
}

TEST(KvalEdit, TakesOneFileAndAtLeastOneEdit) {
    std::string path = test_text::temporary_file("usage.lbl", "A = 1\nEND\n");
    const std::vector<std::string> wrong[] = {
        {path},
        {path, path, "--set", "A=2"},
        {"-", "--set", "A=2"},
        {path, "--set", "A"},
        {path, "--set", "=2"},
        {path, "--delete="},
        {path, "--header", "--set", "A=2"},
    };
    for (const std::vector<std::string> &arguments : wrong) {
        SCOPED_TRACE(arguments.back());
        test_text::run_result run = run_kval(arguments);
        EXPECT_EQ(run.status, 64) << run.err;
        EXPECT_EQ(run.err.compare(0, 6, "kval: "), 0) << run.err;
    }
    EXPECT_EQ(test_text::read_file(path), "A = 1\nEND\n");
}

struct cli_refusal_row {
    const char *kind;
    std::vector<std::string> edit;
    const char *because;
};

TEST(KvalEdit, RefusesCleanlyAndLeavesTheFileAsItWas) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "no corpus";
    std::string original;
    std::string cube = first_with_area(in_place_rows[0], original);
    ASSERT_FALSE(cube.empty());
    std::string too_long = "IsisCube/Note=\"" + std::string(70000, 'x') + "\"";
    const cli_refusal_row rows[] = {
        {"too long", {"--add", too_long}, "bytes missing"},
        {"nothing", {"--set", "Nowhere=1"}, "'Nowhere' names no parameter"},
        {"several", {"--set", "Name=x"}, "names "},
        {"not one value", {"--set", "Format=Tile Lines"}, "more than one PVL value"},
        {"not a value", {"--set", "Format=(Tile"}, "is not a PVL value"},
        {"the area's size", {"--set", "Core/StartByte=70000"}, "size of the label area (the smallest StartByte)"},
    };
    for (const cli_refusal_row &row : rows) {
        SCOPED_TRACE(row.kind);
        std::vector<std::string> arguments{cube};
        arguments.insert(arguments.end(), row.edit.begin(), row.edit.end());
        test_text::run_result run = run_kval(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(row.because), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("nothing written"), std::string::npos) << run.err;
        EXPECT_TRUE(test_text::read_file(cube) == original) << "the file changed";
    }
}

}  // namespace

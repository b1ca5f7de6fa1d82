// A lenient read keeps every statement of the text, or lists a repair (or ends with a fault
// code) at or before the place where statements were lost. Damage test over the corpus: at
// each delimiter byte of a label's text that byte is deleted and the damaged file read
// again; a deletion that loses two or more statements (one is the statement it damaged)
// with nothing told is a silent loss. Setting KVAL_DAMAGE_LIST writes every losing
// deletion to that file, one per line, for a census of the causes.
//
// The statement that starts right behind the deleted byte is not counted as lost: a line
// feed deleted between two names joins them into one valid name ("A\nB" reads as "AB"),
// which no reader can tell from a label that says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "KVAL.h"
#include "damage.h"
#include "label_statements.h"
#include "test_text.h"

namespace {

// Deletions per label, spread evenly over its delimiters: the large labels would
// otherwise take most of the run.
constexpr std::size_t MOST_DELETIONS_PER_LABEL = 400;
constexpr std::size_t MOST_EXAMPLES = 20;
constexpr std::size_t EXCERPT_HALF = 30;

struct label_file {
    std::string name, bytes;
};

// The labels of the reference test that are plain text (sized records and AppleSingle
// files have framing bytes that are no part of the text).
std::vector<label_file> text_labels() {
    std::vector<label_file> labels;
    for (const test_text::corpus_file &file : test_text::corpus()) {
        std::string name = file.source + "/" + file.path;
        if (file.role != "label" || file.framed()) continue;
        if (!std::ifstream(std::string(KVAL_REFERENCE_DIR) + "/" + name + ".ref")) continue;
        labels.push_back({name, test_text::read_file(file.full_path())});
    }
    return labels;
}

std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c == '\\' || c == '"') out += std::string("\\") + c;
        else if (byte < 0x20 || byte >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else out += c;
    }
    return out;
}

// One deletion that lost statements.
struct loss {
    std::string label;
    std::size_t offset = 0;
    char byte = 0;
    int code = 0;
    unsigned long notice = 0;  // damage::first_notice, in the damaged text
    unsigned long place = 0;   // where the statements were lost, in the damaged text
    unsigned long scanned = 0, label_scanned = 0;  // what the damaged and the original read consumed
    std::vector<std::string> lost;
    std::string excerpt;  // the damaged text around the deletion
    bool silent = false;
    bool told_late() const { return !silent && notice > place; }
};

std::string describe(const loss &entry) {
    std::string out = entry.label + " @" + std::to_string(entry.offset) + " deleted '" +
                      escaped(std::string(1, entry.byte)) + "': " + std::to_string(entry.lost.size()) +
                      " lost:";
    for (std::size_t i = 0; i < entry.lost.size() && i < 3; ++i) out += " [" + escaped(entry.lost[i]) + "]";
    return out + "\n      \"" + entry.excerpt + "\"";
}

// The place where the deletion lost statements: the first lost statement that starts after
// the deleted byte, since the one holding it may change; or the first lost one.
unsigned long place_of_loss(const std::vector<std::size_t> &lost, const std::vector<std::size_t> &places,
                            std::size_t deleted) {
    auto after = std::find_if(lost.begin(), lost.end(), [&](std::size_t index) { return places[index] > deleted; });
    return damage::damaged_offset(places[after != lost.end() ? *after : lost.front()], deleted);
}

struct figures {
    long labels = 0, deletions = 0, losing = 0, silent = 0, told_late = 0;
};

// The lost statements less the one starting right behind the deleted byte, which the
// deletion may have joined to the statement before it (of equal statements, any one).
std::vector<std::size_t> not_joined(std::vector<std::size_t> lost, const std::vector<std::string> &statements,
                                    const std::vector<std::size_t> &places, std::size_t deleted) {
    auto behind = std::find(places.begin(), places.end(), deleted + 1);
    if (behind == places.end()) return lost;
    const std::string &joined = statements[static_cast<std::size_t>(behind - places.begin())];
    auto same = std::find_if(lost.begin(), lost.end(), [&](std::size_t index) { return statements[index] == joined; });
    if (same != lost.end()) lost.erase(same);
    return lost;
}

// The label with the byte at offset deleted, read again: the loss it shows, if any.
bool loss_of_deletion(const label_file &label, std::size_t offset, const damage::read_outcome &original,
                      const std::vector<std::size_t> &places, loss &found) {
    std::string damaged = label.bytes;
    damaged.erase(offset, 1);
    damage::read_outcome outcome = damage::read_label(damaged);
    std::vector<std::size_t> lost = not_joined(label_statements::missing(original.statements, outcome.statements),
                                               original.statements, places, offset);
    if (lost.size() < 2) return false;
    found.label = label.name;
    found.offset = offset;
    found.byte = label.bytes[offset];
    found.code = outcome.code;
    found.notice = damage::first_notice(outcome);
    found.place = place_of_loss(lost, places, offset);
    found.scanned = outcome.scanned;
    found.label_scanned = original.scanned;
    for (std::size_t index : lost) found.lost.push_back(original.statements[index]);
    std::size_t from = offset > EXCERPT_HALF ? offset - EXCERPT_HALF : 0;
    found.excerpt = escaped(damaged.substr(from, offset - from)) + "|" + escaped(damaged.substr(offset, EXCERPT_HALF));
    found.silent = damage::silent(outcome);
    return true;
}

// Deletes each chosen delimiter of the label in turn; the losing deletions go to losses.
void damage_label(const label_file &label, figures &totals, std::vector<loss> &losses) {
    damage::read_outcome original = damage::read_label(label.bytes);
    if (!original.tree) return;
    ++totals.labels;
    std::vector<std::size_t> places = label_statements::places(label.bytes);
    if (places.size() != original.statements.size()) {
        ADD_FAILURE() << label.name << ": " << places.size() << " statement places for " << original.statements.size()
                      << " statements of the tree";
        return;
    }
    for (std::size_t offset : damage::delimiter_offsets(label.bytes, original.scanned, MOST_DELETIONS_PER_LABEL)) {
        ++totals.deletions;
        loss found;
        if (!loss_of_deletion(label, offset, original, places, found)) continue;
        ++totals.losing;
        totals.silent += found.silent;
        totals.told_late += found.told_late();
        losses.push_back(found);
    }
}

// Every losing deletion, tab-separated, where KVAL_DAMAGE_LIST asks for it.
void keep_list(const std::vector<loss> &losses) {
    const char *path = std::getenv("KVAL_DAMAGE_LIST");
    if (path == nullptr) return;
    std::ofstream out(path, std::ios::binary);
    out << "verdict\tlabel\toffset\tbyte\tcode\tnotice\tplace\tlost\tfirst lost\texcerpt\tscanned\tof\n";
    for (const loss &entry : losses) {
        const char *verdict = entry.silent ? "silent" : entry.told_late() ? "late" : "told";
        out << verdict << '\t' << entry.label << '\t' << entry.offset << '\t' << escaped(std::string(1, entry.byte))
            << '\t' << entry.code << '\t' << static_cast<long>(entry.notice) << '\t' << entry.place << '\t'
            << entry.lost.size() << '\t' << escaped(entry.lost.front()) << '\t' << entry.excerpt << '\t'
            << entry.scanned << '\t' << entry.label_scanned << '\n';
    }
}

TEST(Damage, EveryLostStatementIsToldAtOrBeforeItsPlace) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "corpus not found at " << KVAL_CORPUS_DIR;
    figures totals;
    std::vector<loss> losses;
    for (const label_file &label : text_labels()) damage_label(label, totals, losses);
    if (totals.labels == 0) GTEST_SKIP() << "no text labels with reference trees at " << KVAL_REFERENCE_DIR;
    keep_list(losses);
    RecordProperty("labels", static_cast<int>(totals.labels));
    RecordProperty("deletions", static_cast<int>(totals.deletions));
    RecordProperty("losing", static_cast<int>(totals.losing));
    RecordProperty("silent", static_cast<int>(totals.silent));
    RecordProperty("losing_told_after_the_loss", static_cast<int>(totals.told_late));
    std::printf("damage: %ld labels, %ld deletions, %ld losing, %ld silent, %ld losing with the first repair or "
                "fault after the loss\n",
                totals.labels, totals.deletions, totals.losing, totals.silent, totals.told_late);
    std::string examples;
    std::size_t shown = 0;
    for (const loss &entry : losses)
        if (entry.silent && shown++ < MOST_EXAMPLES) examples += "\n  " + describe(entry);
    EXPECT_EQ(totals.silent, 0) << "deletions that lost statements silently (first " << MOST_EXAMPLES << "):"
                                << examples;
}

// The outcome of a stream read of the bytes, no limit, in one mode.
int outcome_of_read(const std::string &bytes, bool strict) {
    std::FILE *stream = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb");
    KVAL_options options = KVAL_thread_options();
    options.strict = strict;
    KVAL_free_parameter(KVAL_read_aggregate_with(stream, static_cast<unsigned long>(-1), nullptr, &options));
    std::fclose(stream);
    return KVAL_last_verdict()->outcome;
}

// Strict reading never says success where the lenient reader lists a repair: checked on
// the same damaged labels.
TEST(Damage, StrictNeverSucceedsWhereLenientRepairs) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "corpus not found at " << KVAL_CORPUS_DIR;
    long repaired = 0;
    std::vector<std::string> clean_in_strict;
    for (const label_file &label : text_labels()) {
        damage::read_outcome original = damage::read_label(label.bytes);
        if (!original.tree) continue;
        for (std::size_t offset : damage::delimiter_offsets(label.bytes, original.scanned, MOST_DELETIONS_PER_LABEL)) {
            std::string damaged = label.bytes;
            damaged.erase(offset, 1);
            if (outcome_of_read(damaged, false) != KVAL_REPAIRED) continue;
            ++repaired;
            if (outcome_of_read(damaged, true) == KVAL_CLEAN)
                clean_in_strict.push_back(label.name + " @" + std::to_string(offset));
        }
    }
    std::printf("damage: %ld deletions repaired by the lenient reader, %zu of them clean in strict\n", repaired,
                clean_in_strict.size());
    std::string examples;
    for (std::size_t at = 0; at < clean_in_strict.size() && at < MOST_EXAMPLES; ++at) examples += "\n  " + clean_in_strict[at];
    EXPECT_TRUE(clean_in_strict.empty()) << examples;
    EXPECT_GT(repaired, 0);
}

// The instruments of the census, on a small label.
TEST(DamageInstruments, StatementsInTreeOrderWithTheirPlaces) {
    const std::string text = "A = 1 <KM>\n/* c */ GROUP = G\n  B = 'x'\n  C\nEND_GROUP = G\nD = (1, 2)\nEND\n";
    KVAL_parameter *root = KVAL_scan_aggregate(text.c_str(), nullptr);
    ASSERT_NE(root, nullptr);
    std::vector<std::string> statements = label_statements::of_tree(root);
    KVAL_free_parameter(root);
    EXPECT_EQ(statements, (std::vector<std::string>{"A\t=\t1 <KM>", "G\tGROUP\t", "B\t=\t'x'", "C\tTOKEN\t",
                                                     "D\t=\t(1, 2)"}));
    EXPECT_EQ(label_statements::places(text),
              (std::vector<std::size_t>{0, text.find("GROUP"), text.find('B'), text.find("C\n"), text.find("D =")}));
}

TEST(DamageInstruments, MissingStatementsAreCountedAsMultisets) {
    struct case_ {
        std::vector<std::string> original, damaged;
        std::vector<std::size_t> missing;
    };
    const case_ cases[] = {
        {{"a", "b", "c"}, {"a", "b", "c"}, {}},
        {{"a", "b", "c"}, {"c", "a"}, {1}},
        {{"a", "b", "a", "a"}, {"a", "b"}, {2, 3}},
        {{"a", "b"}, {"ab"}, {0, 1}},
        {{}, {"a"}, {}},
    };
    for (const case_ &c : cases)
        EXPECT_EQ(label_statements::missing(c.original, c.damaged), c.missing) << c.original.size() << " statements";
}

TEST(DamageInstruments, DelimitersAreSampledEvenlyWithinTheLength) {
    const std::string bytes = "a=b=c=d=e=f=g=h\n\"x\"";
    EXPECT_EQ(damage::delimiter_offsets(bytes, 15, 100), (std::vector<std::size_t>{1, 3, 5, 7, 9, 11, 13}));
    EXPECT_EQ(damage::delimiter_offsets(bytes, 15, 3), (std::vector<std::size_t>{1, 5, 9}));
    EXPECT_EQ(damage::delimiter_offsets(bytes, bytes.size(), 100), (std::vector<std::size_t>{1, 3, 5, 7, 9, 11, 13, 15, 16, 18}));
}

TEST(DamageInstruments, SilenceAndTheFirstNotice) {
    damage::read_outcome clean = damage::read_label("A = 1\nB = 2\nEND\n");
    EXPECT_TRUE(clean.tree);
    EXPECT_TRUE(damage::silent(clean));
    EXPECT_EQ(damage::first_notice(clean), static_cast<unsigned long>(-1));
    // Sized records: the notice alone tells nothing.
    damage::read_outcome records = damage::read_label(std::string("\x05\x00" "A = 1" "\x00" "\x03\x00" "END" "\x00", 14));
    EXPECT_EQ(records.code, KVAL_SIZED_RECORDS);
    EXPECT_EQ(records.statements, std::vector<std::string>{"A\t=\t1"});
    EXPECT_TRUE(damage::silent(records));
    const std::string quoted_name = "A = 1\n\"Q\" = 2\nEND\n";
    damage::read_outcome repaired = damage::read_label(quoted_name);
    EXPECT_FALSE(damage::silent(repaired));
    EXPECT_EQ(damage::first_notice(repaired), quoted_name.find('"'));
    // A fault that no repair lists is told where the read stopped.
    damage::read_outcome stopped = damage::read_label("A = = 1\nB = 2\nEND\n");
    EXPECT_NE(stopped.code, KVAL_NO_ERROR);
    EXPECT_TRUE(stopped.repairs.empty());
    EXPECT_FALSE(damage::silent(stopped));
    EXPECT_EQ(damage::first_notice(stopped), stopped.scanned);
}

}  // namespace

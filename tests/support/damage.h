// Damage to a label: one delimiter byte deleted, the damaged bytes read again by the
// lenient stream reader, and the verdict on what the read kept and what it told.
#ifndef KVAL_DAMAGE_H
#define KVAL_DAMAGE_H

#include <cstddef>
#include <string>
#include <vector>

#include "KVAL.h"

namespace damage {

// What one lenient read of a label from a stream gave.
struct read_outcome {
    bool tree = false;  // the reader returned a tree
    std::vector<std::string> statements;  // label_statements::of_tree of that tree
    int code = 0;
    unsigned long scanned = 0;
    std::vector<KVAL_repair> repairs;
};

// The bytes read as a file, lenient and without a limit.
read_outcome read_label(const std::string &bytes);

// The offsets of the delimiter bytes among the first `length` bytes, at most `most` of
// them, spread evenly over all.
std::vector<std::size_t> delimiter_offsets(const std::string &bytes, std::size_t length, std::size_t most);

// The read told nothing: no code but the sized-records notice, no repair but that notice.
bool silent(const read_outcome &outcome);

// The offset of the first thing the read told (a repair, or the place it stopped with a
// code that no repair explains); static_cast<unsigned long>(-1) when it told nothing.
unsigned long first_notice(const read_outcome &outcome);

// The offset in the damaged text of the byte at `offset` in the original, `deleted` being
// the deleted byte's offset.
inline unsigned long damaged_offset(std::size_t offset, std::size_t deleted) {
    return static_cast<unsigned long>(offset > deleted ? offset - 1 : offset);
}

}  // namespace damage

#endif

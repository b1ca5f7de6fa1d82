// Lines and columns of byte offsets in a file, counted as kval::read counts the place
// where it stopped (a file of sized records: one line a record).
#ifndef KVAL_CLI_TEXT_POSITIONS_H
#define KVAL_CLI_TEXT_POSITIONS_H

#include <cstddef>
#include <cstdio>
#include <vector>

namespace kval_cli {

struct text_place {
    std::size_t line = 0;  // from 1; 0 when the offset lies beyond what could be read
    std::size_t column = 0;
};

// The places of the offsets (in ascending order), counted from the start of the stream,
// which must be seekable. The stream's position is put back afterwards.
std::vector<text_place> places_of(std::FILE *stream, const std::vector<unsigned long> &offsets);

}  // namespace kval_cli

#endif

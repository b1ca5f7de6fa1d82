// Counting lines and columns up to byte offsets, with the library's own count.
#include "text_positions.h"

#include "KVAL.h"

namespace kval_cli {

std::vector<text_place> places_of(std::FILE *stream, const std::vector<unsigned long> &offsets) {
    std::vector<text_place> places(offsets.size());
    if (offsets.empty()) return places;
    long resume = std::ftell(stream);
    if (resume < 0 || std::fseek(stream, 0, SEEK_SET) != 0) return places;
    unsigned char chunk[4096];
    unsigned long chunk_start = 0;
    std::size_t next = 0;
    KVAL_position position;
    KVAL_start_position(&position, -1);  // framing decided by the first bytes, as the reader does
    while (next < offsets.size()) {
        std::size_t got = std::fread(chunk, 1, sizeof chunk, stream);
        if (got == 0) break;
        std::size_t counted = 0;
        for (; next < offsets.size() && offsets[next] - chunk_start <= got; ++next) {
            std::size_t upto = static_cast<std::size_t>(offsets[next] - chunk_start);
            KVAL_count_position(&position, chunk + counted, upto - counted);
            counted = upto;
            places[next] = text_place{position.line, position.column};
        }
        KVAL_count_position(&position, chunk + counted, got - counted);
        chunk_start += got;
    }
    std::fseek(stream, resume, SEEK_SET);
    return places;
}

}  // namespace kval_cli

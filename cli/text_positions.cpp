// Counting lines and columns up to byte offsets, with the counter kval::read uses.
#include "text_positions.h"

#include "kval.hpp"

namespace kval_cli {

std::vector<text_place> places_of(std::FILE *stream, const std::vector<unsigned long> &offsets) {
    std::vector<text_place> places(offsets.size());
    if (offsets.empty()) return places;
    long resume = std::ftell(stream);
    if (resume < 0 || std::fseek(stream, 0, SEEK_SET) != 0) return places;
    unsigned char chunk[4096];
    unsigned long chunk_start = 0;
    std::size_t next = 0;
    kval::detail::position_counter counter(false);
    while (next < offsets.size()) {
        std::size_t got = std::fread(chunk, 1, sizeof chunk, stream);
        if (got == 0) break;
        if (chunk_start == 0) counter = kval::detail::position_counter(kval::detail::looks_like_sized_records(chunk, got));
        std::size_t fed = 0;
        for (; next < offsets.size() && offsets[next] - chunk_start <= got; ++next) {
            std::size_t upto = static_cast<std::size_t>(offsets[next] - chunk_start);
            counter.feed(chunk + fed, upto - fed);
            fed = upto;
            places[next] = text_place{counter.line(), counter.column()};
        }
        counter.feed(chunk + fed, got - fed);
        chunk_start += got;
    }
    std::fseek(stream, resume, SEEK_SET);
    return places;
}

}  // namespace kval_cli

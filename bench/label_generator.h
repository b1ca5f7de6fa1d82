// Seeded generator of synthetic PVL labels for the benchmarks: the same size and seed
// always give the same bytes, on every machine.
#ifndef KVAL_BENCH_LABEL_GENERATOR_H
#define KVAL_BENCH_LABEL_GENERATOR_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

struct label_shape {
    std::size_t bytes = 0;       // stop once the text reaches this size (0: no byte target)
    std::size_t parameters = 0;  // stop once the tree would hold this many parameters (0: none)
    std::uint64_t seed = 1;
};

// A label of groups and objects nested up to three levels, holding integers (decimal
// and based), reals with units, sets and sequences (some nested), quoted multi-line
// texts, symbols, identifiers, dates and comment lines, ended by END. Names repeat
// across aggregates as in real labels. Lines end with CR LF.
std::string generate_label(const label_shape &shape);

// Names that the generated labels use, for search benchmarks and find profiles.
extern const char *const parameter_names[];
extern const std::size_t parameter_name_count;
extern const char *const aggregate_names[];
extern const std::size_t aggregate_name_count;

}  // namespace bench

#endif

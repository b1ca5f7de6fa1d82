/*
 * Builds a synthetic label as one string, driven by a seeded random source. generate_label writes
 * a fixed header, then adds top-level aggregates until a size or parameter target is met, and
 * finishes with END. It decides the nesting itself and leaves the text of each statement to a
 * writer, which appends to the same string. Both draw from one random sequence, so adding,
 * removing or reordering a draw changes everything generated after it for a given seed.
 */
#include "label_generator.h"

#include <cstdio>

namespace bench {

// The position of a name selects its value in the switch of writer::assignment, so reordering this
// list without the switch gives names the wrong kind of value. A name appended at the end falls
// into the default case.
const char *const parameter_names[] = {
    "LINES", "LINE_SAMPLES", "SAMPLE_BITS", "SAMPLE_TYPE", "BANDS", "OFFSET_MASK",
    "VALID_BIT_MASK", "FLAG_BITS", "EXPOSURE_DURATION", "CENTER_WAVELENGTH", "FILTER_NAME",
    "BAND_BIN_MATRIX", "DESCRIPTION", "START_TIME", "TARGET_NAME", "SCALING_FACTOR",
    "NOTE", "INSTRUMENT_ID", "SPACECRAFT_CLOCK_COUNT", "GAIN_MODE_ID", "FRAME_ID",
    "RADIANCE_OFFSET", "SOLAR_DISTANCE", "PIXEL_AVERAGING_WIDTH", "QUALITY_FLAGS",
};
const std::size_t parameter_name_count = sizeof parameter_names / sizeof parameter_names[0];

// Names are drawn independently, so the same one can occur repeatedly in a label, even nested
// inside itself.
const char *const aggregate_names[] = {
    "IMAGE", "IMAGE_HEADER", "INSTRUMENT_STATE", "BAND_BIN", "GEOMETRY", "TELEMETRY",
    "CALIBRATION", "HISTORY", "DIMENSIONS", "PIXELS", "KERNELS", "ARCHIVE",
};
const std::size_t aggregate_name_count = sizeof aggregate_names / sizeof aggregate_names[0];

namespace {

// splitmix64: tiny, fast and fully specified, so the output never depends on the
// standard library's distributions.
class random_source {
public:
    explicit random_source(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        // Unsigned arithmetic wraps by design here. The state only moves by a constant step and
        // the mixing below works on a copy, so a seed of 0 is as usable as another.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // The result lies in 0 to bound - 1, so bound must not be 0.
    unsigned below(unsigned bound) { return static_cast<unsigned>(next() % bound); }

private:
    std::uint64_t state_;
};

const char *const words[] = {
    "image", "taken", "through", "the", "narrow", "angle", "camera", "during", "approach",
    "with", "onboard", "compression", "and", "dark", "current", "removed", "from", "each",
    "line", "of", "frame", "calibrated", "against", "flat", "field", "reference",
};
const char *const filters[] = {"RED", "GREEN", "BLUE", "CLEAR", "IR1", "UV3", "CB2", "MT3"};
const char *const units[] = {"NM", "MS", "KM", "DEGREE", "W/M**2/SR/UM", "PIXEL"};

// Holds references to the output and the random source, so both must outlive it. Lines end in CR
// LF.
class writer {
public:
    writer(std::string &out, random_source &random) : out_(out), random_(random) {}

    void line(int depth, const char *text) {
        indent(depth);
        out_ += text;
        out_ += "\r\n";
    }
    // Two spaces a level, so depth 2 gives four. A negative depth would turn into a huge count.
    void indent(int depth) { out_.append(static_cast<std::size_t>(depth) * 2, ' '); }

    void number(long long value) {
        char text[32];
        std::snprintf(text, sizeof text, "%lld", value);
        out_ += text;
    }
    // The fraction is padded to three digits: 12 and 7 give 12.007. The whole part stays below
    // whole_bound, which must not be 0.
    void real(unsigned whole_bound) {
        char text[48];
        std::snprintf(text, sizeof text, "%u.%03u", random_.below(whole_bound), random_.below(1000));
        out_ += text;
    }
    void based(unsigned base) {
        static const char digits[] = "0123456789ABCDEF";
        // The shift keeps the top 16 bits for base 2, 24 for base 8 and 32 for base 16, so the
        // result has at most 16, 8 and 8 digits and fits the buffer.
        std::uint64_t value = random_.next() >> (base == 2 ? 48 : base == 8 ? 40 : 32);
        char text[80];
        int length = 0;
        // Digits come out lowest first and are appended in reverse below: 10 in base 2 is stored
        // as 0101 and written as 2#1010#. Testing at the end of the loop gives zero its single
        // digit.
        do {
            text[length++] = digits[value % base];
            value /= base;
        } while (value != 0);
        number(base);
        out_ += '#';
        while (length > 0) out_ += text[--length];
        out_ += '#';
    }
    void sentence(unsigned word_count) {
        for (unsigned i = 0; i < word_count; ++i) {
            if (i) out_ += ' ';
            out_ += words[random_.below(sizeof words / sizeof words[0])];
        }
    }

    // One assignment; the name comes from parameter_names, the value kind from the name.
    void assignment(int depth) {
        // This one draw fixes both the name and the case below.
        unsigned kind = random_.below(static_cast<unsigned>(parameter_name_count));
        indent(depth);
        out_ += parameter_names[kind];
        out_ += " = ";
        switch (kind) {
        case 0: case 1: number(random_.below(8192) + 1); break;
        // Shifting 8 by 0, 1 or 2 gives 8, 16 or 32.
        case 2: number(8u << random_.below(3)); break;
        case 3: out_ += "MSB_UNSIGNED_INTEGER"; break;
        case 4: number(random_.below(12) + 1); break;
        case 5: based(16); break;
        case 6: based(2); break;
        case 7: based(8); break;
        case 8: real(900); out_ += " <MS>"; break;
        case 9: {
            out_ += '(';
            unsigned count = 2 + random_.below(6);
            for (unsigned i = 0; i < count; ++i) {
                if (i) out_ += ", ";
                real(1100);
                out_ += " <NM>";
            }
            out_ += ')';
            break;
        }
        case 10: {
            out_ += '{';
            unsigned count = 1 + random_.below(4);
            for (unsigned i = 0; i < count; ++i) {
                if (i) out_ += ", ";
                out_ += '"';
                out_ += filters[random_.below(sizeof filters / sizeof filters[0])];
                out_ += '"';
            }
            out_ += '}';
            break;
        }
        case 11: {
            out_ += '(';
            // Two to four rows of three integers, each from -1000 to 999.
            unsigned rows = 2 + random_.below(3);
            for (unsigned r = 0; r < rows; ++r) {
                if (r) out_ += ", ";
                out_ += '(';
                for (unsigned c = 0; c < 3; ++c) {
                    if (c) out_ += ", ";
                    number(static_cast<long long>(random_.below(2000)) - 1000);
                }
                out_ += ')';
            }
            out_ += ')';
            break;
        }
        case 12: {
            out_ += '"';
            unsigned lines = 1 + random_.below(4);
            for (unsigned l = 0; l < lines; ++l) {
                // Later lines of the text continue inside the same quotes, indented four levels
                // deeper than the statement: ten spaces at depth 1.
                if (l) {
                    out_ += "\r\n";
                    indent(depth + 4);
                }
                sentence(4 + random_.below(8));
            }
            out_ += '"';
            break;
        }
        case 13: {
            char text[48];
            // Days stop at 28 so that the date exists in every month, February included.
            std::snprintf(text, sizeof text, "20%02u-%02u-%02uT%02u:%02u:%02u.%03u", random_.below(25),
                          random_.below(12) + 1, random_.below(28) + 1, random_.below(24),
                          random_.below(60), random_.below(60), random_.below(1000));
            out_ += text;
            break;
        }
        case 14: out_ += "'SATURN'"; break;
        case 15: {
            char text[48];
            std::snprintf(text, sizeof text, "%u.%04uE-%02u", random_.below(10), random_.below(10000),
                          random_.below(12));
            out_ += text;
            break;
        }
        case 16: out_ += '"'; sentence(2 + random_.below(3)); out_ += '"'; break;
        case 17: out_ += "ISSNA"; break;
        case 18: out_ += "\"1/"; number(1400000000 + random_.below(100000000)); out_ += ".118\""; break;
        case 19: out_ += "(\"FULL\", \"SUM2\")"; break;
        case 20: out_ += "\"FRAME_"; number(random_.below(100000)); out_ += '"'; break;
        case 21: real(10); out_ += " <"; out_ += units[random_.below(sizeof units / sizeof units[0])];
                 out_ += '>'; break;
        case 22: real(1000000); out_ += " <KM>"; break;
        case 23: number(1 + random_.below(4)); break;
        default: out_ += "16#"; number(random_.below(10)); out_ += "F#"; break;
        }
        out_ += "\r\n";
    }

    void comment(int depth) {
        indent(depth);
        out_ += "/* ";
        sentence(3 + random_.below(6));
        out_ += " */\r\n";
    }

private:
    std::string &out_;
    random_source &random_;
};

}  // namespace

std::string generate_label(const label_shape &shape) {
    std::string out;
    // The extra room covers what is written past the target, since the last statement and the
    // closing lines come after it is reached.
    if (shape.bytes) out.reserve(shape.bytes + 4096);
    random_source random(shape.seed);
    writer write(out, random);
    std::size_t parameters = 0;
    // A target of 0 is ignored, and with both set the first one reached stops the label. At least
    // one must be nonzero, or the loop below never ends.
    auto done = [&] {
        return (shape.bytes && out.size() >= shape.bytes) ||
               (shape.parameters && parameters >= shape.parameters);
    };

    write.line(0, "PDS_VERSION_ID = PDS3");
    write.line(0, "/* File structure */");
    write.line(0, "RECORD_TYPE = FIXED_LENGTH");
    write.line(0, "RECORD_BYTES = 2048");
    // Counts the three header assignments but not the comment. A parameter target of 3 or less is
    // therefore met already, and the label gets no aggregate.
    parameters += 3;

    // Each round opens one top-level aggregate, fills it with assignments and up to two
    // levels of nested aggregates, and closes it.
    while (!done()) {
        const bool object = random.below(2) == 0;
        const char *keyword = object ? "OBJECT" : "GROUP";
        const char *name = aggregate_names[random.below(static_cast<unsigned>(aggregate_name_count))];
        std::string open = std::string(keyword) + " = " + name;
        std::string close = std::string(object ? "END_OBJECT" : "END_GROUP") + " = " + name;
        if (random.below(3) == 0) write.comment(0);
        write.line(0, open.c_str());
        ++parameters;
        int depth = 1;
        // closers[d] holds the closing line for the aggregate opened at depth d. Depth stays
        // between 1 and 3 while statements are added, so the indexes used are 0 to 2.
        std::string closers[3] = {close, "", ""};
        unsigned statements = 4 + random.below(20);
        // The target is checked before each statement, so the last aggregate may be cut short or
        // even left empty, but it is still closed below.
        for (unsigned s = 0; s < statements && !done(); ++s) {
            // Of 20 outcomes, 0 opens a nested aggregate, 1 closes one and 2 puts a comment before
            // an assignment. At depth 3 a 0, and at depth 1 a 1, becomes a plain assignment, so
            // the top-level aggregate is not closed here.
            unsigned roll = random.below(20);
            if (roll == 0 && depth < 3) {
                const char *inner = aggregate_names[random.below(static_cast<unsigned>(aggregate_name_count))];
                bool inner_object = random.below(2) == 0;
                write.line(depth, (std::string(inner_object ? "OBJECT" : "GROUP") + " = " + inner).c_str());
                closers[depth] = std::string(inner_object ? "END_OBJECT" : "END_GROUP") + " = " + inner;
                ++depth;
                ++parameters;
            } else if (roll == 1 && depth > 1) {
                // Depth drops first, so the closing line gets the index and indentation of its
                // opening line.
                --depth;
                write.line(depth, closers[depth].c_str());
            } else {
                if (roll == 2) write.comment(depth);
                write.assignment(depth);
                ++parameters;
            }
        }
        // Closes whatever is still open, innermost first: from depth 3 it writes closers 2, 1 and
        // 0. This keeps the label balanced wherever the target stopped it.
        while (depth > 0) {
            --depth;
            write.line(depth, closers[depth].c_str());
        }
    }
    write.line(0, "END");
    return out;
}

}  // namespace bench

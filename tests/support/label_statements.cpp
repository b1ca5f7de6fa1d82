#include "label_statements.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace label_statements {

namespace {

const char *kind_of(const KVAL_parameter *parameter) {
    if (KVAL_IS_AGGREGATE(parameter->classification))
        return parameter->classification == KVAL_OBJECT ? "OBJECT" : "GROUP";
    return parameter->classification == KVAL_ASSIGNMENT ? "=" : "TOKEN";
}

// A statement's text before its value, and where its value's text lies in the stream of
// all values written (start and end offsets; equal when it has none).
struct statement_text {
    std::string head;
    long value_start = 0, value_end = 0;
};

void collect(const KVAL_parameter *aggregate, FILE *values, std::vector<statement_text> &out) {
    for (KVAL_parameter **member = aggregate->value.parameters; member && *member; ++member) {
        const KVAL_parameter *parameter = *member;
        statement_text text;
        text.head = std::string(parameter->name ? parameter->name : "") + '\t' + kind_of(parameter) + '\t';
        text.value_start = text.value_end = std::ftell(values);
        if (parameter->classification == KVAL_ASSIGNMENT && parameter->value.value != nullptr) {
            KVAL_write_value(parameter->value.value, values);
            text.value_end = std::ftell(values);
        }
        out.push_back(text);
        if (KVAL_IS_AGGREGATE(parameter->classification)) collect(parameter, values, out);
    }
}

}  // namespace

std::vector<std::string> of_tree(const KVAL_parameter *root) {
    std::vector<std::string> statements;
    if (root == nullptr) return statements;
    char *buffer = nullptr;
    std::size_t size = 0;
    FILE *values = open_memstream(&buffer, &size);
    if (values == nullptr) return statements;
    std::vector<statement_text> texts;
    collect(root, values, texts);
    std::fclose(values);
    for (const statement_text &text : texts)
        statements.push_back(text.head + std::string(buffer + text.value_start, buffer + text.value_end));
    std::free(buffer);
    return statements;
}

std::vector<std::size_t> places(const std::string &text) {
    std::vector<std::size_t> offsets;
    const char *cursor = text.c_str();
    for (;;) {
        const char *start = KVAL_skip_white_space_and_comments(cursor);
        const char *end = nullptr;
        KVAL_parameter *statement = KVAL_scan_parameter(cursor, &end);
        if (statement == nullptr || start == nullptr) return offsets;
        int classification = statement->classification;
        KVAL_free_parameter(statement);
        if (classification == KVAL_END) return offsets;
        if ((classification & KVAL_END_MARK) == 0) offsets.push_back(static_cast<std::size_t>(start - text.c_str()));
        cursor = end;
    }
}

std::vector<std::size_t> missing(const std::vector<std::string> &original, const std::vector<std::string> &damaged) {
    std::map<std::string, long> kept;
    for (const std::string &statement : damaged) ++kept[statement];
    std::vector<std::size_t> lost;
    for (std::size_t i = 0; i < original.size(); ++i) {
        auto found = kept.find(original[i]);
        if (found != kept.end() && found->second > 0) --found->second;
        else lost.push_back(i);
    }
    return lost;
}

}  // namespace label_statements

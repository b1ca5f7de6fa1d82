// Making, copying, releasing, counting and indexing parameter and value records.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "VESK_strings.h"
#include "internal.h"
#include "tree_walk.h"

using namespace kval_internal;

namespace {

// Process-wide: a tree released in one thread may be one that another thread's search
// remembers.
std::atomic<unsigned long> released_lists{0};

char *copy_text(const char *text) { return vesk::strndup(text, std::strlen(text)); }

template <typename Record>
Record **single_member_list(Record *member) {
    auto **list = static_cast<Record **>(std::calloc(2, sizeof(Record *)));
    if (list != nullptr) list[0] = member;
    return list;
}

KVAL_parameter *discard_parameter(KVAL_parameter *record, int code) {
    KVAL_free_parameter(record);
    KVAL_errno = code;
    return nullptr;
}

KVAL_value *discard_value(KVAL_value *record, int code) {
    KVAL_free_value(record);
    KVAL_errno = code;
    return nullptr;
}

// A type with both the string and the array bit would be stored as a string and
// read as a member list by every other operation, so no such record is made.
bool is_ambiguous_type(int type) { return (type & KVAL_STRING) && (type & KVAL_ARRAY); }

}  // namespace

namespace kval_internal {

void note_lists_released() { released_lists.fetch_add(1, std::memory_order_relaxed); }
unsigned long lists_released() { return released_lists.load(std::memory_order_relaxed); }

}  // namespace kval_internal

extern "C" {

KVAL_parameter *KVAL_new_parameter(const char *name, int classification, void *value,
                                   const char *comment, void *data) {
    KVAL_errno = KVAL_NO_ERROR;
    auto *record = static_cast<KVAL_parameter *>(std::calloc(1, sizeof(KVAL_parameter)));
    if (record == nullptr) {
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        return nullptr;
    }
    record->classification = classification;
    // The first field of either record kind tells which kind the value argument is.
    int value_code = value ? *static_cast<const int32_t *>(value) : 0;
    if (classification == 0) {
        if (name != nullptr) {
            record->classification = classify_name(name);
        } else if (value == nullptr) {
            if (comment != nullptr || data != nullptr) KVAL_errno = KVAL_BAD_ARGUMENT;
            return record;
        } else if (is_parameter_code(value_code)) {
            record->classification = KVAL_GROUP;
        } else if (is_value_code(value_code)) {
            record->classification = KVAL_ASSIGNMENT;
        }
    } else if (!is_parameter_code(classification)) {
        return discard_parameter(record, KVAL_BAD_ARGUMENT);
    }
    if (name != nullptr && (record->name = copy_text(name)) == nullptr)
        return discard_parameter(record, KVAL_OUT_OF_MEMORY);
    if (comment != nullptr && (record->comment = copy_text(comment)) == nullptr)
        return discard_parameter(record, KVAL_OUT_OF_MEMORY);
    if (value != nullptr) {
        if (is_value_code(value_code)) {
            if (record->classification != KVAL_ASSIGNMENT)
                return discard_parameter(record, KVAL_ILLEGAL_SYNTAX);
            record->value.value = static_cast<KVAL_value *>(value);
        } else {
            if (!is_aggregate(record->classification))
                return discard_parameter(record, KVAL_ILLEGAL_SYNTAX);
            KVAL_parameter **list = single_member_list(static_cast<KVAL_parameter *>(value));
            if (list == nullptr) return discard_parameter(record, KVAL_OUT_OF_MEMORY);
            record->value.parameters = list;
        }
    }
    record->data = data;
    return record;
}

KVAL_value *KVAL_new_value(int type, const void *datum, int base, const char *units) {
    KVAL_errno = KVAL_NO_ERROR;
    auto *record = static_cast<KVAL_value *>(std::calloc(1, sizeof(KVAL_value)));
    if (record == nullptr) {
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        return nullptr;
    }
    record->type = type;
    if (type == 0) {
        if (datum != nullptr || base != 0 || units != nullptr) KVAL_errno = KVAL_BAD_ARGUMENT;
        return record;
    }
    if (!is_value_code(type) || is_ambiguous_type(type)) return discard_value(record, KVAL_BAD_ARGUMENT);
    if (units != nullptr && (record->units = copy_text(units)) == nullptr)
        return discard_value(record, KVAL_OUT_OF_MEMORY);
    if (datum == nullptr) return record;
    if (type == KVAL_INTEGER) {
        if (base == 0) base = 10;
        if (base > -2 && base < 2) return discard_value(record, KVAL_BAD_ARGUMENT);
        if (base > 36 || base < -36) return discard_value(record, KVAL_BAD_ARGUMENT);
        record->datum.integer = *static_cast<const long *>(datum);
        record->base = base;
    } else if (type == KVAL_REAL) {
        record->datum.real = *static_cast<const double *>(datum);
    } else if (type & KVAL_STRING) {
        if ((record->datum.string = copy_text(static_cast<const char *>(datum))) == nullptr)
            return discard_value(record, KVAL_OUT_OF_MEMORY);
    } else if (type & KVAL_ARRAY) {
        auto *member = static_cast<KVAL_value *>(const_cast<void *>(datum));
        if (!is_value_code(member->type)) {
            record->datum.list = nullptr;
            return discard_value(record, KVAL_ILLEGAL_SYNTAX);
        }
        KVAL_value **list = single_member_list(member);
        if (list == nullptr) return discard_value(record, KVAL_OUT_OF_MEMORY);
        record->datum.list = list;
    }
    return record;
}

KVAL_parameter *KVAL_duplicate_parameter(const KVAL_parameter *parameter) {
    // A null argument has nothing to copy: refused like the counts refuse it.
    if (parameter == nullptr) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        return nullptr;
    }
    auto *copy = static_cast<KVAL_parameter *>(std::calloc(1, sizeof(KVAL_parameter)));
    if (copy == nullptr) {
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        return nullptr;
    }
    copy->classification = parameter->classification;
    if (parameter->name != nullptr && (copy->name = copy_text(parameter->name)) == nullptr)
        return discard_parameter(copy, KVAL_OUT_OF_MEMORY);
    if (parameter->comment != nullptr && (copy->comment = copy_text(parameter->comment)) == nullptr)
        return discard_parameter(copy, KVAL_OUT_OF_MEMORY);
    int count = KVAL_count_parameters(parameter);
    if (count > 0) {
        auto **list = static_cast<KVAL_parameter **>(
            std::calloc(static_cast<std::size_t>(count) + 1, sizeof(KVAL_parameter *)));
        if (list == nullptr) return discard_parameter(copy, KVAL_OUT_OF_MEMORY);
        copy->value.parameters = list;
        for (int index = 0; index < count; ++index) {
            list[index] = KVAL_duplicate_parameter(parameter->value.parameters[index]);
            if (list[index] == nullptr) {
                int code = KVAL_errno;
                KVAL_free_parameter(copy);
                KVAL_errno = code;
                return nullptr;
            }
        }
    } else {
        KVAL_errno = KVAL_NO_ERROR;
        // An aggregate without members keeps a null list; only other records own a value.
        if (!is_aggregate(parameter->classification) && parameter->value.value != nullptr) {
            copy->value.value = KVAL_duplicate_value(parameter->value.value);
            if (copy->value.value == nullptr) {
                int code = KVAL_errno;
                KVAL_free_parameter(copy);
                KVAL_errno = code;
                return nullptr;
            }
        }
    }
    copy->data = parameter->data;
    return copy;
}

KVAL_value *KVAL_duplicate_value(const KVAL_value *value) {
    if (value == nullptr) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        return nullptr;
    }
    auto *copy = static_cast<KVAL_value *>(std::calloc(1, sizeof(KVAL_value)));
    if (copy == nullptr) {
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        return nullptr;
    }
    copy->type = value->type;
    copy->base = value->base;
    if (value->units != nullptr && (copy->units = copy_text(value->units)) == nullptr)
        return discard_value(copy, KVAL_OUT_OF_MEMORY);
    int count = KVAL_count_values(value);
    if (count > 0 && (value->type & KVAL_ARRAY)) {
        auto **list = static_cast<KVAL_value **>(
            std::calloc(static_cast<std::size_t>(count) + 1, sizeof(KVAL_value *)));
        if (list == nullptr) return discard_value(copy, KVAL_OUT_OF_MEMORY);
        copy->datum.list = list;
        for (int index = 0; index < count; ++index) {
            list[index] = KVAL_duplicate_value(value->datum.list[index]);
            if (list[index] == nullptr) {
                int code = KVAL_errno;
                KVAL_free_value(copy);
                KVAL_errno = code;
                return nullptr;
            }
        }
    } else {
        KVAL_errno = KVAL_NO_ERROR;
        if ((value->type & KVAL_STRING) && !(value->type & KVAL_ARRAY)) {
            if (value->datum.string != nullptr &&
                (copy->datum.string = copy_text(value->datum.string)) == nullptr)
                return discard_value(copy, KVAL_OUT_OF_MEMORY);
        } else {
            copy->datum = value->datum;
        }
    }
    return copy;
}

void KVAL_free_parameter(KVAL_parameter *parameter) {
    if (parameter == nullptr) return;
    std::free(parameter->name);
    if (parameter->value.value != nullptr) {
        if (is_aggregate(parameter->classification)) {
            for (KVAL_parameter **member = parameter->value.parameters; *member; ++member)
                KVAL_free_parameter(*member);
            std::free(parameter->value.parameters);
            note_lists_released();
        } else {
            KVAL_free_value(parameter->value.value);
        }
    }
    std::free(parameter->comment);
    std::free(parameter);
}

void KVAL_free_value(KVAL_value *value) {
    if (value == nullptr) return;
    if (value->type & KVAL_ARRAY) {
        if (value->datum.list != nullptr) {
            for (KVAL_value **member = value->datum.list; *member; ++member) KVAL_free_value(*member);
            std::free(value->datum.list);
            note_lists_released();
        }
    } else if (value->type & KVAL_STRING) {
        std::free(value->datum.string);
    }
    std::free(value->units);
    std::free(value);
}

int KVAL_count_parameters(const KVAL_parameter *aggregate) {
    KVAL_errno = KVAL_NO_ERROR;
    if (aggregate == nullptr) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        return -1;
    }
    if (!is_aggregate(aggregate->classification)) {
        KVAL_errno = KVAL_ILLEGAL_SYNTAX;
        return -1;
    }
    if (aggregate->value.parameters == nullptr) {
        KVAL_errno = KVAL_EMPTY;
        return 0;
    }
    int count = 0;
    while (aggregate->value.parameters[count] != nullptr) ++count;
    return count;
}

int KVAL_count_all_parameters(const KVAL_parameter *aggregate) {
    int count = KVAL_count_parameters(aggregate);
    if (count <= 0) return count;
    int total = count;
    for (int index = 0; index < count; ++index) {
        const KVAL_parameter *member = aggregate->value.parameters[index];
        if (is_aggregate(member->classification)) {
            int inner = KVAL_count_all_parameters(member);
            if (inner > 0) total += inner;
        }
    }
    return total;
}

int KVAL_count_values(const KVAL_value *value) {
    KVAL_errno = KVAL_NO_ERROR;
    if (value == nullptr) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        return -1;
    }
    if (!(value->type & KVAL_ARRAY)) {
        KVAL_errno = KVAL_ILLEGAL_SYNTAX;
        return is_value_code(value->type) ? 1 : -1;
    }
    if (value->datum.list == nullptr) {
        KVAL_errno = KVAL_EMPTY;
        return 0;
    }
    int count = 0;
    while (value->datum.list[count] != nullptr) ++count;
    return count;
}

int KVAL_count_all_values(const KVAL_value *value) {
    int count = KVAL_count_values(value);
    if (count <= 0 || KVAL_errno == KVAL_ILLEGAL_SYNTAX) return count;
    int total = count;
    for (int index = 0; index < count; ++index) {
        const KVAL_value *member = value->datum.list[index];
        if (member->type & KVAL_ARRAY) {
            int inner = KVAL_count_all_values(member);
            if (inner > 0) total += inner;
        }
    }
    return total;
}

int KVAL_index_parameter(const KVAL_parameter *aggregate, const KVAL_parameter *parameter) {
    int count = KVAL_count_parameters(aggregate);
    if (count < 0) return -1;
    for (int index = 0; index < count; ++index)
        if (aggregate->value.parameters[index] == parameter) {
            KVAL_errno = KVAL_NO_ERROR;
            return index;
        }
    KVAL_errno = KVAL_EMPTY;
    return -1;
}

int KVAL_index_value(const KVAL_value *array, const KVAL_value *value) {
    KVAL_errno = KVAL_NO_ERROR;
    if (array == nullptr) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        return -1;
    }
    if (!(array->type & KVAL_ARRAY)) {
        KVAL_errno = KVAL_ILLEGAL_SYNTAX;
        return -1;
    }
    if (array->datum.list != nullptr)
        for (int index = 0; array->datum.list[index] != nullptr; ++index)
            if (array->datum.list[index] == value) return index;
    KVAL_errno = KVAL_EMPTY;
    return -1;
}

}  // extern "C"

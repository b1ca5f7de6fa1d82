// VICAR labels in C++: reading a file with its end-of-file label, and the label grouped
// as VICAR users read it (system items, property sections, history tasks). Header-only,
// on kval.hpp, kval_json.hpp and KVAL_get_PDS_EOL.h: link KVAL::KVAL_get_PDS_EOL.
//
// The readers keep a VICAR label flat, every item a member of the root in the order of the
// text, the end-of-file label appended as the aggregate "EOL". The grouped view reads that
// tree without changing it.
#ifndef KVAL_VICAR_HPP
#define KVAL_VICAR_HPP

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KVAL_get_PDS_EOL.h"
#include "kval.hpp"
#include "kval_json.hpp"

namespace kval {

// The tag of the reads that also read a VICAR file's end-of-file label.
struct end_of_file_label_t {
    explicit constexpr end_of_file_label_t() = default;
};
inline constexpr end_of_file_label_t end_of_file_label{};

namespace detail {

// Points a message that showed a text of the old list at the same text of the new one.
// The messages are visited in the order their texts were kept, so one walk suffices.
inline void repoint(const char *&message, const std::vector<std::string> &old, const std::vector<std::string> &grown,
                    std::size_t &at) noexcept {
    if (at < old.size() && message == old[at].c_str()) message = grown[at++].c_str();
}

// Room in the result's texts and warnings for this many more, without moving a text that
// a message shows: the texts are copied into a larger list and the messages pointed
// there. False when memory runs out, the result unchanged.
inline bool make_room(result &got, std::size_t more) noexcept {
    try {
        got.warnings.reserve(got.warnings.size() + more);
        std::vector<std::string> grown;
        grown.reserve(got.texts.size() + more + 1);
        for (const std::string &text : got.texts) grown.push_back(text);
        std::size_t at = 0;
        repoint(got.message, got.texts, grown, at);
        for (warning &repair : got.warnings) repoint(repair.message, got.texts, grown, at);
        got.texts.swap(grown);
    } catch (...) {
        return false;
    }
    return true;
}

// Takes the verdict of the end-of-file label's read into the result: its repairs as
// warnings of that label, the worse outcome of the two reads, and where it stopped.
inline void take_end_of_file_verdict(result &got) noexcept {
    const KVAL_verdict &verdict = *KVAL_last_verdict();
    read_outcome outcome = outcome_of(verdict);
    if (outcome > got.outcome) got.outcome = outcome;
    got.end_of_file.appended = true;
    got.end_of_file.code = verdict.stop.code;
    got.end_of_file.line = verdict.stop.line;
    got.end_of_file.column = verdict.stop.column;
    got.end_of_file.message = error_message(verdict.stop.code);
    if (verdict.incomplete != 0) got.incomplete = true;
    if (!make_room(got, verdict.repair_count)) {
        got.incomplete = true;
        return;
    }
    for (std::size_t at = 0; at < verdict.repair_count; ++at) {
        const KVAL_finding &repair = verdict.repairs[at];
        got.warnings.push_back(
            warning{repair.code, kept_message(got, repair), repair.offset, repair.line, repair.column, true});
    }
    got.end_of_file.message = kept_message(got, verdict.stop);
}

// Reads the end-of-file label behind a front label read to its end, with the same options.
inline void append_end_of_file_label(std::FILE *stream, const options &chosen, result &got) noexcept {
    if (!got.tree || got.stopped() || got.cut()) return;
    KVAL_options settings = c_options(chosen);
    if (KVAL_get_PDS_EOL_with(stream, got.tree.get(), &settings) != nullptr) {
        take_end_of_file_verdict(got);
        return;
    }
    got.end_of_file.code = KVAL_errno;
    got.end_of_file.message = error_message(got.end_of_file.code);
}

}  // namespace detail

// Reads the label at the stream's position (as read(stream, chosen)) and then, when it
// announces one (EOL = 1), the end-of-file label, which is appended to the tree as its
// last member, the aggregate "EOL". The stream must be seekable and at the start of the
// file. Its repairs join warnings, marked end_of_file_label; outcome is the worse of the
// two reads, while code, message, line and column stay those of the front label; what
// became of the end-of-file label is in end_of_file.
inline result read(std::FILE *stream, end_of_file_label_t, const options &chosen = {}) noexcept {
    result got = read(stream, chosen);
    detail::append_end_of_file_label(stream, chosen, got);
    return got;
}
inline result read(const std::filesystem::path &path, end_of_file_label_t, const options &chosen = {}) {
    result failed;
    detail::file_handle stream = detail::open_label_file(path, failed);
    if (!stream) return failed;
    return read(stream.get(), end_of_file_label, chosen);
}

// One PROPERTY section: the PROPERTY item that names it and the items up to the next
// section.
struct vicar_property {
    const_node property;
    std::vector<const_node> items;
    std::string_view name() const noexcept { return property.as_string().value_or(std::string_view()); }
};

// One HISTORY task: the TASK item, the USER and DAT_TIM that follow it (empty views where
// the task lacks them) and its other items up to the next section.
struct vicar_task {
    const_node task;
    const_node user;
    const_node date_time;
    std::vector<const_node> items;
    std::string_view name() const noexcept { return task.as_string().value_or(std::string_view()); }
};

// A label (front or end-of-file) in sections: the items before the first PROPERTY or
// TASK (for the front label the system items, LBLSIZE to the binary label's sizes; for
// the end-of-file label its LBLSIZE and what continues the front label's last section),
// then the property sections and the history tasks, each in the order of the text.
struct vicar_sections {
    std::vector<const_node> system;
    std::vector<vicar_property> properties;
    std::vector<vicar_task> history;
};

// A VICAR label as its users read it: the front label's sections and, when the tree holds
// one, the end-of-file label's.
struct vicar_view {
    vicar_sections front;
    std::optional<vicar_sections> end_of_file;
};

// The key of the end-of-file label in the JSON of the view: no VICAR keyword (upper-case
// letters, digits and underscores) nor PVL name holds a space, so it never meets the
// front label's own EOL item or any other.
inline constexpr char vicar_end_of_file_key[] = "EOL label";

namespace detail {

inline bool is_end_of_file_label(const KVAL_parameter *member) noexcept {
    return is_aggregate(member) && same_name(member->name, "EOL");
}

// Sorts one member into the sections: PROPERTY and TASK open a section, USER and DAT_TIM
// right after TASK belong to the task, anything else to the section open at the time.
inline void place_item(vicar_sections &sections, const_node item, bool &in_task) {
    const char *name = item.get()->name;
    if (same_name(name, "PROPERTY")) {
        sections.properties.push_back(vicar_property{item, {}});
        in_task = false;
    } else if (same_name(name, "TASK")) {
        sections.history.push_back(vicar_task{item, {}, {}, {}});
        in_task = true;
    } else if (in_task) {
        vicar_task &task = sections.history.back();
        bool opening = task.items.empty();  // USER and DAT_TIM come first in a task
        if (opening && !task.user && same_name(name, "USER")) {
            task.user = item;
        } else if (opening && !task.date_time && same_name(name, "DAT_TIM")) {
            task.date_time = item;
        } else {
            task.items.push_back(item);
        }
    } else if (!sections.properties.empty()) {
        sections.properties.back().items.push_back(item);
    } else {
        sections.system.push_back(item);
    }
}

// The sections of an aggregate's members, leaving out closing statements and, at the
// root, the end-of-file label.
inline vicar_sections sections_of(const KVAL_parameter *aggregate) {
    vicar_sections sections;
    bool in_task = false;
    for (const_node member : const_node(aggregate).members()) {
        if ((member.get()->classification & KVAL_END_MARK) != 0 || is_end_of_file_label(member.get())) continue;
        place_item(sections, member, in_task);
    }
    return sections;
}

}  // namespace detail

// The view of a tree that a reader made of a VICAR label; names are compared without
// regard to case, as the search compares them. The end-of-file label is the root's aggregate "EOL", which
// read(path, end_of_file_label) and KVAL_get_PDS_EOL append. A null tree gives an empty
// view.
inline vicar_view vicar_view_of(const KVAL_parameter *root) {
    vicar_view view;
    view.front = detail::sections_of(root);
    for (const KVAL_parameter *member : members(root))
        if (detail::is_end_of_file_label(member)) view.end_of_file = detail::sections_of(member);
    return view;
}
inline vicar_view vicar_view_of(const parameter_ptr &root) { return vicar_view_of(root.get()); }

namespace detail {

// Writes JSON objects of named parts, each part already JSON at its depth. Members that
// share a name (compared exactly, as JSON keys are) become one key whose value is the
// array of their values, as to_json writes an aggregate.
class vicar_json_writer {
public:
    explicit vicar_json_writer(const json_options &chosen) : chosen_(chosen) {}

    std::string sections(const vicar_sections &label, const std::optional<vicar_sections> &end_of_file,
                         std::size_t depth) const {
        std::vector<std::pair<std::string_view, std::string>> parts = items(label.system, depth + 1);
        if (!label.properties.empty()) parts.emplace_back("PROPERTY", properties(label.properties, depth + 1));
        if (!label.history.empty()) parts.emplace_back("TASK", history(label.history, depth + 1));
        if (end_of_file) parts.emplace_back(vicar_end_of_file_key, sections(*end_of_file, std::nullopt, depth + 1));
        return object(parts, depth);
    }

private:
    std::string properties(const std::vector<vicar_property> &all, std::size_t depth) const {
        std::vector<std::pair<std::string_view, std::string>> parts;
        for (const vicar_property &section : all)
            parts.emplace_back(section.name(), object(items(section.items, depth + 2), depth + 1));
        return object(parts, depth);
    }

    std::string history(const std::vector<vicar_task> &tasks, std::size_t depth) const {
        std::vector<std::string> objects;
        for (const vicar_task &task : tasks) {
            std::vector<const_node> named{task.task};
            if (task.user) named.push_back(task.user);
            if (task.date_time) named.push_back(task.date_time);
            named.insert(named.end(), task.items.begin(), task.items.end());
            objects.push_back(object(items(named, depth + 2), depth + 1));
        }
        return array(objects, depth);
    }

    // The items as key and JSON of the value, those that share a name joined.
    std::vector<std::pair<std::string_view, std::string>> items(const std::vector<const_node> &all,
                                                                std::size_t depth) const {
        std::vector<std::pair<std::string_view, std::vector<const_node>>> groups;
        std::unordered_map<std::string_view, std::size_t> group_of;
        for (const_node item : all) {
            auto placed = group_of.emplace(item.name(), groups.size());
            if (placed.second) groups.emplace_back(item.name(), std::vector<const_node>());
            groups[placed.first->second].second.push_back(item);
        }
        std::vector<std::pair<std::string_view, std::string>> parts;
        for (const auto &group : groups) {
            if (group.second.size() == 1) {
                parts.emplace_back(group.first, nested(to_json(group.second.front().get(), chosen_), depth));
                continue;
            }
            std::vector<std::string> values;
            for (const_node item : group.second) values.push_back(nested(to_json(item.get(), chosen_), depth + 1));
            parts.emplace_back(group.first, array(values, depth));
        }
        return parts;
    }

    std::string object(const std::vector<std::pair<std::string_view, std::string>> &parts, std::size_t depth) const {
        if (parts.empty()) return "{}";
        std::string out = "{";
        for (std::size_t at = 0; at < parts.size(); ++at) {
            out += at > 0 ? "," : "";
            out += line_break(depth + 1);
            append_json_string(out, parts[at].first);
            out += chosen_.indent > 0 ? ": " : ":";
            out += parts[at].second;
        }
        return out + line_break(depth) + "}";
    }

    std::string array(const std::vector<std::string> &values, std::size_t depth) const {
        if (values.empty()) return "[]";
        std::string out = "[";
        for (std::size_t at = 0; at < values.size(); ++at) {
            out += at > 0 ? "," : "";
            out += line_break(depth + 1) + values[at];
        }
        return out + line_break(depth) + "]";
    }

    // JSON written at depth 0 moved to this depth: every line after the first indented.
    // A JSON string holds no line break of its own, so each one is between tokens.
    std::string nested(const std::string &json, std::size_t depth) const {
        if (chosen_.indent <= 0) return json;
        std::string out;
        for (char c : json) {
            out += c;
            if (c == '\n') out.append(depth * static_cast<std::size_t>(chosen_.indent), ' ');
        }
        return out;
    }

    std::string line_break(std::size_t depth) const {
        if (chosen_.indent <= 0) return std::string();
        return '\n' + std::string(depth * static_cast<std::size_t>(chosen_.indent), ' ');
    }

    const json_options &chosen_;
};

}  // namespace detail

// The view as JSON: the front label's system items by name, then "PROPERTY", an object
// of the property sections by name, each an object of its items; "TASK", an array of the
// history tasks in order, each an object of TASK, USER, DAT_TIM and its items; and, when
// the tree holds one, the end-of-file label's sections alike under vicar_end_of_file_key
// ("EOL label"). PROPERTY and TASK never name a system item, since each opens a section.
// Values are written as to_json writes them; items that share a name within a section
// become one key with the array of their values. No line break at the end.
inline std::string to_vicar_json(const vicar_view &view, const json_options &chosen = {}) {
    return detail::vicar_json_writer(chosen).sections(view.front, view.end_of_file, 0);
}
inline std::string to_vicar_json(const KVAL_parameter *root, const json_options &chosen = {}) {
    return to_vicar_json(vicar_view_of(root), chosen);
}

}  // namespace kval

#endif

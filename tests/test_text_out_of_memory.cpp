// The tree-to-text functions of the C++ layer with every allocation refused in turn: a
// refusal gives std::bad_alloc, or the memory code with an empty text where the function
// reports a code; a run without refusal gives the whole text; nothing is left allocated.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "alloc_fail.h"
#include "kval_json.hpp"
#include "test_text.h"

namespace {
// Blocks of operator new not yet given back. The memory stream of to_string takes its
// block inside the C library, past the injector, so only these are balanced here (the
// address sanitizer's leak check sees the rest).
std::atomic<long> cxx_live{0};

void give_back(void *block) noexcept {
    if (block != nullptr) --cxx_live;
    std::free(block);
}
}  // namespace

// operator new through malloc, which the test binaries wrap, so that its allocations are
// refused in turn like the library's own. Out of line, so that a tool that replaces
// operator new (valgrind) replaces all of these: the test then skips.
[[gnu::noinline]] void *operator new(std::size_t size) {
    void *block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) throw std::bad_alloc();
    ++cxx_live;
    return block;
}
[[gnu::noinline]] void operator delete(void *block) noexcept { give_back(block); }
[[gnu::noinline]] void operator delete(void *block, std::size_t) noexcept { give_back(block); }

namespace {

struct text_function {
    const char *what;
    std::function<std::string(int &code)> write;
};

// Whether operator new is the one above.
bool new_is_ours() {
    const long before = cxx_live;
    void *probe = ::operator new(64);
    const bool counted = cxx_live != before;
    ::operator delete(probe);
    return counted;
}

TEST(TextOutOfMemory, EachRefusalIsReportedAndLeavesNothing) {
    if (!new_is_ours()) GTEST_SKIP() << "operator new is replaced by a tool";
    std::string label = test_text::read_file(std::string(KVAL_EXAMPLES_DIR) + "/cpp/image.lbl");
    kval::result read = kval::parse(label);
    ASSERT_TRUE(read.tree) << read.message;
    const KVAL_parameter *tree = read.tree.get();
    const KVAL_parameter *image = read["IMAGE"].get();
    ASSERT_NE(image, nullptr);
    kval::value_ptr sequence(KVAL_scan_value("(1, (2.5 <m>, \"three\"), {RED, GREEN})", nullptr));
    ASSERT_TRUE(sequence);
    kval::json_options compact;
    compact.indent = 0;
    const text_function functions[] = {
        {"to_json of a tree", [&](int &) { return kval::to_json(tree); }},
        {"to_json on one line", [&](int &) { return kval::to_json(tree, compact); }},
        {"to_json of a value", [&](int &) { return kval::to_json(sequence.get()); }},
        {"to_string of a tree", [&](int &code) { return kval::to_string(tree, 0, &code); }},
        {"to_string of an object", [&](int &code) { return kval::to_string(image, 1, &code); }},
        {"to_string of a value", [&](int &code) { return kval::to_string(sequence.get(), &code); }},
        {"to_string in a style", [&](int &code) { return kval::to_string(tree, kval::style::isis, &code); }},
    };
    for (const text_function &function : functions) {
        SCOPED_TRACE(function.what);
        int code = -1;
        const std::string whole = function.write(code);
        ASSERT_GT(whole.size(), 10u);
        long refusals = 0;
        for (long nth = 1;; ++nth) {
            const long before = cxx_live;
            std::string text = "untouched";
            bool threw = false;
            code = -1;
            alloc_fail::fail_at(nth);
            try {
                text = function.write(code);
            } catch (const std::bad_alloc &) {
                threw = true;
            }
            const bool refused = alloc_fail::disarm();
            if (!refused) {
                EXPECT_FALSE(threw);
                EXPECT_EQ(text, whole);
                break;
            }
            ++refusals;
            if (!threw) {
                EXPECT_EQ(code, KVAL_OUT_OF_MEMORY) << "allocation " << nth;
                EXPECT_EQ(text, "") << "allocation " << nth;
            }
            text.clear();
            text.shrink_to_fit();
            EXPECT_EQ(cxx_live, before) << "left allocated when allocation " << nth << " was refused";
            ASSERT_LT(nth, 100000);
        }
        EXPECT_GT(refusals, 0);
    }
}

}  // namespace

// The pool: workers take the next input from a shared counter and run ahead of the
// writer while what waits to be written stays small, so that one slow file neither
// stalls the others nor makes the outputs of thousands of them pile up in memory.
#include "parallel_runner.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "output.h"

namespace kval_cli {

namespace {

// How far the workers may run ahead of the writer: at most WINDOW_PER_THREAD inputs a
// thread, and beyond the input the writer waits for only while the outputs held are
// below OUTPUT_BUDGET bytes. A label that takes a hundred times longer than most then
// leaves the other threads busy.
constexpr std::size_t WINDOW_PER_THREAD = 64;
constexpr std::size_t OUTPUT_BUDGET = 64u << 20;

// Fewer inputs than this finish before a progress line would help.
constexpr std::size_t PROGRESS_FROM = 50;
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(200);

class progress_line {
public:
    progress_line(std::size_t total)
        : total_(total), shown_(total >= PROGRESS_FROM && isatty(STDERR_FILENO) == 1) {}

    void update(std::size_t done) {
        if (!shown_) return;
        auto now = std::chrono::steady_clock::now();
        if (drawn_ && now - last_ < PROGRESS_INTERVAL) return;
        last_ = now;
        drawn_ = true;
        std::fprintf(stderr, "\r\033[Kkval: %zu of %zu files", done, total_);
        std::fflush(stderr);
    }
    // Wipes the line before other text goes to the terminal.
    void clear() {
        if (!drawn_) return;
        std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }

private:
    std::size_t total_;
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_;
};

class ordered_writer {
public:
    explicit ordered_writer(std::size_t total) : progress_(total) {}

    // Writes one output; false once standard output has failed.
    bool write(const job_output &output, std::size_t done) {
        if (!output.err.empty()) {
            progress_.clear();
            std::fwrite(output.err.data(), 1, output.err.size(), stderr);
        }
        if (!write_out(output.out)) failed_ = true;
        progress_.update(done);
        return !failed_;
    }
    bool finish() {
        progress_.clear();
        if (!flush_out()) failed_ = true;
        return !failed_;
    }

private:
    progress_line progress_;
    bool failed_ = false;
};

bool run_in_order(std::size_t count, const job &work) {
    ordered_writer writer(count);
    for (std::size_t index = 0; index < count; ++index)
        if (!writer.write(work(index), index + 1)) break;
    return writer.finish();
}

class pool {
public:
    pool(std::size_t count, unsigned threads, const job &work)
        : count_(count), window_(static_cast<std::size_t>(threads) * WINDOW_PER_THREAD), work_(work),
          slots_(window_) {}

    bool run(unsigned threads) {
        std::vector<std::thread> workers;
        for (unsigned at = 0; at < threads; ++at) workers.emplace_back([this] { work_loop(); });
        ordered_writer writer(count_);
        bool written = true;
        for (std::size_t index = 0; index < count_; ++index) {
            job_output output = wait_for(index);
            if (written && !writer.write(output, index + 1)) {
                written = false;
                stop();
            }
            if (!written) break;
        }
        for (std::thread &worker : workers) worker.join();
        return writer.finish() && written;
    }

private:
    void work_loop() {
        for (;;) {
            std::size_t index;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                room_.wait(lock, [this] { return stopped_ || next_ >= count_ || may_start_next(); });
                if (stopped_ || next_ >= count_) return;
                index = next_++;
            }
            job_output output = work_(index);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                held_ += size_of(output);
                slot(index) = std::move(output);
            }
            ready_.notify_all();
        }
    }

    job_output wait_for(std::size_t index) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return slot(index).has_value(); });
        job_output output = std::move(*slot(index));
        slot(index).reset();
        held_ -= size_of(output);
        written_ = index + 1;
        room_.notify_all();
        return output;
    }

    void stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        room_.notify_all();
    }

    // The input the writer waits for may always start: no wait for room can block it.
    bool may_start_next() const {
        return next_ == written_ || (next_ < written_ + window_ && held_ < OUTPUT_BUDGET);
    }

    static std::size_t size_of(const job_output &output) { return output.out.size() + output.err.size(); }

    // The inputs being worked on lie within the window after the last one written, so
    // each has a slot of its own in the ring.
    std::optional<job_output> &slot(std::size_t index) { return slots_[index % window_]; }

    std::size_t count_;
    std::size_t window_;
    const job &work_;
    std::vector<std::optional<job_output>> slots_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::size_t next_ = 0, written_ = 0;
    std::size_t held_ = 0;  // bytes of the outputs in the slots
    bool stopped_ = false;
};

}  // namespace

bool run_jobs(std::size_t count, unsigned threads, const job &work) {
    if (threads > count) threads = static_cast<unsigned>(count);
    if (threads <= 1) return run_in_order(count, work);
    return pool(count, threads, work).run(threads);
}

}  // namespace kval_cli

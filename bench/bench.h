#pragma once
// Shared declarations of the benchmark program: the subcommand table and small helpers.

#include <chrono>
#include <stdexcept>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovrax::bench {

using Args = std::vector<std::string>;

// One subcommand of tovrax_bench. run() gets the arguments after the subcommand's name
// and returns the process's exit code; it may throw std::exception for a usage error.
struct Subcommand {
    std::string_view name;
    std::string_view usage;
    int (*run)(const Args& args);
};

int run_generate(const Args& args);
int run_roundtrip(const Args& args);
int run_gui(const Args& args);
int run_pickers(const Args& args);
int run_line_station(const Args& args);
int run_timeline(const Args& args);
int run_route(const Args& args);
int run_csv(const Args& args);
int run_editors(const Args& args);
int run_columns(const Args& args);
int run_diagram(const Args& args);
int run_fixpoint(const Args& args);
int run_popups(const Args& args);
int run_operation_editor(const Args& args);

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Peak resident set of this process in KiB (VmHWM), 0 when unknown.
std::int64_t peak_rss_kib();
// Current resident set in KiB (VmRSS), 0 when unknown.
std::int64_t current_rss_kib();

class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

// Results go to stdout as "name=value" lines, one per figure, for the scripts.
void print_figure(std::string_view name, double value);
void print_figure(std::string_view name, std::int64_t value);
void print_figure(std::string_view name, std::string_view value);

}  // namespace tovrax::bench

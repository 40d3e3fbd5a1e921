/*
 * Turns directive text into severity thresholds and decides from them whether a record passes.
 * `parse` cuts the text at commas, hands target directives to `add`, and finishes by sorting them
 * and working out the lowest threshold. `enabled` relies on both finishing steps: it takes the
 * first match in the list and rejects early by the lowest threshold.
 */
#include "core/log_filter.h"

#include <algorithm>
#include <array>

namespace velta::log {

namespace {

// One past the 4 of "error", so a threshold of 5 stops that level too.
constexpr int kOff = 5;

std::string_view trim(std::string_view s) {
    auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Folds ASCII capitals in `a` only, so `b` must already be lowercase, as the names in the
// threshold table are.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// Digits count verbosity and so run against severity: "5" gives 0 like "trace", "1" gives 4 like
// "error", "0" gives off.
std::optional<int> parse_threshold(std::string_view s) {
    static constexpr std::array<std::pair<std::string_view, int>, 13> names = {{
        {"trace", 0}, {"debug", 1}, {"info", 2}, {"warn", 3}, {"warning", 3}, {"error", 4},
        {"off", kOff}, {"5", 0}, {"4", 1}, {"3", 2}, {"2", 3}, {"1", 4}, {"0", kOff},
    }};
    for (const auto& [name, value] : names) {
        if (iequals(s, name)) return value;
    }
    return std::nullopt;
}

bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    return std::all_of(t.begin(), t.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == ':' || c == '-' || c == '.';
    });
}

// `target` lies at or below `module` in the module tree.
bool within(std::string_view target, std::string_view module) {
    // A shared prefix is not enough: "velta::db" lies within "velta", but "velta_db" does not,
    // since "::" must follow the module name.
    if (target.size() < module.size() || target.compare(0, module.size(), module) != 0) return false;
    return target.size() == module.size() || target.substr(module.size(), 2) == "::";
}

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view filter_text) {
    LogFilter f;
    std::size_t pos = 0;
    // `pos` may equal the size after a trailing comma; that round sees an empty piece and moves
    // `pos` past the end, which ends the loop.
    while (pos <= filter_text.size()) {
        std::size_t comma = filter_text.find(',', pos);
        if (comma == std::string_view::npos) comma = filter_text.size();
        std::string_view piece = trim(filter_text.substr(pos, comma - pos));
        pos = comma + 1;
        if (piece.empty()) continue;

        std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            // Levels are tried before targets, so a bare "debug" or "3" is never taken as a module
            // name.
            if (auto level = parse_threshold(piece)) {
                f.default_threshold_ = *level;
            } else if (valid_target(piece)) {
                f.add(piece, 0);
            } else {
                return std::nullopt;
            }
            continue;
        }
        std::string_view target = trim(piece.substr(0, eq));
        auto level = parse_threshold(trim(piece.substr(eq + 1)));
        if (!valid_target(target) || !level) return std::nullopt;
        f.add(target, *level);
    }
    // Longest target first, so the first match is the most specific.
    std::stable_sort(f.directives_.begin(), f.directives_.end(),
                     [](const Directive& a, const Directive& b) {
                         return a.target.size() > b.target.size();
                     });
    // With "info,velta_mails_lib=debug" the default is 2 and the lowest 1, so severity 0 is
    // refused without comparing a target.
    f.lowest_threshold_ = f.default_threshold_;
    for (const auto& d : f.directives_) f.lowest_threshold_ = std::min(f.lowest_threshold_, d.threshold);
    return f;
}

void LogFilter::add(std::string_view target, int threshold) {
    // A repeated target: the later directive wins.
    for (auto& d : directives_) {
        if (d.target == target) {
            d.threshold = threshold;
            return;
        }
    }
    directives_.push_back({std::string(target), threshold});
}

// The dereference needs `kDefaultFilter` to stay readable by `parse`.
LogFilter LogFilter::default_filter() { return *parse(kDefaultFilter); }

bool LogFilter::enabled(Level level, std::string_view target) const {
    int sev = static_cast<int>(level);
    if (sev < lowest_threshold_) return false;
    for (const auto& d : directives_) {
        // The first match decides even when it refuses; the default is not consulted after it.
        if (within(target, d.target)) return sev >= d.threshold;
    }
    return sev >= default_threshold_;
}

}  // namespace velta::log

/*
 * Parses a filter text into a default level plus levels per target, keeps it with an spdlog logger
 * in one process-wide Global behind a shared mutex, and sends every write through that pair. init
 * builds a fresh Filter from the given default and then the environment variable, swaps filter and
 * logger under the exclusive lock, and only then reports directives it could not parse. enabled
 * and write take the shared lock and compare the level with the threshold of the longest directive
 * covering the target. While any Capture lives, enabled passes every level, and write copies each
 * line into every registered capture before the filter decides what reaches the sink.
 */
#include "base/log.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace base::log {

namespace {

// One target prefix and the threshold for lines under it.
struct Directive {
    std::string target;
    Level level;
};

struct Filter {
    Level default_level = Level::info;
    std::vector<Directive> targets;  // one entry per target, later directives replace earlier ones
};

// Strips only spaces and tabs; other whitespace stays part of the item.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Case-insensitive, so "DEBUG" and "Warning" parse; `level` is left untouched when the text names
// no level and false is returned.
bool parse_level(std::string_view text, Level& level) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        // Lowers ASCII by hand so the process locale plays no part; bytes are taken as unsigned so
        // values above 0x7F pass through unchanged.
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    if (lower == "trace") level = Level::trace;
    else if (lower == "debug") level = Level::debug;
    else if (lower == "info") level = Level::info;
    else if (lower == "warn" || lower == "warning") level = Level::warn;
    else if (lower == "error") level = Level::error;
    else if (lower == "off") level = Level::off;
    else return false;
    return true;
}

// Applies "level,target=level,target" on top of `filter`. A bare target means every level for it. Directives that
// do not parse are skipped and returned so that init can report them once logging works.
std::vector<std::string> apply_filter(std::string_view text, Filter& filter) {
    std::vector<std::string> rejected;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto item = trim(text.substr(0, comma));
        // With no comma left the whole rest is consumed, so the loop ends after this item.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        // Empty items from ",," or a trailing comma are skipped without being rejected.
        if (item.empty()) continue;
        std::string_view target;
        // Trace is the lowest threshold, so a bare target passes every level for itself.
        Level level = Level::trace;
        if (const auto equals = item.find('='); equals != std::string_view::npos) {
            target = trim(item.substr(0, equals));
            // Both sides must be present: "feeds=" and "=debug" are rejected, as is "feeds=loud".
            if (target.empty() || !parse_level(trim(item.substr(equals + 1)), level)) {
                rejected.emplace_back(item);
                continue;
            }
        } else if (parse_level(item, level)) {
            filter.default_level = level;
            continue;
        } else {
            target = item;
        }
        // Keeps one entry per target: "a=debug,a=error" leaves a single entry for a at error.
        auto existing = std::find_if(filter.targets.begin(), filter.targets.end(),
                                     [&](const Directive& d) { return d.target == target; });
        if (existing != filter.targets.end()) existing->level = level;
        else filter.targets.push_back({std::string(target), level});
    }
    return rejected;
}

// "veltrano_core" covers "veltrano_core" and "veltrano_core::feeds", not "veltrano_core_x".
bool covers(std::string_view directive, std::string_view target) {
    if (target.size() < directive.size() || target.compare(0, directive.size(), directive) != 0) return false;
    // The remainder must start a new "::" segment: directive "a::b" covers "a::b::c" but not
    // "a::bc".
    return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

// The longest covering directive wins: with "x=warn,x::y=debug", target "x::y::z" gets debug and
// "x::w" gets warn; no match falls back to the default level.
Level threshold(const Filter& filter, std::string_view target) {
    const Directive* best = nullptr;
    for (const auto& d : filter.targets) {
        if (covers(d.target, target) && (best == nullptr || d.target.size() > best->target.size())) best = &d;
    }
    return best ? best->level : filter.default_level;
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::trace: return "TRACE";
        case Level::debug: return "DEBUG";
        // Padded to five characters so the target column lines up under every level.
        case Level::info: return "INFO ";
        case Level::warn: return "WARN ";
        case Level::error: return "ERROR";
        case Level::off: break;
    }
    // Reached only for off, which write never logs.
    return "OFF  ";
}

spdlog::level::level_enum spdlog_level(Level level) {
    switch (level) {
        case Level::trace: return spdlog::level::trace;
        case Level::debug: return spdlog::level::debug;
        case Level::info: return spdlog::level::info;
        case Level::warn: return spdlog::level::warn;
        case Level::error: return spdlog::level::err;
        case Level::off: break;
    }
    return spdlog::level::off;
}

std::shared_ptr<spdlog::logger> make_logger(Sink sink) {
    spdlog::sink_ptr out;
    if (sink == Sink::standard_output) out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    else out = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    auto logger = std::make_shared<spdlog::logger>("veltrano", std::move(out));
    // Time (local, milliseconds), then our own "LEVEL target: text".
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %v");
    // spdlog passes everything; the only filtering is the threshold check in write.
    logger->set_level(spdlog::level::trace);
    // Lines at warn or above are flushed at once; lower ones may wait in the buffer until flush or
    // the next warning.
    logger->flush_on(spdlog::level::warn);
    return logger;
}

// What a Capture records into.
struct CaptureState {
    // Mutable so the const readers of Capture can lock it.
    mutable std::mutex mutex;
    std::vector<Capture::Line> lines;
};

// Process-wide logging state. Created on first use and never destroyed: threads may still log while the process
// ends.
struct Global {
    std::shared_mutex mutex;
    Filter filter;
    std::shared_ptr<spdlog::logger> logger;

    // Read without a lock by enabled and write as a fast check; changed only under captures_mutex,
    // together with `captures`.
    std::atomic<int> capture_count{0};
    std::mutex captures_mutex;
    std::vector<CaptureState*> captures;

    Global() {
        logger = make_logger(Sink::standard_error);
        // Anything that logs through spdlog's own default logger lands on our sink, never on standard output.
        spdlog::set_default_logger(logger);
    }
};

Global& global() {
    static Global* const instance = new Global;
    return *instance;
}

}  // namespace

// Completes the type the header only declares, reusing the fields of CaptureState.
struct Capture::State : CaptureState {};

void init(std::string_view default_filter, Sink sink) {
    Filter filter;
    // The default goes first and the environment second, so the environment replaces the default
    // level and any target both name.
    auto rejected = apply_filter(default_filter, filter);
    const char* env = std::getenv("VELTRANO_LOG");
    if (env != nullptr && *env != '\0') {
        auto more = apply_filter(env, filter);
        rejected.insert(rejected.end(), more.begin(), more.end());
    }
    auto& g = global();
    {
        std::unique_lock lock(g.mutex);
        // Lines still buffered in the old logger are written before it is replaced.
        if (g.logger) g.logger->flush();
        g.filter = std::move(filter);
        g.logger = make_logger(sink);
        spdlog::set_default_logger(g.logger);
    }
    // Reported only after the exclusive lock is released: warn reaches enabled and write, which
    // take the shared lock and would block on it.
    for (const auto& item : rejected) {
        // The directive comes from the environment, so it is capped and control characters are
        // blanked.
        warn("veltrano::log", "ignoring log filter directive \"{}\"", cap_outside_text(item, 80));
    }
}

bool enabled(std::string_view target, Level level) {
    if (level == Level::off) return false;
    auto& g = global();
    // With a capture live every level passes, so captures see lines the filter would drop; write
    // still filters before the sink.
    if (g.capture_count.load(std::memory_order_acquire) > 0) return true;
    std::shared_lock lock(g.mutex);
    return level >= threshold(g.filter, target);
}

void write(std::string_view target, Level level, std::string_view text) {
    if (level == Level::off) return;
    auto& g = global();
    if (g.capture_count.load(std::memory_order_acquire) > 0) {
        // Held while copying so a Capture destructor, which erases under the same mutex, cannot
        // delete a state in use.
        std::lock_guard lock(g.captures_mutex);
        for (auto* capture : g.captures) {
            std::lock_guard line_lock(capture->mutex);
            capture->lines.push_back({level, std::string(target), std::string(text)});
        }
    }
    std::shared_lock lock(g.mutex);
    // Relies on the enumerators running from trace up to off.
    if (level < threshold(g.filter, target)) return;
    g.logger->log(spdlog_level(level), "{} {}: {}", level_name(level), target, text);
}

void flush() {
    auto& g = global();
    std::shared_lock lock(g.mutex);
    // The shared lock keeps init from swapping the logger mid-flush.
    g.logger->flush();
}

// Counts code points, not bytes; the reserve allows four bytes per kept character plus three for
// the ellipsis.
std::string cap_outside_text(std::string_view text, std::size_t max_chars) {
    std::string out;
    out.reserve(std::min(text.size(), max_chars * 4) + 3);
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // The ellipsis is added only when text remains: with max_chars 3, "abc" comes back whole
        // and "abcd" as "abc…"; with 0, any non-empty text becomes "…".
        if (chars == max_chars) {
            out += "\u2026";
            return out;
        }
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        // A lead byte gives the sequence length; continuation bytes and leads of 0xF8 or above
        // leave length 0 and so count as invalid.
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        }
        // A sequence cut off by the end of the text is invalid.
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            else code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not text either.
        if (valid) {
            // Indexed by length, the smallest value that length may encode: 0xC0 0x80 decodes to
            // 0, below 0x80, so it is rejected as overlong.
            static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = code >= smallest[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        }
        if (!valid) {
            // Only one byte is skipped, so the following byte is tried as a new lead; each bad
            // byte counts as one character.
            out += "\uFFFD";
            i += 1;
        } else if (code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F)) {
            out += ' ';
            i += length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
        ++chars;
    }
    return out;
}

Capture::Capture() : state_(new State) {
    auto& g = global();
    std::lock_guard lock(g.captures_mutex);
    g.captures.push_back(state_);
    // The state is registered before the count rises, so a writer that sees the count also finds
    // this capture in the list.
    g.capture_count.fetch_add(1, std::memory_order_release);
}

Capture::~Capture() {
    auto& g = global();
    {
        std::lock_guard lock(g.captures_mutex);
        // Once removed under the mutex, no write can still be pushing into the state deleted
        // below.
        std::erase(g.captures, state_);
        g.capture_count.fetch_sub(1, std::memory_order_release);
    }
    delete state_;
}

std::vector<Capture::Line> Capture::lines() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy, so the caller reads it without the lock while writers keep appending.
    return state_->lines;
}

bool Capture::contains(Level level, std::string_view target, std::string_view text) const {
    std::lock_guard lock(state_->mutex);
    return std::any_of(state_->lines.begin(), state_->lines.end(), [&](const Line& line) {
        // Level and target must match exactly; the text only has to occur somewhere in the line.
        return line.level == level && line.target == target && line.text.find(text) != std::string::npos;
    });
}

}  // namespace base::log

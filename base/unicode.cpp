/*
 * Locale-free case mapping and character properties over the included sorted tables, all searched
 * by binary search. convert walks UTF-8 text with ASCII handled inline and malformed bytes copied
 * one at a time. For each decoded character it applies the Final_Sigma rule (lower only), then a
 * multi-character expansion, then a single-character run, else copies the character unchanged. The
 * property tests look ASCII up directly and everything else in range tables.
 */
#include "base/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "base/utf8.hpp"

namespace base::unicode {

namespace {

// Both ends are inclusive. in_ranges needs the ranges sorted by first and not overlapping.
struct CodeRange {
    char32_t first;
    char32_t last;
};

// `count` characters from `first`, `stride` apart, that all map to themselves plus `delta`.
struct CaseRun {
    char32_t first;
    std::uint16_t count;
    std::uint8_t stride;
    std::int32_t delta;
};

// A character whose mapping is several characters, as UTF-8.
struct CaseExpansion {
    char32_t code;
    const char* mapped;
};

#include "base/unicode_tables.inc"

// upper_bound finds the first range starting after code, so only the range before it can hold
// code. With [10,20] and [30,40]: 25 lands before [30,40], and 25 > 20 gives false; 5 lands at
// begin, giving false.
bool in_ranges(std::span<const CodeRange> ranges, char32_t code) {
    const auto it = std::upper_bound(ranges.begin(), ranges.end(), code,
                                     [](char32_t c, const CodeRange& range) { return c < range.first; });
    return it != ranges.begin() && code <= std::prev(it)->last;
}

// The single-character mapping of `code`, or nullopt when the tables hold none.
std::optional<char32_t> mapped_single(std::span<const CaseRun> runs, char32_t code) {
    const auto it = std::upper_bound(runs.begin(), runs.end(), code,
                                     [](char32_t c, const CaseRun& run) { return c < run.first; });
    if (it == runs.begin()) return std::nullopt;
    const CaseRun& run = *std::prev(it);
    const char32_t offset = code - run.first;
    // For a run with first 0x100, count 3, stride 2: 0x104 has offset 4, step 2 < 3, so it maps.
    // 0x101 has an odd offset and 0x106 has step 3, so neither maps.
    if (offset % run.stride != 0 || offset / run.stride >= run.count) return std::nullopt;
    // Widening to int64 applies a negative delta without unsigned wraparound.
    return static_cast<char32_t>(static_cast<std::int64_t>(code) + run.delta);
}

// Exact match only, so expansions must be sorted by code. The mapped text is NUL-terminated UTF-8,
// appended as is.
const char* mapped_expansion(std::span<const CaseExpansion> expansions, char32_t code) {
    const auto it = std::lower_bound(expansions.begin(), expansions.end(), code,
                                     [](const CaseExpansion& e, char32_t c) { return e.code < c; });
    return it != expansions.end() && it->code == code ? it->mapped : nullptr;
}

// Both sets feed is_final_sigma.
bool is_cased(char32_t code) { return in_ranges(cased, code); }
bool is_case_ignorable(char32_t code) { return in_ranges(case_ignorable, code); }

// The character that ends just before `end`, or nullopt at the start of the text or on malformed bytes.
std::optional<utf8::Decoded> decode_before(std::string_view text, std::size_t end) {
    if (end == 0) return std::nullopt;
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto decoded = utf8::decode(text, start);
    if (!decoded || start + decoded->length != end) return std::nullopt;
    return decoded;
}

// Unicode's Final_Sigma condition for the capital sigma at [pos, pos + 2): a cased letter before it (case-ignorable
// characters between allowed) and none after it.
bool is_final_sigma(std::string_view text, std::size_t pos) {
    bool cased_before = false;
    // Walks backwards past case-ignorable characters, such as the apostrophe in "ΑΣ'Α". Only the
    // first other character decides; the text's start or malformed bytes mean no cased letter.
    for (std::size_t end = pos;;) {
        const auto before = decode_before(text, end);
        if (!before) break;
        end -= before->length;
        if (is_case_ignorable(before->code)) continue;
        cased_before = is_cased(before->code);
        break;
    }
    if (!cased_before) return false;
    // pos + 2 because Σ (U+03A3) is two UTF-8 bytes. In "ΟΔΟΣ ΣΟΦΙΑ", the first Σ follows a cased
    // Ο and precedes a space, so it becomes ς. The second follows a space, so it stays σ.
    for (std::size_t at = pos + 2; at < text.size();) {
        const auto after = utf8::decode(text, at);
        // Malformed bytes after the sigma count as no cased letter.
        if (!after) return true;
        at += after->length;
        if (is_case_ignorable(after->code)) continue;
        return !is_cased(after->code);
    }
    return true;
}

template <bool Lower>
std::string convert(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[pos]);
        // ASCII is mapped inline: in the default case mapping, an ASCII character only ever
        // changes between A–Z and a–z.
        if (lead < 0x80) {
            if constexpr (Lower) {
                out += (lead >= 'A' && lead <= 'Z') ? static_cast<char>(lead - 'A' + 'a') : static_cast<char>(lead);
            } else {
                out += (lead >= 'a' && lead <= 'z') ? static_cast<char>(lead - 'a' + 'A') : static_cast<char>(lead);
            }
            ++pos;
            continue;
        }
        const auto decoded = utf8::decode(text, pos);
        // A malformed lead costs one byte and the next byte is tried afresh. For example, "a\xFFB"
        // lowers to "a\xFFb".
        if (!decoded) {
            out += static_cast<char>(lead);  // a stray byte passes through
            ++pos;
            continue;
        }
        const char32_t code = decoded->code;
        if constexpr (Lower) {
            // Only lower-casing has this contextual rule; in to_upper, Σ goes through the tables
            // like any other character.
            if (code == U'\u03A3' && is_final_sigma(text, pos)) {
                utf8::append(out, U'\u03C2');
                pos += decoded->length;
                continue;
            }
        }
        const auto& runs = Lower ? std::span<const CaseRun>(lower_runs) : std::span<const CaseRun>(upper_runs);
        const auto& expansions =
            Lower ? std::span<const CaseExpansion>(lower_expansions) : std::span<const CaseExpansion>(upper_expansions);
        // Expansions are tried first, so a character like ß maps to its full form (SS) rather than
        // to a single character.
        if (const char* expanded = mapped_expansion(expansions, code)) {
            out += expanded;
        } else {
            // value_or copies unmapped characters. decode accepts only shortest forms, so
            // re-encoding gives back the same bytes.
            utf8::append(out, mapped_single(runs, code).value_or(code));
        }
        pos += decoded->length;
    }
    return out;
}

}  // namespace

std::string to_lower(std::string_view text) { return convert<true>(text); }

std::string to_upper(std::string_view text) { return convert<false>(text); }

bool is_alphabetic(char32_t code) {
    // ASCII is answered inline, so digits and punctuation are never alphabetic.
    if (code < 0x80) return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z');
    return in_ranges(alphabetic, code);
}

bool is_numeric(char32_t code) {
    if (code < 0x80) return code >= '0' && code <= '9';
    return in_ranges(numeric, code);
}

}  // namespace base::unicode

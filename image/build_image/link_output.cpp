/*
 * Tool output is taken line by line: ld's text is sorted with the help of may_drop(), nm's becomes
 * a map. Nothing here reports an error; ld lines that are not recognised are kept for the caller,
 * while nm lines of another shape are skipped.
 */
#include "image/build_image/link_output.hpp"

#include <cstdlib>
#include <fnmatch.h>
#include <sstream>

#include "image/sections.ld.h"

namespace link_output {

namespace {

// DISCARDED_INPUT_SECTIONS as text: the same macro the linker scripts expand.
#define AS_TEXT(...) #__VA_ARGS__
// The extra step expands the argument before # quotes it; AS_TEXT alone would give the macro's
// name.
#define EXPANDED_AS_TEXT(...) AS_TEXT(__VA_ARGS__)
constexpr const char discarded_patterns[] = EXPANDED_AS_TEXT(DISCARDED_INPUT_SECTIONS);

}  // namespace

bool may_drop(const std::string& section) {
    // .text.f passes here; .texts does not and goes on to the patterns.
    if (section == ".text" || section.rfind(".text.", 0) == 0) return true;
    std::string pattern;
    // In "*(.a .b*)" the star and bracket are skipped, .a is tried at the space and .b* at the
    // closing bracket. The added space makes sure a final pattern is tried too.
    for (const char c : std::string(discarded_patterns) + " ") {
        if (c == '*' && pattern.empty()) continue;  // the input-file wildcard of "*("
        if (c == ' ' || c == '(' || c == ')') {
            if (!pattern.empty() && ::fnmatch(pattern.c_str(), section.c_str(), 0) == 0) return true;
            pattern.clear();
        } else {
            pattern += c;
        }
    }
    return false;
}

ld_messages read_ld_messages(const std::string& stderr_text) {
    ld_messages m;
    std::istringstream in(stderr_text);
    const std::string tag = "removing unused section '";
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find(tag);
        // A missing tag or closing quote gives npos either way, so one test keeps the line in
        // other.
        const std::size_t end = at == std::string::npos ? at : line.find('\'', at + tag.size());
        if (end == std::string::npos) {
            m.other += line + "\n";
            continue;
        }
        const std::string section = line.substr(at + tag.size(), end - at - tag.size());
        if (!may_drop(section)) m.unexpected.push_back(section);
    }
    return m;
}

std::map<std::string, std::uint32_t> read_nm(const std::string& stdout_text) {
    std::map<std::string, std::uint32_t> values;
    std::istringstream in(stdout_text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string value, type, name, extra;
        if (!(fields >> value >> type >> name) || (fields >> extra)) continue;  // undefined ones have no value
        char* end = nullptr;
        const unsigned long long v = std::strtoull(value.c_str(), &end, 16);
        if (end == value.c_str() || *end != '\0') continue;
        values[name] = static_cast<std::uint32_t>(v);
    }
    return values;
}

std::string last_line(const std::string& text) {
    // For "a\nb\n\n" both end and from are 2, giving "b"; text of newlines alone gives an empty
    // string.
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const std::size_t start = text.rfind('\n', end);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    return text.substr(from, end - from + 1);
}

}  // namespace link_output

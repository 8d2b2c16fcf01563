// Why a file's bytes are not JSON, in the one line every reader of JSON files here writes.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quorvel::support {

// "not JSON (at byte 12)" where the parser stopped; otherwise the parser's other refusal (a
// number too large for any type, "1e999") in its own words, on one line, without the library's
// tag, which says nothing to a reader.
inline std::string NotJsonText(const nlohmann::json::exception& e) {
    if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&e)) {
        return "not JSON (at byte " + std::to_string(parse->byte) + ")";
    }
    const std::string text = e.what();
    const size_t tag = text.find("] ");
    return "not JSON (" + (tag == std::string::npos ? text : text.substr(tag + 2)) + ")";
}

}  // namespace quorvel::support

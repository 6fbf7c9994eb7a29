// A JSON object read strictly: one object and nothing after it, valid UTF-8,
// no member name twice at any depth. Only the top level's members are kept,
// each as a string, an integer, or the kind of anything else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "links/refusal.h"

struct JsonMember {
    enum class Kind { String, Integer, Number, Other } kind = Kind::Other;
    std::string name;
    std::string text;          // for String
    std::int64_t integer = 0;  // for Integer: a number written without
                               // fraction or exponent that fits 64 bits
};

struct JsonObject {
    std::vector<JsonMember> members;  // in the text's order
    const JsonMember* find(const std::string& name) const;
};

// Reads text into object, or says why not: "not JSON" (not JSON, not one
// value, or something after it), "not a JSON object", or "member "<name>"
// twice" (a name twice in one object, at any depth).
Refusal readStrictJsonObject(const std::string& text, JsonObject& object);

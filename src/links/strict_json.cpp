// nlohmann-json's SAX interface sees every member name as it is read; its
// ordinary parse keeps only the last of two equal names.
#include "links/strict_json.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <set>

namespace {

using Json = nlohmann::json;

// Why a text was not read, as the reader found it.
enum class Verdict { NotJson, NotAnObject, DuplicateMember };

// Handles the parser's events as they come: frames_ holds one frame per open object or array, and
// each object frame holds the names met in it, so a repeated name is caught at any depth. Only
// members of the top-level object are recorded in object_. Returning false from any handler stops
// the parse, and verdict says why.
class StrictReader : public nlohmann::json_sax<Json> {
public:
    explicit StrictReader(JsonObject& object) : object_(object) {}

    // Stays NotJson when the parser itself fails, since parse_error leaves it unchanged.
    Verdict verdict = Verdict::NotJson;
    std::string duplicate;

    bool null() override { return value(JsonMember::Kind::Other); }
    bool boolean(bool) override { return value(JsonMember::Kind::Other); }
    bool number_integer(number_integer_t number) override {
        if (!value(JsonMember::Kind::Integer)) return false;
        if (atMemberLevel()) object_.members.back().integer = number;
        return true;
    }
    bool number_unsigned(number_unsigned_t number) override {
        // A value above the int64 maximum, such as 9223372036854775808, is kept only as
        // Kind::Number, with integer left at 0.
        if (number > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
            return value(JsonMember::Kind::Number);
        if (!value(JsonMember::Kind::Integer)) return false;
        if (atMemberLevel()) object_.members.back().integer = static_cast<std::int64_t>(number);
        return true;
    }
    bool number_float(number_float_t, const string_t&) override { return value(JsonMember::Kind::Number); }
    bool string(string_t& text) override {
        if (!value(JsonMember::Kind::String)) return false;
        if (atMemberLevel()) object_.members.back().text = text;
        return true;
    }
    bool binary(binary_t&) override { return value(JsonMember::Kind::Other); }

    bool start_object(std::size_t) override {
        // The first object opened is the top-level one and is no member's value; any later object
        // counts as a value of kind Other for its member.
        if (frames_.empty()) {
            frames_.push_back(Frame{true, {}});
            return true;
        }
        if (!value(JsonMember::Kind::Other)) return false;
        frames_.push_back(Frame{true, {}});
        return true;
    }
    bool key(string_t& name) override {
        // Each object frame has its own name set, so {"a":{"a":1}} passes, while {"a":1,"a":2} or
        // a repeat inside a nested object stops the parse.
        if (!frames_.back().names.insert(name).second) {
            verdict = Verdict::DuplicateMember;
            duplicate = name;
            return false;
        }
        // The member is added when its name is read; the value that follows sets its kind through
        // value(), which works on members.back().
        if (frames_.size() == 1) {
            object_.members.emplace_back();
            object_.members.back().name = name;
        }
        return true;
    }
    bool end_object() override {
        frames_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        // A top-level array reaches value() with no frame open and is refused as not an object.
        if (!value(JsonMember::Kind::Other)) return false;
        frames_.push_back(Frame{false, {}});
        return true;
    }
    bool end_array() override {
        frames_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    struct Frame {
        bool object;
        std::set<std::string> names;
    };

    // Depth 1 is always the top-level object, because neither an array nor a scalar can open the
    // first frame.
    bool atMemberLevel() const { return frames_.size() == 1; }

    // A value: the top level must be an object; a member of the top-level
    // object takes its kind.
    bool value(JsonMember::Kind kind) {
        if (frames_.empty()) {
            verdict = Verdict::NotAnObject;
            return false;
        }
        if (atMemberLevel()) object_.members.back().kind = kind;
        return true;
    }

    JsonObject& object_;
    std::vector<Frame> frames_;
};

}  // namespace

// Returns the first match in text order; names are unique once readStrictJsonObject has accepted
// the text.
const JsonMember* JsonObject::find(const std::string& name) const {
    for (const JsonMember& member : members)
        if (member.name == name) return &member;
    return nullptr;
}

Refusal readStrictJsonObject(const std::string& text, JsonObject& object) {
    // The parser would skip a byte order mark at the start: the signed text
    // is then not the JSON text.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) return Refusal("not JSON");
    JsonObject read;
    // Reads into a local so that object is left as it was whenever the text is refused.
    StrictReader reader(read);
    // strict: nothing may follow the value.
    if (!Json::sax_parse(text, &reader, Json::input_format_t::json, true)) {
        switch (reader.verdict) {
            case Verdict::NotAnObject:
                return Refusal("not a JSON object");
            case Verdict::DuplicateMember:
                return Refusal("member " + quotedFromLink(reader.duplicate) + " twice");
            case Verdict::NotJson:
                break;
        }
        return Refusal("not JSON");
    }
    object = read;
    return Refusal();
}

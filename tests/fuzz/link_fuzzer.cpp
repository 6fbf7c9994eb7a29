// libFuzzer target over the start link's door, on the fake platform: the
// link reader, base64url, the strict JSON reader, the header and claims
// rules and the store of used links. The first byte of an input picks what
// the rest is:
//   0  a link, handed to --open-url as it is
//   1  a header and claims (JSON texts, split at the first "\n"), signed
//      here with the fake signer and the key that the header's kid names,
//      then handed to --open-url (the seeds' tokens are issued at the fake
//      calendar's time, 1338534307)
//   2  base64url text
//   3  the text of a store of used links
//   4  a JSON text for the strict reader
// Besides crashes and sanitizer reports, every input is held to what the
// door promises; a broken promise prints the input and aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/open_url.h"
#include "fake/fake_platform.h"
#include "fuzz/property.h"
#include "links/base64.h"
#include "links/start_keys.h"
#include "links/strict_json.h"
#include "links/used_links_file.h"
#include "unit/start_link_support.h"

namespace {

const std::string* currentInput = nullptr;

[[noreturn]] void fail(const std::string& what, const std::string& detail = std::string()) {
    fuzz::broken("start-link", what, *currentInput, "detail", detail);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The folders of the fake user: one per fuzzing process, made once.
struct Home {
    Home() {
        root = (std::filesystem::temp_directory_path() / ("zwl-link-fuzzer-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(root + "/config/zanfiro");
        std::ofstream(root + "/config/zanfiro/start-keys.pem", std::ios::binary) << startlinks::pemOf(a.point) << startlinks::pemOf(b.point);
        log = root + "/zanfiro/log/zanfiroWebLauncher.log";
    }
    ~Home() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string root;
    std::string log;
    StartKey a = startlinks::makeKey(0x11, 0x22);
    StartKey b = startlinks::makeKey(0x33, 0x44);
};

Home& home() {
    static Home folders;
    return folders;
}

struct Verification {
    platform::P256PublicKey key;
    std::string message;
};
std::vector<Verification> verifications;

// Runs --open-url with link on a fresh store and log; the log's text.
std::string openLink(const std::string& link, int& code) {
    fake::reset();
    Home& h = home();
    fake::state().userDataFolder = h.root;
    fake::state().userConfigFolder = h.root + "/config";
    fake::state().machineConfigFolder = h.root + "/machine";
    fake::state().programFolders = {"/opt"};
    verifications.clear();
    fake::state().verifySignature = [](const platform::P256PublicKey& key, const std::string& message,
                                       const platform::P256Signature& signature) {
        verifications.push_back({key, message});
        return signature == fake::fakeSign(key, message) ? platform::SignatureCheck::Valid
                                                         : platform::SignatureCheck::Invalid;
    };
    std::error_code ignored;
    std::filesystem::remove_all(h.root + "/zanfiro", ignored);
    code = openStartLink({"zanfiroWebLauncher", "--open-url", link});
    return readFile(h.log);
}

// Every line the link left: exactly one, ending in "\n", with no byte below
// 0x20 and no 0x7F before it.
void checkOneLine(const std::string& log) {
    if (log.empty() || log.back() != '\n' || log.find('\n') != log.size() - 1) fail("not exactly one log line", log);
    for (std::size_t i = 0; i + 1 < log.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(log[i]);
        if (byte < 0x20 || byte == 0x7f) fail("a control byte in the log line", log);
    }
}

bool sameKey(const platform::P256PublicKey& a, const platform::P256PublicKey& b) {
    return a.x == b.x && a.y == b.y;
}

void fuzzLink(const std::string& link) {
    int code = 1;
    const std::string log = openLink(link, code);
    checkOneLine(log);
    const bool accepted = log.find("] [openUrl] start link accepted (") != std::string::npos;
    if ((code == 0) != (accepted && fake::state().programStarts.size() == 1)) fail("exit code and line disagree", log);
    if (code != 0 && !fake::state().programStarts.empty()) fail("a refused link started zanfiro", log);
}

// The kid a header names, read leniently; empty when none can be read.
std::string kidOf(const std::string& header) {
    const nlohmann::json json = nlohmann::json::parse(header, nullptr, false);
    if (json.is_object() && json.contains("kid") && json["kid"].is_string()) return json["kid"].get<std::string>();
    return std::string();
}

void fuzzSignedToken(const std::string& input) {
    const std::size_t split = input.find('\n');
    if (split == std::string::npos) return;
    Home& h = home();
    // KID-A and KID-B stand for the keys' thumbprints, which the fuzzer
    // could hardly guess.
    std::string header = input.substr(0, split);
    for (const auto& [word, key] : {std::make_pair(std::string("KID-A"), &h.a), std::make_pair(std::string("KID-B"), &h.b)})
        for (std::size_t at = header.find(word); at != std::string::npos; at = header.find(word, at))
            header.replace(at, word.size(), key->kid);
    const std::string claims = input.substr(split + 1);

    const std::string kid = kidOf(header);
    const StartKey& key = kid == h.b.kid ? h.b : h.a;
    const std::string signedText = encodeBase64Url(header) + "." + encodeBase64Url(claims);
    const platform::P256Signature signature = fake::fakeSign(key.point, signedText);
    const std::string token =
        signedText + "." + encodeBase64Url(std::string(reinterpret_cast<const char*>(signature.data()), 64));

    int code = 1;
    const std::string log = openLink("zanfiro-web-launcher://start?token=" + token, code);
    checkOneLine(log);
    if (code != 0) return;
    // Accepted: the verifier saw exactly header.claims, with the key the
    // header's kid names, and nothing else.
    if (verifications.size() != 1) fail("accepted after " + std::to_string(verifications.size()) + " verifications", log);
    if (verifications[0].message != signedText) fail("accepted, but the verifier saw other text", verifications[0].message);
    if (kid != h.a.kid && kid != h.b.kid) fail("accepted with a kid that names no key", kid);
    if (!sameKey(verifications[0].key, key.point)) fail("accepted, but verified with another key than the kid's", log);
}

void fuzzBase64Url(const std::string& text) {
    std::string bytes;
    if (decodeBase64Url(text, bytes) && encodeBase64Url(bytes) != text) fail("base64url decoding is not canonical", bytes);
    // And every byte string's text decodes to it.
    std::string back;
    if (!decodeBase64Url(encodeBase64Url(text), back) || back != text) fail("base64url does not round-trip", back);
}

void fuzzStore(const std::string& text) {
    UsedLinks store;
    if (parseUsedLinks(text, store) && writeUsedLinks(store) != text)
        fail("the store's parser takes what its writer never writes", writeUsedLinks(store));
}

// Whether text is one JSON object with no name twice in any object, no
// byte order mark and nothing after it: nlohmann-json's own parse, walked
// with its callback, apart from the strict reader's SAX interface.
bool isStrictObject(const std::string& text) {
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) return false;
    std::vector<std::set<std::string>> names;
    bool twice = false;
    const nlohmann::json::parser_callback_t walk = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::object_start) names.emplace_back();
        if (event == nlohmann::json::parse_event_t::object_end) names.pop_back();
        if (event == nlohmann::json::parse_event_t::key && !names.back().insert(parsed.get<std::string>()).second)
            twice = true;
        return true;
    };
    const nlohmann::json json = nlohmann::json::parse(text, walk, false);
    return !json.is_discarded() && json.is_object() && !twice;
}

void fuzzStrictJson(const std::string& text) {
    JsonObject object;
    const Refusal refusal = readStrictJsonObject(text, object);
    if (refusal.refused() == isStrictObject(text)) fail("the strict reader and nlohmann-json disagree", text);
    if (refusal.refused()) return;
    const nlohmann::json json = nlohmann::json::parse(text);
    if (object.members.size() != json.size()) fail("members lost or gained");
    for (const JsonMember& member : object.members) {
        if (!json.contains(member.name)) fail("a member the text does not hold", member.name);
        const nlohmann::json& value = json[member.name];
        if (member.kind == JsonMember::Kind::String && (!value.is_string() || value.get<std::string>() != member.text))
            fail("a string member read wrong", member.name);
        if (member.kind == JsonMember::Kind::Integer &&
            (!value.is_number_integer() || value.get<std::int64_t>() != member.integer))
            fail("an integer member read wrong", member.name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    currentInput = &input;
    switch (data[0] % 5) {
        case 0:
            fuzzLink(input);
            break;
        case 1:
            fuzzSignedToken(input);
            break;
        case 2:
            fuzzBase64Url(input);
            break;
        case 3:
            fuzzStore(input);
            break;
        case 4:
            fuzzStrictJson(input);
            break;
    }
    return 0;
}

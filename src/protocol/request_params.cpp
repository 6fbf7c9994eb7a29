/*
 * Turns a request URL into its command, the text before the first "?", and the query fields the
 * protocol knows, read from the "&"-separated items after it.
 */
#include "protocol/request_params.h"

namespace zwl {

// Empty text gives no pieces, and a delimiter at the end adds no empty last piece, but two
// delimiters in a row do: "a&&b" gives "a", "", "b"; "a&" gives only "a".
std::vector<std::string>& split(const std::string& text, char delimiter, std::vector<std::string>& pieces) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find(delimiter, start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::vector<std::string> split(const std::string& text, char delimiter) {
    std::vector<std::string> pieces;
    split(text, delimiter, pieces);
    return pieces;
}

RequestParams::RequestParams(const std::string& url) : url(url) {
    const std::size_t question = url.find('?');
    // Without "?" every field stays empty, the command too, and handling then rejects the request
    // for its empty request id.
    if (question == std::string::npos) return;
    command = url.substr(0, question);

    for (const std::string& item : split(url.substr(question + 1), '&')) {
        // An item without "=" is a key with an empty value.
        const std::size_t equals = item.find('=');
        const std::string key = item.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : item.substr(equals + 1);

        // A repeated key keeps the last value; the three callback spellings fill one field, so the
        // last of them wins.
        if (key == "request-id") {
            requestId = value;
        } else if (key == "secret-key") {
            secretKey = value;
        } else if (key == "jasonp" || key == "callback" || key == "amp;callback") {
            callback = value;
        } else if (key == "userid") {
            userId = value;
        } else if (key == "to") {
            to = value;
        }
    }
}

}  // namespace zwl

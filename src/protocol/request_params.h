// Turning a request's URL into its command and query fields.
#pragma once

#include <string>
#include <vector>

namespace zwl {

// Appends the pieces of text between delimiters to pieces and returns it.
std::vector<std::string>& split(const std::string& text, char delimiter, std::vector<std::string>& pieces);
std::vector<std::string> split(const std::string& text, char delimiter);

struct RequestParams {
    explicit RequestParams(const std::string& url);

    std::string url;
    std::string command;
    std::string secretKey;
    std::string requestId;
    std::string callback;
    std::string to;
    std::string userId;
};

}  // namespace zwl

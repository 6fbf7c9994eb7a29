/*
 * Converts between UTF-8 and UTF-16 in two passes: one asks for the output length, one fills a
 * buffer of that size; the output is assigned only when both succeed.
 */
#include "platform/win32/wide_text.h"

#include <windows.h>

namespace platform {
namespace win32 {

bool toWide(const std::string& text, std::wstring& wide) {
    wide.clear();
    // Checked first because a zero length from the count below is treated as failure.
    if (text.empty()) return true;
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) return false;
    std::wstring converted(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, &converted[0], length) !=
        length)
        return false;
    wide = converted;
    return true;
}

bool toUtf8(const wchar_t* wide, int length, std::string& text) {
    text.clear();
    // With -1 the characters are counted here, so the terminating zero never ends up in text.
    if (length == -1) length = static_cast<int>(std::wstring::traits_type::length(wide));
    if (length == 0) return true;
    const int size =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    std::string converted(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, length, &converted[0], size, nullptr,
                            nullptr) != size)
        return false;
    text = converted;
    return true;
}

}  // namespace win32
}  // namespace platform

// SPDX-License-Identifier: BSD-2-Clause
#include "platform/win32/text_win.h"

#include <windows.h>

#include "platform/utf.h"

std::wstring widePath(std::string_view utf8) {
    std::u16string units = utf8ToUtf16(utf8);
    // wchar_t is 16 bits on Windows, so units carry over one for one and surrogate pairs stay
    // pairs.
    return std::wstring(units.begin(), units.end());
}

std::string utf8Of(std::wstring_view wide) {
    return utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

std::string errorText(unsigned long code) {
    wchar_t* message = nullptr;
    // With ALLOCATE_BUFFER the call stores a pointer to its own buffer in message, hence the cast
    // of its address; IGNORE_INSERTS is needed because no insert arguments are passed.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
    std::wstring text = length ? std::wstring(message, length) : std::wstring();
    if (message) LocalFree(message);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    // A code without a system message still gives text, such as "error 12345".
    return text.empty() ? "error " + std::to_string(code) : utf8Of(text);
}

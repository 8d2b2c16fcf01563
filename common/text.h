// Small text conversions shared by the subsystems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel {

// Leading white space, an optional sign, decimal digits up to the first other character;
// 0 without digits; clamped to the signed 32-bit range. Never reads past the terminator.
int32_t ParseDecimal(const wchar_t* text);

// ASCII A-Z to a-z, in place, up to the terminator.
void LowerAscii(wchar_t* text);

// Copies at most capacity-1 code units and terminates; a longer text is cut.
void CopyTruncated(wchar_t* dest, size_t capacity, const wchar_t* source);

// UTF-8 (as Linux hands out texts) to wide text; malformed bytes map to U+FFFD.
std::wstring WidenUtf8(const std::string& bytes);
// Wide text to UTF-8, for handing names to Linux; lone surrogates map to U+FFFD.
std::string NarrowUtf8(const std::wstring& text);

}  // namespace quorvel

// Small text conversions shared by the subsystems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel {

// Which characters a wide decimal conversion takes for white space and for digits.
enum class DecimalSet {
    // wcstol in the C locale (glibc): the six ASCII white-space characters, digits 0-9.
    Ascii,
    // Microsoft's wcstol: Unicode white space as well (U+00A0, U+3000...), and the decimal
    // digits of 17 scripts (ASCII, Arabic-Indic, Devanagari..., full-width), so "\uFF13" is 3.
    Microsoft,
};

// Leading white space, an optional sign, decimal digits up to the first other character;
// 0 without digits; clamped to the signed 32-bit range. Never reads past the terminator.
int32_t ParseDecimal(const wchar_t* text, DecimalSet set = DecimalSet::Ascii);

// The white space Microsoft's wcstol skips, and the value of a digit it reads (-1 for none).
// Both look at one UTF-16 code unit: a character outside the Basic Multilingual Plane is
// neither.
bool IsMicrosoftSpace(uint32_t c);
int MicrosoftDigitValue(uint32_t c);

// ASCII A-Z to a-z, in place, up to the terminator.
void LowerAscii(wchar_t* text);

// Copies at most capacity-1 code units and terminates; a longer text is cut.
void CopyTruncated(wchar_t* dest, size_t capacity, const wchar_t* source);

// UTF-8 (as Linux hands out texts) to wide text; malformed bytes map to U+FFFD.
std::wstring WidenUtf8(const std::string& bytes);
// Wide text to UTF-8, for handing names to Linux; lone surrogates map to U+FFFD.
std::string NarrowUtf8(const std::wstring& text);

// The code point of the UTF-8 sequence at bytes[i] (i within bytes) and its length. False for a
// malformed sequence, with the number of bytes it spans up to the first that does not fit.
// With allowSurrogates the generalised form that also encodes lone surrogates is read.
bool DecodeUtf8(const std::string& bytes, size_t i, uint32_t& cp, size_t& length, bool allowSurrogates);
// Appends the UTF-8 form of a code point up to U+10FFFF; a surrogate gets the three bytes of
// its generalised form, which only a reader that allows surrogates takes.
void AppendUtf8(std::string& out, uint32_t cp);

// A Linux file path is bytes, not necessarily UTF-8. These carry it in wide text without
// losing a byte: UTF-8 sequences become their characters, every other byte b becomes the lone
// surrogate U+DC00+b, and PathBytes gives the very bytes back. A path that is valid UTF-8
// reads as WidenUtf8 gives it.
std::wstring PathFromBytes(const std::string& bytes);
std::string PathBytes(const std::wstring& path);

// A full Windows path in the form the file functions take beyond 259 characters: "\\?\"
// before a drive path, "\\?\UNC\" in place of the two backslashes that begin a network path.
// A path within 259 characters, one already in that form or a device path ("\\.\"), or one
// that is not full comes back as it is.
std::wstring LongPathForm(const std::wstring& fullPath);

}  // namespace quorvel

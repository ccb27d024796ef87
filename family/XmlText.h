#pragma once

#include <cstddef>

namespace family
{
// Checks made before text reaches the framework's XML reader, which runs past
// the end of broken UTF-8 and of a character reference cut off by the end of
// the text, and loops for ever on some processing instructions.

// Length of the well-formed UTF-8 text at the start of `text` (up to a zero
// byte or `size`), or -1 if a sequence is broken, overlong, a surrogate or
// beyond U+10FFFF.
int wellFormedUtf8Length (const unsigned char* text, std::size_t size) noexcept;

// True when a processing instruction ("<?") appears anywhere but as the
// declaration at the very start. Neither saved states nor settings files
// hold one, and the reader loops for ever on one followed by text inside an
// element (for instance "<?xml?><E><??>x").
bool hasStrayProcessingInstruction (const char* text, int length) noexcept;

// True when a hexadecimal character reference ("&#x" and its digits) runs
// into the end of the text: the reader then steps over the text's closing
// zero and goes on reading beyond it (for instance "<STATE>&#x").
bool hasHexReferenceAtEnd (const char* text, int length) noexcept;

// The markup checks over well-formed text of this length: true when the
// reader may be given it.
bool markupSafeToParse (const char* text, int length) noexcept;

// All checks over a whole buffer (a file's bytes): true when it may be parsed.
bool safeToParseAsXml (const void* data, std::size_t size) noexcept;
} // namespace family

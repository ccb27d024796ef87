/*
 * Screens raw bytes before they are parsed as XML. A UTF-8 pass first measures the readable text,
 * then two markup scans run over exactly that length; a result of -1 ends the check before the
 * scans could receive it. The scans only read, and share no state.
 */
#include "XmlText.h"

#include <cstdint>

namespace family
{
int wellFormedUtf8Length (const unsigned char* text, std::size_t size) noexcept
{
    std::size_t i = 0;
    while (i < size && text[i] != 0)
    {
        const unsigned char b = text[i];
        int extra = 0;
        std::uint32_t code = 0;
        if (b < 0x80)
        {
            ++i;
            continue;
        }
        else if (b >= 0xc2 && b <= 0xdf)
        {
            // Leads 0xc0 and 0xc1 are left out of this range because they could only start
            // overlong forms.
            extra = 1;
            code = b & 0x1fu;
        }
        else if (b >= 0xe0 && b <= 0xef)
        {
            extra = 2;
            code = b & 0x0fu;
        }
        else if (b >= 0xf0 && b <= 0xf4)
        {
            extra = 3;
            code = b & 0x07u;
        }
        else
            return -1;

        // The last byte of the sequence must lie inside the buffer: a two-byte lead at index 4 of
        // 5 bytes gives 4 + 1 >= 5 and is refused.
        if (i + (std::size_t) extra >= size)
            return -1;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned char c = text[i + (std::size_t) k];
            if ((c & 0xc0) != 0x80)
                return -1;
            code = (code << 6) | (c & 0x3fu);
        }
        // These limits need the finished code: e0 80 80 passes the byte tests but decodes to 0,
        // below 0x800.
        if ((extra == 2 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) ||
            (extra == 3 && (code < 0x10000 || code > 0x10ffff)))
            return -1;
        i += (std::size_t) extra + 1;
    }
    return (int) i;
}

bool hasStrayProcessingInstruction (const char* text, int length) noexcept
{
    int i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;

    if (i + 1 < length && text[i] == '<' && text[i + 1] == '?')
    {
        for (i += 2; i + 1 < length && ! (text[i] == '?' && text[i + 1] == '>'); ++i)
        {}
        // Steps over the closing mark: in "<?xml?>" the loop stops at index 5 and the search below
        // starts at 7.
        i += 2;
    }

    for (; i + 1 < length; ++i)
        if (text[i] == '<' && text[i + 1] == '?')
            return true;
    return false;
}

bool hasHexReferenceAtEnd (const char* text, int length) noexcept
{
    auto isHexDigit = [] (char c) noexcept {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    for (int i = 0; i + 2 < length; ++i)
    {
        if (text[i] != '&' || text[i + 1] != '#' || (text[i + 2] != 'x' && text[i + 2] != 'X'))
            continue;
        int k = i + 3;
        while (k < length && isHexDigit (text[k]))
            ++k;
        // Any character after the digits ends the reference in time, so "&#x41;" passes while a
        // text ending in "&#x41" is reported.
        if (k == length)
            return true;
    }
    return false;
}

bool markupSafeToParse (const char* text, int length) noexcept
{
    return ! hasStrayProcessingInstruction (text, length) && ! hasHexReferenceAtEnd (text, length);
}

bool safeToParseAsXml (const void* data, std::size_t size) noexcept
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    const int length = wellFormedUtf8Length (bytes, size);
    if (length < 0)
        return false;
    // Text after a zero byte is never read; a zero byte itself is harmless.
    return markupSafeToParse (reinterpret_cast<const char*> (bytes), length);
}
} // namespace family

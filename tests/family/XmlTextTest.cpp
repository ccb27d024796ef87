// The checks that keep text the framework's XML reader mishandles away from it.
#include <gtest/gtest.h>

#include "XmlText.h"

#include <cstring>

TEST (XmlText, MarkupTheReaderMishandlesIsRefused)
{
    struct Case
    {
        const char* text;
        bool safe;
    };
    const Case cases[] = {
        // What our own states and settings files look like.
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<STATE><PARAM id=\"reduce\" value=\"60.0\"/></STATE>", true },
        { "<PROPERTIES><VALUE name=\"help\" val=\"1\"/></PROPERTIES>", true },
        // Character references closed by ';', or not hexadecimal, are read correctly.
        { "<STATE a=\"&#x41;&amp;&#65;\">&#x1F600;</STATE>", true },
        { "<STATE>&#x41;", true },
        { "<STATE>&#65", true },
        { "<STATE>&#", true },
        { "<STATE>&", true },
        { "<STATE>&#xg", true },
        // A hexadecimal reference running into the end: the reader steps over the end.
        { "<STATE>&#x", false },
        { "<STATE>&#X1f", false },
        { "<STATE a=\"1\">&#x41;&#x4142", false },
        // A processing instruction anywhere but at the start: the reader can loop for ever.
        { "<?xml version=\"1.0\"?><STATE><?pi?>text</STATE>", false },
        { "<STATE><?pi?></STATE>", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (family::markupSafeToParse (c.text, (int) std::strlen (c.text)), c.safe) << c.text;
}

TEST (XmlText, OnlyTheTextBeforeAZeroByteCounts)
{
    // The reader stops at the first zero byte, and so do the checks: a cut-off
    // reference before it is refused, one after it is never read.
    const char before[] = "<STATE>&#x\0<STATE/>";
    const char after[] = "<STATE/>\0&#x";
    EXPECT_FALSE (family::safeToParseAsXml (before, sizeof (before) - 1));
    EXPECT_TRUE (family::safeToParseAsXml (after, sizeof (after) - 1));
}

/*
 * Runs checkXmlNesting over a table of small documents and compares both its verdict and the exact
 * wording of each refusal. Every row is independent: a title for failure messages, the text to
 * check, and the refusal expected, if any. Rows come in contrasting pairs where a rule has a
 * boundary, such as the same stray lead byte with and without a byte-order mark.
 */
#include "settings/xml_bounds.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvo {
namespace {

// With a limit of two levels: what nests, what only looks like it, and what is refused because
// TinyXML could read it another way.
TEST(XmlNesting, CountsTheLevelsTinyXmlWouldBuild) {
  const struct {
    const char* title;
    std::string text;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"two levels", "<a><b>x</b></a>\n<c/>", nullptr},
      {"an empty element opens nothing", "<a><b/><b /></a><a><b/></a>", nullptr},
      {"but is a level itself", "<a><b><c/></b></a>", "elements nested deeper than 2 at line 1"},
      {"so is a start tag that does not parse", "<a><b><c/<", "elements nested deeper than 2 at line 1"},
      {"three levels", "<a><b><c></c></b></a>", "elements nested deeper than 2 at line 1"},
      {"line of the refusal", "<a>\n<b>\n\n<c>", "elements nested deeper than 2 at line 4"},
      {"siblings do not add up", "<a><b></b><b></b><b></b></a><a><b/></a>", nullptr},
      {"\"/>\" in text closes nothing", "<a>x/><b>y/><c>", "elements nested deeper than 2 at line 1"},
      {"an end tag in a quoted value closes nothing", "<a x=\"</a></a>\" y='>'><b><c>",
       "elements nested deeper than 2 at line 1"},
      {"tags in a comment", "<a><!-- <b><c><d> --></a>", nullptr},
      {"tags in CDATA", "<a><![CDATA[<b><c><d>]]></a>", nullptr},
      {"declaration with quoted values", "<?xml version=\"1.0\" encoding='UTF-8'?>\n<a><b></b></a>", nullptr},
      {"a quoted \">\" in the declaration", "<?xml version=\"></a>\"?><a><b><c>",
       "elements nested deeper than 2 at line 1"},
      {"DOCTYPE and unknown markup", "<!DOCTYPE a><a><b><!x><?pi?></b></a>", nullptr},
      {"text after the top level ends the parse", "<a></a> text <b><c><d>", nullptr},
      {"a wrong end tag ends the parse", "<a><b></a><c><d>", nullptr},
      {"no end at all", "<a><b>", nullptr},
      {"non-ASCII tag name", "<a><\xC3\xA9t\xC3\xA9></a>", "a tag name that does not begin with an ASCII letter at line 1"},
      {"non-ASCII text", "<a>\xC3\xA9t\xC3\xA9 \xFF</a>", nullptr},
      {"UTF-8 names after a byte-order mark", "\xEF\xBB\xBF<a>Cam\xC3\xA9ra</a>", nullptr},
      {"a lead byte swallowing an end tag when read as UTF-8", "\xEF\xBB\xBF<a>\xC3</a><a>",
       "a multi-byte character runs into the markup after it at line 1"},
      {"the same byte in a file not read as UTF-8", "<a>\xC3</a><a></a>", nullptr},
      {"a lead byte swallowing a closing quote", "<?xml version=\"1.0\"?><a x=\"\xE2\"><b>",
       "a multi-byte character runs into the markup after it at line 1"},
      {"TinyXML stops at a NUL", std::string("<a><b>\0<c><d>", 13), nullptr},
  };
  // EXPECT rather than ASSERT in the loop lets the remaining rows run after one fails.
  for (const auto& c : cases) {
    std::string why;
    // The limit 2 is repeated in the expected "deeper than 2" texts, so change them together.
    const bool accepted = checkXmlNesting(c.text, 2, why);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(accepted) << c.title << ": " << why;
    } else {
      // The text is compared too, so a refusal for the wrong reason or line fails.
      EXPECT_FALSE(accepted) << c.title;
      EXPECT_EQ(why, c.refusal) << c.title;
    }
  }
}

}  // namespace
}  // namespace tarvo

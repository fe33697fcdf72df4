// Bounds on an XML text before TinyXML sees it.
//
// TinyXML parses, copies, prints and destroys elements by recursion, one stack frame (or more) per
// level of nesting: a file of a few hundred thousand nested elements overflows the stack. This check
// walks the text without recursion and refuses it when elements nest deeper than a limit.
//
// It follows the text exactly the way TinyXML's parser does (text, start and end tags, attribute
// values in quotes, comments, CDATA, "<!...>" and "<?xml ...>"), so it never sees fewer levels than
// TinyXML would build. Where TinyXML would give up with a parse error, the check stops too (TinyXML
// builds nothing deeper past that point). Constructs that it cannot follow byte for byte as TinyXML
// does (bytes above 0x7E inside a tag name or between attributes, a declaration or end tag it cannot
// read) are refused; a settings file never holds them.
//
// Pure function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarvo {

// True when `text` (as it is handed to TinyXML, line breaks already normalised) nests elements at
// most `maxDepth` deep. Otherwise false, with `why` saying what was found and on which line.
bool checkXmlNesting(std::string_view text, int maxDepth, std::string& why);

}  // namespace tarvo

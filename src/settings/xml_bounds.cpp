#include "settings/xml_bounds.h"

#include <cstddef>
#include <vector>

namespace tarvo {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isAsciiAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isNameChar(unsigned char c) {
  return isAsciiAlpha(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':';
}
// TinyXML takes every byte from 0x7F up for a letter of a name; this check does not follow names
// through such bytes.
bool isHigh(unsigned char c) { return c >= 0x7F; }
// A byte that starts a multi-byte character when TinyXML reads the text as UTF-8: it swallows the
// bytes after it whatever they are.
bool isLeadByte(unsigned char c) { return c >= 0xC0; }

bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k) {
    unsigned char a = static_cast<unsigned char>(text[at + k]);
    unsigned char b = static_cast<unsigned char>(prefix[k]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

class NestingScan {
 public:
  NestingScan(std::string_view text, int maxDepth) : t_(text), maxDepth_(maxDepth) {}

  bool run(std::string& why) {
    // TinyXML reads a C string: it never sees past the first NUL.
    if (std::size_t nul = t_.find('\0'); nul != std::string_view::npos) t_ = t_.substr(0, nul);
    if (t_.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      i_ = kByteOrderMark.size();
      utf8_ = true;
    }
    Step step = Step::Next;
    while (step == Step::Next) step = node();
    if (step == Step::Refuse) {
      why = why_ + " at line " + std::to_string(lineAt(refusedAt_));
      return false;
    }
    return true;
  }

 private:
  // Next: go on; Stop: TinyXML reads no further (end of text or a parse error), nothing deeper is
  // built; Refuse: too deep, or a construct this scan does not follow exactly.
  enum class Step { Next, Stop, Refuse };

  Step refuse(std::string what) {
    why_ = std::move(what);
    refusedAt_ = i_;
    return Step::Refuse;
  }

  std::size_t lineAt(std::size_t at) const {
    std::size_t line = 1;
    for (std::size_t k = 0; k < at && k < t_.size(); ++k)
      if (t_[k] == '\n') ++line;
    return line;
  }

  unsigned char at(std::size_t k) const { return k < t_.size() ? static_cast<unsigned char>(t_[k]) : 0; }
  void skipSpace() {
    while (i_ < t_.size() && isSpace(at(i_))) ++i_;
  }

  // Text that TinyXML reads character by character runs from i_ to the terminator at `end`. Read as
  // UTF-8, a lead byte in the three bytes before the terminator could swallow it, and TinyXML would
  // read on where this scan stops.
  Step checkSwallowed(std::size_t end) {
    if (!utf8_) return Step::Next;
    for (std::size_t k = end >= 3 ? end - 3 : 0; k < end; ++k) {
      if (k >= i_ && isLeadByte(at(k))) {
        i_ = k;
        return refuse("a multi-byte character runs into the markup after it");
      }
    }
    return Step::Next;
  }

  // One node at the cursor: between top-level nodes, or inside the innermost open element.
  Step node() {
    if (open_.empty()) {
      // TinyXML skips white space here (as UTF-8 also the byte-order-mark sequences) and stops at
      // anything that is not markup.
      while (i_ < t_.size()) {
        if (isSpace(at(i_))) {
          ++i_;
        } else if (utf8_ && at(i_) == 0xEF && at(i_ + 1) == 0xBB && at(i_ + 2) == 0xBF) {
          i_ += 3;
        } else if (utf8_ && at(i_) == 0xEF && at(i_ + 1) == 0xBF && (at(i_ + 2) == 0xBE || at(i_ + 2) == 0xBF)) {
          i_ += 3;
        } else {
          break;
        }
      }
      if (i_ >= t_.size() || at(i_) != '<') return Step::Stop;
    } else if (at(i_) != '<') {
      std::size_t lt = t_.find('<', i_);
      if (lt == std::string_view::npos) return Step::Stop;  // the element is never closed
      if (checkSwallowed(lt) == Step::Refuse) return Step::Refuse;
      i_ = lt;
    }

    if (startsWithNoCase(t_, i_, "<?xml")) return declaration();
    if (t_.substr(i_, 4) == "<!--") return skipTo(i_ + 4, "-->", true);
    if (t_.substr(i_, 9) == "<![CDATA[") return skipTo(i_ + 9, "]]>", true);
    if (t_.substr(i_, 2) == "<!") return skipTo(i_ + 2, ">", false);
    if (t_.substr(i_, 2) == "</") {
      if (open_.empty()) return skipTo(i_ + 2, ">", false);  // unknown markup at top level
      return endTag();
    }
    const unsigned char next = at(i_ + 1);
    if (isAsciiAlpha(next) || next == '_') return startTag();
    if (isHigh(next)) return refuse("a tag name that does not begin with an ASCII letter");
    return skipTo(i_ + 1, ">", false);  // "<" + anything else: unknown markup up to the next ">"
  }

  // Skips to just past `terminator`, searching from `from`.
  Step skipTo(std::size_t from, std::string_view terminator, bool readAsText) {
    std::size_t end = t_.find(terminator, from);
    if (end == std::string_view::npos) return Step::Stop;
    if (readAsText) {
      i_ = from;
      if (checkSwallowed(end) == Step::Refuse) return Step::Refuse;
    }
    i_ = end + terminator.size();
    return Step::Next;
  }

  // A quoted value read by TinyXML's text reader, the cursor on the opening quote.
  Step quotedValue() {
    const char quote = t_[i_];
    ++i_;
    std::size_t end = t_.find(quote, i_);
    if (end == std::string_view::npos) return Step::Stop;
    if (checkSwallowed(end) == Step::Refuse) return Step::Refuse;
    i_ = end + 1;
    return Step::Next;
  }

  // name ws* "=" ws* value, as TinyXML's attribute reader; the cursor on the name.
  Step attribute() {
    if (!(isAsciiAlpha(at(i_)) || at(i_) == '_')) {
      if (isHigh(at(i_))) return refuse("an attribute name that does not begin with an ASCII letter");
      return Step::Stop;  // no name: parse error
    }
    while (i_ < t_.size() && isNameChar(at(i_))) ++i_;
    if (isHigh(at(i_))) return refuse("a byte above 0x7E in an attribute name");
    skipSpace();
    if (at(i_) != '=') return Step::Stop;
    ++i_;
    skipSpace();
    if (at(i_) == '"' || at(i_) == '\'') return quotedValue();
    // Unquoted value: up to white space, "/" or ">"; a quote inside is a parse error.
    while (i_ < t_.size() && !isSpace(at(i_)) && at(i_) != '/' && at(i_) != '>') {
      if (at(i_) == '"' || at(i_) == '\'') return Step::Stop;
      ++i_;
    }
    return Step::Next;
  }

  // "<?xml" ... ">": TinyXML reads version, encoding and standalone as attributes and steps over
  // every other word up to white space or ">".
  Step declaration() {
    const bool topLevel = open_.empty();
    i_ += 5;
    while (i_ < t_.size()) {
      if (at(i_) == '>') {
        ++i_;
        // The first top-level declaration may switch TinyXML to UTF-8 (it does for an empty
        // encoding or UTF-8); from then on this scan assumes it did.
        if (topLevel) utf8_ = true;
        return Step::Next;
      }
      skipSpace();
      if (i_ >= t_.size()) return Step::Stop;
      if (isHigh(at(i_))) return refuse("a byte above 0x7E in the XML declaration");
      if (startsWithNoCase(t_, i_, "version") || startsWithNoCase(t_, i_, "encoding") ||
          startsWithNoCase(t_, i_, "standalone")) {
        Step step = attribute();
        if (step != Step::Next) return step;
      } else {
        while (i_ < t_.size() && at(i_) != '>' && !isSpace(at(i_))) ++i_;
      }
    }
    return Step::Stop;
  }

  // "<" name attributes ("/>" | ">"); the cursor on "<". TinyXML makes the element (one level
  // deeper) as soon as it sees "<" and a name, and keeps it even when it ends empty or the rest of
  // its tag does not parse.
  Step startTag() {
    const std::size_t nameStart = i_ + 1;
    if (static_cast<int>(open_.size()) + 1 > maxDepth_) {
      i_ = nameStart;
      return refuse("elements nested deeper than " + std::to_string(maxDepth_));
    }
    i_ = nameStart;
    while (i_ < t_.size() && isNameChar(at(i_))) ++i_;
    if (isHigh(at(i_))) return refuse("a byte above 0x7E in a tag name");
    const std::string_view name = t_.substr(nameStart, i_ - nameStart);
    while (true) {
      skipSpace();
      if (i_ >= t_.size()) return Step::Stop;
      const unsigned char c = at(i_);
      if (c == '/') {
        if (at(i_ + 1) != '>') return Step::Stop;
        i_ += 2;
        return Step::Next;  // an empty element: nothing opens
      }
      if (c == '>') {
        ++i_;
        open_.push_back(name);
        return Step::Next;
      }
      Step step = attribute();
      if (step != Step::Next) return step;
    }
  }

  // "</" name ws* ">", which TinyXML accepts only for the innermost open element.
  Step endTag() {
    const std::string_view name = open_.back();
    i_ += 2;
    if (t_.substr(i_, name.size()) != name) return Step::Stop;
    i_ += name.size();
    skipSpace();
    if (at(i_) != '>') {
      if (isHigh(at(i_))) return refuse("a byte above 0x7E in an end tag");
      return Step::Stop;
    }
    ++i_;
    open_.pop_back();
    return Step::Next;
  }

  std::string_view t_;
  const int maxDepth_;
  std::size_t i_ = 0;
  bool utf8_ = false;
  std::vector<std::string_view> open_;  // names of the open elements, innermost last
  std::string why_;
  std::size_t refusedAt_ = 0;
};

}  // namespace

bool checkXmlNesting(std::string_view text, int maxDepth, std::string& why) {
  return NestingScan(text, maxDepth).run(why);
}

}  // namespace tarvo

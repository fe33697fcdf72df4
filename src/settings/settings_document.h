// The XML document behind "settings.xml": a TinyXML tree with several top-level elements and a
// cursor (the current element) that pushTag / popTag move, plus value access by ":"-joined paths
// relative to the cursor.
//
// Text form (toText and save): no XML declaration; each top-level element at column 0 followed by
// "\n"; four spaces of indent per depth; an element whose only child is text on one line; an element
// without children as start tag + end tag on one line (never the short "<x />" form); text escaped
// with &amp; &lt; &gt; &quot; &apos;, bytes below 0x20 as "&#xHH;" (upper-case hex), a well-formed
// "&#x...;" reference copied as it stands, every other byte unchanged.
//
// Reading: CR LF and lone CR become "\n" and runs of white space inside text condense to one space,
// as TinyXML does. A file that began with the UTF-8 byte-order mark makes every later save (by this
// document, until it is destroyed) begin with one too; clear() does not forget it.
//
// Threads: one thread at a time (the GUI thread). Nothing here takes a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TiXmlDocument;
class TiXmlNode;

namespace tarvo {

// CR LF and lone CR become LF, as TinyXML's own file reader does.
std::string normaliseLineBreaks(std::string_view bytes);

class SettingsDocument {
 public:
  // A settings file is a few kilobytes and three levels deep. Larger or deeper files are refused
  // before TinyXML sees them: its parser, printer and destructor recurse once per level.
  static constexpr std::size_t kMaxFileBytes = 1024 * 1024;
  static constexpr int kMaxDepth = 32;

  SettingsDocument();
  ~SettingsDocument();
  SettingsDocument(SettingsDocument&&) noexcept;
  SettingsDocument& operator=(SettingsDocument&&) noexcept;
  SettingsDocument(const SettingsDocument&) = delete;
  SettingsDocument& operator=(const SettingsDocument&) = delete;

  // Removes every child of the current element (at top level: the whole document).
  void clear();

  // Enters the `which`-th (from 0) child element named `name` of the current element. When there is
  // none the cursor stays where it is, an error is logged (module "Settings") and false returned.
  bool pushTag(std::string_view name, int which = 0);
  // Leaves to the parent element; at top level it stays there. Returns the depth afterwards.
  int popTag();
  int depth() const { return depth_; }

  // Number of child elements named `name` under the current element. A ":"-joined path counts the
  // last name under the element the rest of the path leads to.
  int getNumTags(std::string_view path) const;

  // Value of the first element along `path` (relative to the cursor). The default is returned when
  // an element is missing or its first child is not text. Numbers are the leading number of the
  // text, 0 when it does not begin with one; integers beyond 32 bits saturate.
  std::string getValue(std::string_view path, std::string_view defaultValue) const;
  std::int32_t getValue(std::string_view path, std::int32_t defaultValue) const;
  double getValue(std::string_view path, double defaultValue) const;

  // Sets the text of the first element along `path`, creating missing elements at the end of their
  // parents. Integers are written in plain decimal, reals in fixed notation with 9 decimals.
  void setValue(std::string_view path, std::string_view value);
  void setValue(std::string_view path, std::int32_t value);
  void setValue(std::string_view path, double value);

  // Appends a new element `name` (holding an empty text) after the existing children of the current
  // element. Returns its index among the children of that name, for pushTag.
  int addTag(std::string_view name);

  // Lists of plain values: the text of every child element `name` of the current element, in order
  // (an element without text gives ""), and a new such element with the text appended.
  std::vector<std::string> getValues(std::string_view name) const;
  void addValue(std::string_view name, std::string_view text);

  std::string toText() const;

  // Replaces the content with the file (or the bytes) and puts the cursor at top level. On failure
  // (missing, unreadable, larger than kMaxFileBytes, nested deeper than kMaxDepth, not parsable) the
  // content is left as it was and lastError() says why.
  bool load(const std::filesystem::path& path);
  bool loadFromText(std::string_view bytes);

  // Writes the byte-order mark when one was loaded, then toText() with the platform's line breaks,
  // replacing the file whole (see platform/file_replace.h). False with lastError() on failure; the old file is then unchanged.
  bool save(const std::filesystem::path& path) const;

  bool hasByteOrderMark() const { return byteOrderMark_; }
  void setByteOrderMark(bool on) { byteOrderMark_ = on; }
  const std::string& lastError() const { return lastError_; }

 private:
  std::unique_ptr<TiXmlDocument> doc_;
  TiXmlNode* cursor_;  // the document itself at top level, else an element inside it
  int depth_ = 0;
  bool byteOrderMark_ = false;
  mutable std::string lastError_;
};

}  // namespace tarvo

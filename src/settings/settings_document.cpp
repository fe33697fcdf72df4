/*
 * Keeps settings as a TinyXML tree that is read and edited relative to a cursor. Loading
 * normalises, checks and parses the bytes into a new tree and puts the cursor back at its root;
 * pushTag() and popTag() then move it, and paths such as "a:b" lead down from it. Saving prints
 * the tree with the functions here instead of the library's printer, then restores the byte order
 * mark and the platform's line breaks. A failed load or save leaves its reason in lastError_.
 */
#include "settings/settings_document.h"

// Debian's libtinyxml is built with the STL interface and its header says so itself; the define keeps
// other builds of the library consistent with that.
#ifndef TIXML_USE_STL
#define TIXML_USE_STL
#endif
#include <tinyxml.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/file_replace.h"
#include "platform/log.h"
#include "platform/number_text.h"
#include "platform/platform_error.h"
#include "platform/utf8_path.h"
#include "settings/xml_bounds.h"

namespace tarvo {
namespace {

constexpr std::string_view kModule = "Settings";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kIndent = "    ";
// The file is a text file in the platform's convention; toText() always uses "\n".
#ifdef _WIN32
constexpr std::string_view kLineBreak = "\r\n";
#else
constexpr std::string_view kLineBreak = "\n";
#endif

// "a:b" gives "a" and "b". The result has at least one name: an empty path gives one empty name,
// which is why callers turn empty paths away first.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = path.find(':', start);
    names.emplace_back(path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return names;
}

// Takes the first matching child at each level and does not go back: for "a:b", if the first "a"
// has no "b", a second "a" is not tried.
const TiXmlElement* findPath(const TiXmlNode* from, std::string_view path) {
  if (from == nullptr || path.empty()) return nullptr;
  const TiXmlElement* element = nullptr;
  for (const std::string& name : splitPath(path)) {
    element = from->FirstChildElement(name);
    if (element == nullptr) return nullptr;
    from = element;
  }
  return element;
}

// nullptr when the element along the path is missing or does not begin with a text child.
const std::string* textAt(const TiXmlNode* from, std::string_view path) {
  const TiXmlElement* element = findPath(from, path);
  if (element == nullptr) return nullptr;
  const TiXmlNode* first = element->FirstChild();
  if (first == nullptr || first->ToText() == nullptr) return nullptr;
  // Points into the node itself, so it must be used before the document is changed.
  return &first->ValueStr();
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "&#x" + hex digits + ";" starting at `at`: length of the reference, 0 when there is none.
std::size_t hexReferenceLength(std::string_view text, std::size_t at) {
  if (text.substr(at, 3) != "&#x") return 0;
  std::size_t i = at + 3;
  while (i < text.size() && isHexDigit(text[i])) ++i;
  if (i == at + 3 || i >= text.size() || text[i] != ';') return 0;
  // For "&#x41;" at 0, i stops on the ";" at 5 and the length is 6.
  return i + 1 - at;
}

void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < text.size();) {
    // Unsigned, because with a signed char the bytes of multi-byte UTF-8 characters would be
    // negative, pass the test for control characters below and be escaped one by one.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '&') {
      // An existing character reference is kept as the writer meant it. Only a well-formed one: an
      // "&#x" without hex digits and ";" would make the file unreadable, so its "&" is escaped.
      if (std::size_t n = hexReferenceLength(text, i)) {
        out.append(text.substr(i, n));
        i += n;
        continue;
      }
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '\'') {
      out += "&apos;";
    } else if (c < 0x20) {
      // Two digits are enough below 0x20: a line feed (0x0A) becomes "&#x0A;".
      out += "&#x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      out += ';';
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
}

void appendIndent(std::string& out, int depth) {
  for (int i = 0; i < depth; ++i) out += kIndent;
}

// Declared ahead because printElement() and printNode() call each other, one round for each level
// of nesting.
void printNode(const TiXmlNode* node, int depth, std::string& out);

void printElement(const TiXmlElement* element, int depth, std::string& out) {
  appendIndent(out, depth);
  out += '<';
  out += element->ValueStr();
  for (const TiXmlAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) {
    out += ' ';
    appendEscaped(out, a->NameTStr());
    out += "=\"";
    appendEscaped(out, a->ValueStr());
    out += '"';
  }
  out += '>';
  const TiXmlNode* first = element->FirstChild();
  if (first == nullptr) {
    // Also for an element read from a file as "<x></x>": the short form is never written.
  } else if (first == element->LastChild() && first->ToText() != nullptr && !first->ToText()->CDATA()) {
    appendEscaped(out, first->ValueStr());
  } else {
    // Mixed content as TinyXML lays it out: text stays on the line it follows, elements start a new one.
    for (const TiXmlNode* child = first; child != nullptr; child = child->NextSibling()) {
      // Text gets no line break before it, so the empty text that addTag() puts first in a section
      // prints nothing and the child elements still begin on their own lines.
      if (child->ToText() == nullptr) out += '\n';
      printNode(child, depth + 1, out);
    }
    out += '\n';
    appendIndent(out, depth);
  }
  out += "</";
  out += element->ValueStr();
  out += '>';
}

void printNode(const TiXmlNode* node, int depth, std::string& out) {
  switch (node->Type()) {
    case TiXmlNode::TINYXML_ELEMENT:
      printElement(node->ToElement(), depth, out);
      break;
    case TiXmlNode::TINYXML_TEXT:
      if (node->ToText()->CDATA()) {
        // printElement() starts a new line only for children that are not text, and a CDATA
        // section counts as text, so it brings its own line break. Its content goes out unescaped,
        // because references are not decoded inside CDATA.
        out += '\n';
        appendIndent(out, depth);
        out += "<![CDATA[";
        out += node->ValueStr();
        out += "]]>\n";
      } else {
        appendEscaped(out, node->ValueStr());
      }
      break;
    case TiXmlNode::TINYXML_COMMENT:
      appendIndent(out, depth);
      out += "<!--";
      out += node->ValueStr();
      out += "-->";
      break;
    case TiXmlNode::TINYXML_UNKNOWN:
      appendIndent(out, depth);
      out += '<';
      out += node->ValueStr();
      out += '>';
      break;
    case TiXmlNode::TINYXML_DECLARATION: {
      const TiXmlDeclaration* d = node->ToDeclaration();
      out += "<?xml ";
      // Empty fields are left out, and each one written ends in a space, giving for example <?xml
      // version="1.0" ?>.
      if (*d->Version() != '\0') out += std::string("version=\"") + d->Version() + "\" ";
      if (*d->Encoding() != '\0') out += std::string("encoding=\"") + d->Encoding() + "\" ";
      if (*d->Standalone() != '\0') out += std::string("standalone=\"") + d->Standalone() + "\" ";
      out += "?>";
      break;
    }
    default:
      break;
  }
}

}  // namespace

// CR LF and lone CR become LF, as TinyXML's own file reader does.
std::string normaliseLineBreaks(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      out += '\n';
      // Skips the LF of a CR LF pair, so that "a\r\nb\rc" becomes "a\nb\nc" and not a text with an
      // extra blank line.
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      out += bytes[i];
    }
  }
  return out;
}

SettingsDocument::SettingsDocument() : doc_(std::make_unique<TiXmlDocument>()), cursor_(doc_.get()) {}
SettingsDocument::~SettingsDocument() = default;
// The tree lives on the heap and changes owner without moving, so the cursor taken over with it
// still points to a valid node.
SettingsDocument::SettingsDocument(SettingsDocument&&) noexcept = default;
SettingsDocument& SettingsDocument::operator=(SettingsDocument&&) noexcept = default;

// Removes only what is below the cursor: the whole document at the root, or one section's content
// after pushTag(). The cursor and the depth stay as they are.
void SettingsDocument::clear() { cursor_->Clear(); }

// Enters the child called name with index which, counted from 0 among siblings of that name. When
// there is none, or which is negative, the cursor stays put; a popTag() after such a failure would
// leave the caller's own section.
bool SettingsDocument::pushTag(std::string_view name, int which) {
  TiXmlElement* element = nullptr;
  if (which >= 0) {
    const std::string key(name);
    element = cursor_->FirstChildElement(key);
    for (int i = 0; i < which && element != nullptr; ++i) element = element->NextSiblingElement(key);
  }
  if (element == nullptr) {
    logError(kModule, "pushTag(): tag \"" + std::string(name) + "\" (" + std::to_string(which) + ") not found");
    return false;
  }
  cursor_ = element;
  ++depth_;
  return true;
}

int SettingsDocument::popTag() {
  if (depth_ >= 1 && cursor_->Parent() != nullptr) {
    cursor_ = cursor_->Parent();
    --depth_;
  } else {
    // A popTag() too many ends at the root instead of following a null parent.
    cursor_ = doc_.get();
    depth_ = 0;
  }
  return depth_;
}

int SettingsDocument::getNumTags(std::string_view path) const {
  if (path.empty()) return 0;
  std::vector<std::string> names = splitPath(path);
  const TiXmlNode* parent = cursor_;
  // Goes down through all names but the last, taking the first match each time; the last name is
  // then counted among the children of that one parent.
  for (std::size_t i = 0; i + 1 < names.size() && parent != nullptr; ++i) parent = parent->FirstChildElement(names[i]);
  if (parent == nullptr) return 0;
  int count = 0;
  for (const TiXmlElement* e = parent->FirstChildElement(names.back()); e != nullptr;
       e = e->NextSiblingElement(names.back()))
    ++count;
  return count;
}

std::string SettingsDocument::getValue(std::string_view path, std::string_view defaultValue) const {
  const std::string* text = textAt(cursor_, path);
  return text != nullptr ? *text : std::string(defaultValue);
}

std::int32_t SettingsDocument::getValue(std::string_view path, std::int32_t defaultValue) const {
  const std::string* text = textAt(cursor_, path);
  // The default stands in only for a missing element or one without leading text; any text that is
  // there goes to leadingInteger(), even when it is not a number.
  return text != nullptr ? leadingInteger(*text) : defaultValue;
}

double SettingsDocument::getValue(std::string_view path, double defaultValue) const {
  const std::string* text = textAt(cursor_, path);
  return text != nullptr ? leadingReal(*text, NonFiniteText::Read) : defaultValue;
}

// Follows the path through first matches and creates what is missing: "a:b" on an empty section
// yields an "a" holding a "b" that holds the value. Among several elements of the same name the
// first one is changed, the same one getValue() reads.
void SettingsDocument::setValue(std::string_view path, std::string_view value) {
  if (path.empty()) return;
  TiXmlNode* parent = cursor_;
  TiXmlElement* element = nullptr;
  for (const std::string& name : splitPath(path)) {
    element = parent->FirstChildElement(name);
    // LinkEndChild() takes ownership of the new node, so nothing here deletes it.
    if (element == nullptr) element = parent->LinkEndChild(new TiXmlElement(name))->ToElement();
    parent = element;
  }
  TiXmlNode* first = element->FirstChild();
  if (first != nullptr && first->ToText() != nullptr) {
    first->SetValue(std::string(value));
  } else if (first != nullptr) {
    // The text must come first, ahead of any child elements or comments, because textAt() looks at
    // the first child only.
    element->InsertBeforeChild(first, TiXmlText(std::string(value)));
  } else {
    element->LinkEndChild(new TiXmlText(std::string(value)));
  }
}

void SettingsDocument::setValue(std::string_view path, std::int32_t value) { setValue(path, std::to_string(value)); }

void SettingsDocument::setValue(std::string_view path, double value) {
  char buffer[400];  // fixed notation of the largest double needs 309 digits + 9 decimals
  // to_chars() ignores the locale, so the decimal separator is always a point: 0.5 gives
  // "0.500000000". It writes no terminating NUL, hence the view built from end.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 9);
  setValue(path, ec == std::errc{} ? std::string_view(buffer, static_cast<std::size_t>(end - buffer)) : "0.000000000");
}

// Appends a section even if others have that name, and returns its index among them: with two
// already there it returns 2, which pushTag() accepts as which. The cursor does not enter the new
// section.
int SettingsDocument::addTag(std::string_view name) {
  const std::string key(name);
  int index = 0;
  for (const TiXmlElement* e = cursor_->FirstChildElement(key); e != nullptr; e = e->NextSiblingElement(key)) ++index;
  TiXmlNode* element = cursor_->LinkEndChild(new TiXmlElement(key));
  // The empty text keeps a section without children on one line as "<x></x>".
  element->LinkEndChild(new TiXmlText(""));
  return index;
}

std::vector<std::string> SettingsDocument::getValues(std::string_view name) const {
  const std::string key(name);
  std::vector<std::string> values;
  for (const TiXmlElement* e = cursor_->FirstChildElement(key); e != nullptr; e = e->NextSiblingElement(key)) {
    const TiXmlNode* first = e->FirstChild();
    // An element without leading text still adds an empty string, so positions in the list match
    // the indexes that pushTag() uses.
    values.push_back(first != nullptr && first->ToText() != nullptr ? first->ValueStr() : std::string());
  }
  return values;
}

// Always appends a new element, where setValue() would overwrite the first of that name; repeated
// calls build the list that getValues() returns in the same order.
void SettingsDocument::addValue(std::string_view name, std::string_view text) {
  TiXmlNode* element = cursor_->LinkEndChild(new TiXmlElement(std::string(name)));
  element->LinkEndChild(new TiXmlText(std::string(text)));
}

std::string SettingsDocument::toText() const {
  std::string out;
  for (const TiXmlNode* node = doc_->FirstChild(); node != nullptr; node = node->NextSibling()) {
    printNode(node, 0, out);
    out += '\n';
  }
  return out;
}

bool SettingsDocument::load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    lastError_ = "cannot open " + pathToUtf8(path);
    return false;
  }
  // At most one byte more than a file may have: a huge file (or a device) is not read whole.
  std::string bytes(kMaxFileBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // A file shorter than the buffer sets eofbit and failbit, which is the normal case here, so only
  // badbit counts as a read error.
  if (in.bad()) {
    lastError_ = "cannot read " + pathToUtf8(path);
    return false;
  }
  if (!loadFromText(bytes)) {
    lastError_ = pathToUtf8(path) + ": " + lastError_;
    return false;
  }
  return true;
}

// Parses into a separate document and replaces the current one only at the end, so after any
// failure the old content, cursor and depth are still in place.
bool SettingsDocument::loadFromText(std::string_view bytes) {
  if (bytes.size() > kMaxFileBytes) {
    lastError_ = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
    return false;
  }
  std::string text = normaliseLineBreaks(bytes);
  std::string why;
  // This has to come before Parse(), because TinyXML descends into nested elements by recursion
  // and very deep nesting could exhaust the stack.
  if (!checkXmlNesting(text, kMaxDepth, why)) {
    lastError_ = why;
    return false;
  }
  // Read as UTF-8, TinyXML steps over a whole multi-byte character even when the text ends inside
  // it: a few NULs after the end keep it inside this buffer.
  text.append(4, '\0');
  auto parsed = std::make_unique<TiXmlDocument>();
  parsed->Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  if (parsed->Error()) {
    lastError_ = std::string(parsed->ErrorDesc()) + " at line " + std::to_string(parsed->ErrorRow()) + ", column " +
                 std::to_string(parsed->ErrorCol());
    return false;
  }
  // Looks at the original bytes and notes the mark so that save() can write it again.
  if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) byteOrderMark_ = true;
  doc_ = std::move(parsed);
  // The assignment above has destroyed the old tree, and the cursor may have pointed into it.
  cursor_ = doc_.get();
  depth_ = 0;
  return true;
}

bool SettingsDocument::save(const std::filesystem::path& path) const {
  std::string bytes;
  if (byteOrderMark_) bytes = kByteOrderMark;
  // Line feeds in ordinary text and attributes were already written as "&#x0A;", so those replaced
  // here come from the layout or from nodes printed raw, such as comments and CDATA.
  // loadFromText() turns them back into "\n".
  for (char c : toText()) {
    if (c == '\n') bytes += kLineBreak;
    else bytes += c;
  }
  if (replaceFileContents(path, bytes) != 0) {
    lastError_ = lastPlatformErrorText();
    return false;
  }
  return true;
}

}  // namespace tarvo

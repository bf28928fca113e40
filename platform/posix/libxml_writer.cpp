#include "platform/posix/libxml_writer.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <typeinfo>

#include "platform/posix/libxml_reader.h"

namespace tervane::platform {
namespace {

using libxml::LibXmlReader;
using libxml::NamespaceValue;
using libxml::Text;

// Where the serializer stops in a text or an attribute value: the end of the text, and every
// byte that it writes otherwise than as itself.
struct StopTable {
  bool stop[256] = {};
};

// Text content, as libxml2 escapes it: markup characters, the quote, and a carriage return
// (which a parser would otherwise turn into a line break).
constexpr StopTable kTextStops = [] {
  StopTable table;
  for (unsigned char c : {'\0', '<', '>', '&', '"', '\r'}) table.stop[c] = true;
  return table;
}();

// Attribute values, as libxml2 serializes them without a document encoding: markup characters,
// the quote, the three whitespace characters that attribute normalization would turn into
// spaces, and every character outside ASCII (as a character reference).
constexpr StopTable kAttributeStops = [] {
  StopTable table;
  for (unsigned char c : {'\0', '<', '>', '&', '"', '\r', '\n', '\t'}) table.stop[c] = true;
  for (int c = 0x80; c < 0x100; ++c) table.stop[c] = true;
  return table;
}();

bool IsXmlChar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// A qualified name in its two parts, as libxml2 keeps it ("p" and "name" for "p:name").
struct QualifiedName {
  std::string_view prefix;  // empty without one
  std::string_view local;

  std::size_t size() const {
    return prefix.empty() ? local.size() : prefix.size() + 1 + local.size();
  }
};

QualifiedName NameOf(xmlNsPtr ns, const xmlChar* name) {
  if (ns == nullptr || ns->prefix == nullptr) return {{}, Text(name)};
  return {Text(ns->prefix), Text(name)};
}

// The writer is a serializer of its own rather than libxml2's xmlTextWriter: the copy writes
// every node of a configuration file of any size, and xmlTextWriter's per-call work (its state
// list, a 4000-byte output buffer, a strlen and often an allocation per call, ten and more calls
// per element) made writing cost more than the parsing. The output is what xmlTextWriter wrote,
// byte for byte: the same escaping of texts and attribute values, start tags closed as late as
// it closes them, empty elements as "<a/>", and end tags always in full.
class LibXmlWriter final : public XmlNodeWriter {
 public:
  ~LibXmlWriter() override {
    if (output_ == nullptr) return;
    if (!outputFailed_) {
      // A text file ends with a line break; the document's own nodes are all written.
      if (indent_ && wroteAnything_ && open_.empty() && failure_ == kResultOk) Put("\n", 1);
      // Whatever was written before a refused node still reaches the file: the output is
      // complete once the writer is gone.
      Flush();
    }
    output_->Release();
  }

  ResultCode SetOutput(ByteStream* stream) override {
    if (stream == nullptr || output_ != nullptr) return kResultFail;
    buffer_ = std::make_unique<char[]>(kOutputBuffer);
    output_ = stream;
    output_->AddRef();
    return kResultOk;
  }

  // Indentation as in a mixed-content-aware writer: line breaks and indents go only where the
  // document has no text or whitespace of its own, so that a document whose layout is in its
  // whitespace nodes is copied with that layout and nothing added.
  ResultCode SetIndent(bool indent) override {
    indent_ = indent;
    return kResultOk;
  }

  ResultCode WriteNodeShallow(XmlNodeReader& reader, bool writeDefaultAttributes) override {
    if (output_ == nullptr) return kResultFail;
    if (failure_ != kResultOk) return failure_;
    ResultCode result;
    // Our own reader's nodes are taken straight from libxml2's; any other reader (and the
    // declaration, which libxml2 does not report as a node) through the interface.
    xmlNodePtr node = nullptr;
    if (typeid(reader) == typeid(LibXmlReader)) {
      node = static_cast<LibXmlReader&>(reader).CurrentNode();
    }
    if (node != nullptr) {
      result = WriteNode(static_cast<LibXmlReader&>(reader), node);
    } else {
      result = WriteThroughInterface(reader, writeDefaultAttributes);
    }
    if (result != kResultOk) return result;
    if (outputFailed_) return failure_ = outputFailure_;
    wroteAnything_ = true;
    // The first flushes are small and each one larger up to the whole buffer: a short document
    // reaches its file (and a file that cannot take more shows it) as early as with a small
    // buffer, a long one goes out in large writes.
    if (used_ >= flushAt_) {
      flushAt_ = std::min(flushAt_ * 2, kOutputBuffer);
      if (!Flush()) return failure_ = outputFailure_;
    }
    return kResultOk;
  }

 private:
  static constexpr std::size_t kOutputBuffer = 256 * 1024;
  static constexpr std::size_t kFirstFlush = 4096;

  struct OpenElement {
    bool mixed = false;        // holds text or whitespace: nothing is added inside it
    bool hasChildren = false;  // its end tag goes on a line of its own
    std::size_t nameAt = 0;    // where its qualified name starts in names_
  };

  ResultCode WriteNode(LibXmlReader& reader, xmlNodePtr node) {
    switch (reader.CurrentType()) {
      case kXmlElement: {
        if (SecondDocumentElement()) return failure_;
        QualifiedName element = NameOf(node->ns, node->name);
        StartTag(element);
        // The attributes in the reader's order: namespace declarations first.
        for (xmlNsPtr ns = node->nsDef; ns != nullptr; ns = ns->next) {
          QualifiedName name = ns->prefix == nullptr ? QualifiedName{{}, "xmlns"}
                                                     : QualifiedName{"xmlns", Text(ns->prefix)};
          Attribute(name, NamespaceValue(node->doc, ns->href).c_str());
        }
        for (xmlAttrPtr attribute = node->properties; attribute != nullptr;
             attribute = attribute->next) {
          QualifiedName name = NameOf(attribute->ns, attribute->name);
          xmlNodePtr value = attribute->children;
          if (value == nullptr) {
            Attribute(name, "");
          } else if (value->type == XML_TEXT_NODE && value->next == nullptr) {
            Attribute(name, Text(value->content));
          } else {
            // A value libxml2 keeps in pieces: joined as the reader would give it.
            xmlChar* joined = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute));
            Attribute(name, Text(joined));
            xmlFree(joined);
          }
        }
        EndStartTag(element, reader.IsEmptyElement());
        return kResultOk;
      }
      case kXmlEndElement:
        return EndTag(NameOf(node->ns, node->name));
      case kXmlText:
        TextNode(Text(node->content));
        return kResultOk;
      case kXmlWhitespace:
        WhitespaceNode(Text(node->content));
        return kResultOk;
      case kXmlCData:
        CDataNode(Text(node->content));
        return kResultOk;
      case kXmlComment:
        CommentNode(Text(node->content));
        return kResultOk;
      case kXmlProcessingInstruction:
        return InstructionNode(Text(node->name), Text(node->content));
      case kXmlNone:
      case kXmlAttribute:
      case kXmlDocumentType:
      case kXmlDeclaration:
        break;
    }
    return kResultFail;
  }

  ResultCode WriteThroughInterface(XmlNodeReader& reader, bool writeDefaultAttributes) {
    XmlNodeType type = kXmlNone;
    ResultCode result = reader.GetNodeType(&type);
    if (result != kResultOk) return result;
    switch (type) {
      case kXmlElement: {
        if ((result = reader.GetQualifiedName(&name_)) != kResultOk) return result;
        if (SecondDocumentElement()) return failure_;
        StartTag({{}, name_});
        for (result = reader.MoveToFirstAttribute(); result == kResultOk;
             result = reader.MoveToNextAttribute()) {
          if (!writeDefaultAttributes && reader.IsDefault()) continue;
          ResultCode got = reader.GetQualifiedName(&attributeName_);
          if (got == kResultOk) got = reader.GetValue(&value_);
          if (got != kResultOk) return got;
          Attribute({{}, attributeName_}, value_.c_str());
        }
        if (result < 0) return result;
        reader.MoveToElement();
        EndStartTag({{}, name_}, reader.IsEmptyElement());
        return kResultOk;
      }
      case kXmlEndElement:
        if ((result = reader.GetQualifiedName(&name_)) != kResultOk) return result;
        return EndTag({{}, name_});
      case kXmlText:
      case kXmlWhitespace:
      case kXmlCData:
      case kXmlComment:
        if ((result = reader.GetValue(&value_)) != kResultOk) return result;
        if (type == kXmlText) {
          TextNode(value_.c_str());
        } else if (type == kXmlWhitespace) {
          WhitespaceNode(value_.c_str());
        } else if (type == kXmlCData) {
          CDataNode(value_.c_str());
        } else {
          CommentNode(value_.c_str());
        }
        return kResultOk;
      case kXmlProcessingInstruction:
        if ((result = reader.GetLocalName(&name_)) != kResultOk) return result;
        if ((result = reader.GetValue(&value_)) != kResultOk) return result;
        return InstructionNode(name_.c_str(), value_.c_str());
      case kXmlDeclaration:
        return WriteDeclaration(reader);
      case kXmlNone:
      case kXmlAttribute:
      case kXmlDocumentType:
        return kResultFail;
    }
    return kResultFail;
  }

  // A document has one document element: a start tag after it has closed (a document copied
  // in after the end of another) would make the output malformed, and is refused.
  bool SecondDocumentElement() {
    if (!open_.empty()) return false;
    if (!documentElementWritten_) {
      documentElementWritten_ = true;
      return false;
    }
    failure_ = kResultFail;
    return true;
  }

  void StartTag(QualifiedName name) {
    BeginMarkup();
    ClosePendingStartTag();
    Put('<');
    PutName(name);
  }

  void Attribute(QualifiedName name, const char* value) {
    Put(' ');
    PutName(name);
    Put("=\"", 2);
    PutEscaped(value, kAttributeStops);
    Put('"');
  }

  void EndStartTag(QualifiedName name, bool empty) {
    if (empty) {
      Put("/>", 2);
      return;
    }
    // Closed by whatever comes next, as xmlTextWriter closes it.
    startTagOpen_ = true;
    open_.push_back({false, false, names_.size()});
    if (!name.prefix.empty()) names_.append(name.prefix).append(1, ':');
    names_.append(name.local);
  }

  bool IsLastOpen(QualifiedName name) const {
    std::string_view last = std::string_view(names_).substr(open_.back().nameAt);
    if (last.size() != name.size()) return false;
    if (name.prefix.empty()) return last == name.local;
    return last.starts_with(name.prefix) && last[name.prefix.size()] == ':' &&
           last.ends_with(name.local);
  }

  ResultCode EndTag(QualifiedName name) {
    // An end tag that does not close the element written last (a document copied in that broke
    // off inside an element) would make the output malformed: refuse it.
    if (open_.empty() || !IsLastOpen(name)) return failure_ = kResultFail;
    OpenElement element = open_.back();
    if (element.hasChildren && !element.mixed && IndentHere()) LineBreak(open_.size() - 1);
    if (element.mixed) --mixedElements_;
    open_.pop_back();
    names_.resize(element.nameAt);
    // The full form, so that an element read with an end tag is written with one.
    ClosePendingStartTag();
    Put("</", 2);
    PutName(name);
    Put('>');
    return kResultOk;
  }

  void TextNode(const char* text) {
    MarkMixed();
    ClosePendingStartTag();
    // Outside every element xmlTextWriter wrote a text as it is.
    if (open_.empty()) {
      PutString(text);
    } else {
      PutEscaped(text, kTextStops);
    }
  }

  // Spaces and line breaks need no escaping.
  void WhitespaceNode(const char* text) {
    MarkMixed();
    ClosePendingStartTag();
    PutString(text);
  }

  void CDataNode(const char* text) {
    MarkMixed();
    ClosePendingStartTag();
    Put("<![CDATA[", 9);
    PutString(text);
    Put("]]>", 3);
  }

  void CommentNode(const char* text) {
    BeginMarkup();
    ClosePendingStartTag();
    Put("<!--", 4);
    PutString(text);
    Put("-->", 3);
  }

  ResultCode InstructionNode(const char* target, const char* text) {
    BeginMarkup();
    // The target "xml" in any case is reserved for the declaration; xmlTextWriter refused it.
    if (std::strlen(target) == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
        (target[2] | 0x20) == 'l') {
      return failure_ = kResultFail;
    }
    ClosePendingStartTag();
    Put("<?", 2);
    PutString(target);
    if (*text != '\0') {
      Put(' ');
      PutString(text);
    }
    Put("?>", 2);
    return kResultOk;
  }

  ResultCode WriteDeclaration(XmlNodeReader& reader) {
    // A declaration belongs at the very start of the output; an inserted document's own
    // declaration has no place in the middle of another one.
    if (wroteAnything_) return kResultOk;
    std::string text = "<?xml";
    ResultCode result;
    for (result = reader.MoveToFirstAttribute(); result == kResultOk;
         result = reader.MoveToNextAttribute()) {
      ResultCode got = reader.GetLocalName(&attributeName_);
      if (got == kResultOk) got = reader.GetValue(&value_);
      if (got != kResultOk) return got;
      // The output is always UTF-8, whatever the source was in.
      if (attributeName_ == "encoding" && !IsUtf8Name(value_)) value_ = "UTF-8";
      text += " " + attributeName_ + "=\"" + value_ + "\"";
    }
    if (result < 0) return result;
    reader.MoveToElement();
    text += "?>";
    Put(text.data(), text.size());
    return kResultOk;
  }

  static bool IsUtf8Name(const std::string& name) {
    std::string lower;
    for (char c : name) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    return lower == "utf-8" || lower == "utf8";
  }

  bool IndentHere() const { return indent_ && mixedElements_ == 0; }

  void MarkMixed() {
    if (!open_.empty() && !open_.back().mixed) {
      open_.back().mixed = true;
      ++mixedElements_;
    }
  }

  // Before a start tag, comment or processing instruction: its own line, unless it stands in
  // mixed content.
  void BeginMarkup() {
    if (!open_.empty()) open_.back().hasChildren = true;
    if (IndentHere() && wroteAnything_) LineBreak(open_.size());
  }

  void LineBreak(std::size_t depth) {
    ClosePendingStartTag();
    Put('\n');
    for (std::size_t i = 0; i < depth; ++i) Put("  ", 2);
  }

  void ClosePendingStartTag() {
    if (startTagOpen_) {
      startTagOpen_ = false;
      Put('>');
    }
  }

  void PutName(QualifiedName name) {
    if (!name.prefix.empty()) {
      Put(name.prefix.data(), name.prefix.size());
      Put(':');
    }
    Put(name.local.data(), name.local.size());
  }

  // Writes `text` (ended by its NUL) with the characters that `stops` names escaped as
  // xmlTextWriter escaped them.
  void PutEscaped(const char* text, const StopTable& stops) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(text);
    std::size_t length = std::strlen(text);
    if (length > kOutputBuffer / (kLongestEscape + 2)) {
      PutEscapedInPieces(at, stops);
      return;
    }
    // Room for the text with every byte escaped: nothing to check while copying.
    if (length * kLongestEscape > kOutputBuffer - used_ && !Flush()) return;
    char* out = buffer_.get() + used_;
    for (;;) {
      unsigned char c = *at;
      if (!stops.stop[c]) {
        *out++ = static_cast<char>(c);
        ++at;
        continue;
      }
      if (c == '\0') break;
      out += Escape(at, out);
    }
    used_ = static_cast<std::size_t>(out - buffer_.get());
  }

  // A text too long to escape within the buffer: its runs and escapes one by one.
  void PutEscapedInPieces(const unsigned char* at, const StopTable& stops) {
    for (;;) {
      const unsigned char* run = at;
      while (!stops.stop[*at]) ++at;
      Put(reinterpret_cast<const char*>(run), static_cast<std::size_t>(at - run));
      if (*at == '\0') return;
      char escaped[kLongestEscape];
      Put(escaped, Escape(at, escaped));
    }
  }

  // The longest escape of one character ("&#x10FFFF;"); no byte of a text grows by more.
  static constexpr std::size_t kLongestEscape = 10;

  // Writes the escape of the character at `at` (not the end of the text) into `out` and moves
  // past it; returns the escape's size (at most kLongestEscape).
  static std::size_t Escape(const unsigned char*& at, char* out) {
    auto put = [out](const char* text, std::size_t size) {
      std::memcpy(out, text, size);
      return size;
    };
    switch (*at++) {
      case '<':
        return put("&lt;", 4);
      case '>':
        return put("&gt;", 4);
      case '&':
        return put("&amp;", 5);
      case '"':
        return put("&quot;", 6);
      case '\r':
        return put("&#13;", 5);
      case '\n':
        return put("&#10;", 5);
      case '\t':
        return put("&#9;", 4);
      default:
        --at;
        return CharacterReference(at, out);
    }
  }

  // A character outside ASCII in an attribute value, as xmlTextWriter wrote it without a
  // document encoding: a hexadecimal character reference of the UTF-8 sequence it starts, or
  // of the byte alone when that is no character.
  static std::size_t CharacterReference(const unsigned char*& at, char* out) {
    std::uint32_t value = 0;
    int length = 1;
    if (at[1] == 0 || at[0] < 0xC0) {
      length = 1;
    } else if (at[0] < 0xE0) {
      value = (at[0] & 0x1Fu) << 6 | (at[1] & 0x3Fu);
      length = 2;
    } else if (at[0] < 0xF0 && at[2] != 0) {
      value = ((at[0] & 0x0Fu) << 6 | (at[1] & 0x3Fu)) << 6 | (at[2] & 0x3Fu);
      length = 3;
    } else if (at[0] < 0xF8 && at[2] != 0 && at[3] != 0) {
      value =
          (((at[0] & 0x07u) << 6 | (at[1] & 0x3Fu)) << 6 | (at[2] & 0x3Fu)) << 6 | (at[3] & 0x3Fu);
      length = 4;
    }
    if (length == 1 || !IsXmlChar(value)) {
      value = at[0];
      length = 1;
    }
    at += length;
    char reference[kLongestEscape + 1];
    int size = std::snprintf(reference, sizeof reference, "&#x%X;", value);
    std::memcpy(out, reference, static_cast<std::size_t>(size));
    return static_cast<std::size_t>(size);
  }

  // Writes `text` up to its NUL as it is.
  void PutString(const char* text) { Put(text, std::strlen(text)); }

  [[gnu::always_inline]] void Put(char c) {
    if (used_ == kOutputBuffer && !Flush()) return;
    buffer_[used_++] = c;
  }

  [[gnu::always_inline]] void Put(const char* data, std::size_t size) {
    if (size > kOutputBuffer - used_) {
      PutPastTheBuffer(data, size);
      return;
    }
    std::memcpy(buffer_.get() + used_, data, size);
    used_ += size;
  }

  void PutPastTheBuffer(const char* data, std::size_t size) {
    if (!Flush()) return;
    if (size > kOutputBuffer) {
      WriteOut(data, size);
      return;
    }
    std::memcpy(buffer_.get(), data, size);
    used_ = size;
  }

  bool Flush() {
    if (outputFailed_) return false;
    std::size_t size = used_;
    used_ = 0;
    return size == 0 || WriteOut(buffer_.get(), size);
  }

  // After a failed write nothing more goes out: the failure stays the writer's answer.
  bool WriteOut(const char* data, std::size_t size) {
    if (outputFailed_) return false;
    std::uint32_t done = 0;
    ResultCode result = output_->Write(data, static_cast<std::uint32_t>(size), &done);
    if (result < 0 || done != size) {
      outputFailed_ = true;
      used_ = 0;
      outputFailure_ = result < 0 ? result : kResultFail;
      return false;
    }
    return true;
  }

  ByteStream* output_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  std::size_t flushAt_ = kFirstFlush;
  bool outputFailed_ = false;
  ResultCode outputFailure_ = kResultOk;
  ResultCode failure_ = kResultOk;
  bool indent_ = false;
  bool wroteAnything_ = false;
  bool documentElementWritten_ = false;
  bool startTagOpen_ = false;
  std::vector<OpenElement> open_;
  std::string names_;  // the open elements' qualified names one after the other
  int mixedElements_ = 0;
  std::string name_, attributeName_, value_;
};

}  // namespace

std::unique_ptr<XmlNodeWriter> MakeLibXmlWriter() {
  return std::make_unique<LibXmlWriter>();
}

}  // namespace tervane::platform

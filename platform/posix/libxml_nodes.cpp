#include "platform/posix/libxml_nodes.h"

#include <libxml/xmlIO.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace tervane::platform {
namespace {

constexpr unsigned kUtf8CodePage = 65001;

// Large reads: libxml2 asks for a few kilobytes at a time, and every request that reached the
// file would be a system call.
constexpr std::uint32_t kInputChunk = 256 * 1024;

// What the reader lets libxml2 do: no network, no DTD loading, no entity substitution beyond
// the predefined ones, no default attributes from a DTD; and no messages on stderr (a malformed
// document is a result code).
// COMPACT keeps short texts inside their nodes: fewer allocations for the same nodes.
constexpr int kReaderOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

const char* Text(const xmlChar* text) {
  return text == nullptr ? "" : reinterpret_cast<const char*>(text);
}

// libxml2 keeps a namespace declaration's value as it was written, before its references are
// resolved ("&amp;" even becomes "&#38;"), where any other attribute's value is resolved. This
// resolves it the same way, so that xmlns:q="a&amp;b" reads as "a&b" and is written back as
// "a&amp;b", not as "a&amp;#38;b" (which names another namespace).
std::string NamespaceValue(xmlDocPtr doc, const xmlChar* href) {
  if (href == nullptr) return {};
  if (xmlStrchr(href, '&') == nullptr) return Text(href);
  xmlNodePtr pieces = xmlStringGetNodeList(doc, href);
  xmlChar* joined = xmlNodeListGetString(doc, pieces, 1);
  std::string value = Text(joined);
  xmlFree(joined);
  xmlFreeNodeList(pieces);
  return value;
}

void IgnoreParserMessage(void*, const char*, xmlParserSeverities, xmlTextReaderLocatorPtr) {}

// A reference-counted view of another stream in a given encoding; UTF-8 needs no conversion,
// so it passes the bytes through.
class EncodedStream final : public ByteStream {
 public:
  explicit EncodedStream(ByteStream* target) : target_(target) { target_->AddRef(); }

  std::uint32_t AddRef() override {
    return static_cast<std::uint32_t>(references_.fetch_add(1, std::memory_order_relaxed) + 1);
  }
  std::uint32_t Release() override {
    std::int32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return static_cast<std::uint32_t>(left);
  }
  ResultCode Read(void* buffer, std::uint32_t count, std::uint32_t* done) override {
    return target_->Read(buffer, count, done);
  }
  ResultCode Write(const void* buffer, std::uint32_t count, std::uint32_t* done) override {
    return target_->Write(buffer, count, done);
  }

 private:
  ~EncodedStream() override { target_->Release(); }

  ByteStream* target_;
  std::atomic<std::int32_t> references_{1};
};

// The XML declaration at the very start of a document, as name/value pairs in their order.
struct DeclarationAttribute {
  std::string name;
  std::string value;
};

bool IsXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Parses "<?xml version=... ?>" at the start of `head` (the document's first bytes). libxml2's
// reader consumes the declaration without reporting it, so the reader reports it from here.
bool ParseDeclaration(std::string_view head, std::vector<DeclarationAttribute>& attributes) {
  std::string narrow;
  if (head.size() >= 3 && head.substr(0, 3) == "\xEF\xBB\xBF") {
    head.remove_prefix(3);
  } else if (head.size() >= 2 &&
             (head.substr(0, 2) == "\xFF\xFE" || head.substr(0, 2) == "\xFE\xFF")) {
    // UTF-16: the declaration is ASCII, so every other byte holds it.
    std::size_t low = head[0] == '\xFF' ? 2 : 3;
    for (std::size_t i = low; i < head.size(); i += 2) narrow.push_back(head[i]);
    head = narrow;
  }
  if (head.size() < 6 || head.substr(0, 5) != "<?xml" || !IsXmlSpace(head[5])) return false;
  std::size_t at = 5;
  auto skipSpace = [&] {
    while (at < head.size() && IsXmlSpace(head[at])) ++at;
  };
  attributes.clear();
  for (;;) {
    skipSpace();
    if (at + 1 < head.size() && head[at] == '?' && head[at + 1] == '>') return true;
    std::size_t nameStart = at;
    while (at < head.size() &&
           ((head[at] >= 'a' && head[at] <= 'z') || (head[at] >= 'A' && head[at] <= 'Z'))) {
      ++at;
    }
    if (at == nameStart) return false;
    std::string name(head.substr(nameStart, at - nameStart));
    skipSpace();
    if (at >= head.size() || head[at] != '=') return false;
    ++at;
    skipSpace();
    if (at >= head.size() || (head[at] != '"' && head[at] != '\'')) return false;
    char quote = head[at++];
    std::size_t valueEnd = head.find(quote, at);
    if (valueEnd == std::string_view::npos) return false;
    attributes.push_back({std::move(name), std::string(head.substr(at, valueEnd - at))});
    at = valueEnd + 1;
  }
}

class LibXmlReader final : public XmlNodeReader {
 public:
  ~LibXmlReader() override {
    if (reader_ != nullptr) xmlFreeTextReader(reader_);
    if (stream_ != nullptr) stream_->Release();
  }

  ResultCode SetInput(ByteStream* stream) override {
    if (stream == nullptr || stream_ != nullptr) return kResultFail;
    stream_ = stream;
    stream_->AddRef();
    return kResultOk;
  }

  ResultCode Read(XmlNodeType* type) override {
    onAttribute_ = false;
    declarationAttribute_ = -1;
    empty_ = -1;
    ResultCode result = Advance();
    if (type != nullptr) *type = result == kResultOk ? type_ : kXmlNone;
    return result;
  }

  ResultCode GetNodeType(XmlNodeType* type) override {
    *type = onAttribute_ ? kXmlAttribute : type_;
    return kResultOk;
  }

  ResultCode GetPrefix(std::string* text) override {
    if (type_ == kXmlDeclaration || !HasNode()) {
      text->clear();
    } else {
      text->assign(Text(xmlTextReaderConstPrefix(reader_)));
    }
    return kResultOk;
  }

  ResultCode GetLocalName(std::string* text) override { return Name(text, true); }
  ResultCode GetQualifiedName(std::string* text) override { return Name(text, false); }

  ResultCode GetValue(std::string* text) override {
    std::string_view view;
    ResultCode result = GetValueView(&view);
    text->assign(view);
    return result;
  }

  ResultCode GetQualifiedNameView(std::string_view* text) override {
    *text = NameView(false);
    return kResultOk;
  }

  ResultCode GetValueView(std::string_view* text) override {
    if (type_ == kXmlDeclaration) {
      *text = declarationAttribute_ >= 0
                  ? std::string_view(declaration_[declarationAttribute_].value)
                  : std::string_view();
    } else if (!HasNode() || (type_ == kXmlElement && !onAttribute_) || type_ == kXmlEndElement) {
      *text = std::string_view();
    } else if (!onAttribute_) {
      // Texts, comments and instructions keep their value in the node itself.
      *text = Text(node_->content);
    } else if (xmlNodePtr at = xmlTextReaderCurrentNode(reader_);
               at != nullptr && at->type == XML_NAMESPACE_DECL) {
      namespaceValue_ = NamespaceValue(node_->doc, reinterpret_cast<xmlNsPtr>(at)->href);
      *text = namespaceValue_;
    } else {
      *text = Text(xmlTextReaderConstValue(reader_));
    }
    return kResultOk;
  }

  ResultCode MoveToFirstAttribute() override {
    if (type_ == kXmlDeclaration) return MoveToDeclarationAttribute(0);
    if (!HasNode()) return kResultFalse;
    return AttributeMove(xmlTextReaderMoveToFirstAttribute(reader_));
  }

  ResultCode MoveToNextAttribute() override {
    if (type_ == kXmlDeclaration) return MoveToDeclarationAttribute(declarationAttribute_ + 1);
    if (!HasNode()) return kResultFalse;
    return AttributeMove(xmlTextReaderMoveToNextAttribute(reader_));
  }

  ResultCode MoveToElement() override {
    if (!onAttribute_) return kResultFalse;
    onAttribute_ = false;
    declarationAttribute_ = -1;
    if (type_ != kXmlDeclaration && xmlTextReaderMoveToElement(reader_) < 0) return Fail();
    return kResultOk;
  }

  bool IsEmptyElement() override {
    if (type_ != kXmlElement || !HasNode()) return false;
    // The copy asks once and the writer once more for the same node.
    if (empty_ < 0) empty_ = xmlTextReaderIsEmptyElement(reader_) == 1 ? 1 : 0;
    return empty_ == 1;
  }

  // Without a DTD no attribute comes from a default.
  bool IsDefault() override { return false; }

  // For the writer beside it: the node the reader stands on, when it is one of libxml2's nodes
  // (not the declaration, not an attribute), else null. Valid until the next Read.
  xmlNodePtr CurrentNode() const {
    return HasNode() && !onAttribute_ && type_ != kXmlDeclaration ? node_ : nullptr;
  }
  XmlNodeType CurrentType() const { return type_; }

 private:
  static int ReadInput(void* context, char* buffer, int length) {
    return static_cast<LibXmlReader*>(context)->Supply(buffer, length);
  }

  int Supply(char* buffer, int length) {
    if (position_ == input_.size()) {
      if (inputEnded_) return 0;
      if (!Fill()) return -1;
      if (position_ == input_.size()) return 0;
    }
    std::size_t count = std::min(input_.size() - position_, static_cast<std::size_t>(length));
    std::memcpy(buffer, input_.data() + position_, count);
    position_ += count;
    return static_cast<int>(count);
  }

  // Replaces the buffered input with the stream's next bytes; false on a read failure, which the
  // reader then reports as its own result.
  bool Fill(bool append = false) {
    if (!append) {
      input_.clear();
      position_ = 0;
    }
    std::size_t kept = input_.size();
    input_.resize(kept + kInputChunk);
    std::uint32_t done = 0;
    ResultCode result = stream_->Read(input_.data() + kept, kInputChunk, &done);
    if (result < 0) {
      inputFailure_ = result;
      input_.resize(kept);
      return false;
    }
    input_.resize(kept + std::min(done, kInputChunk));
    if (done == 0) inputEnded_ = true;
    return true;
  }

  ResultCode Start() {
    started_ = true;
    if (stream_ == nullptr) return Fail();
    // The document's first bytes, for the XML declaration; they go to libxml2 afterwards.
    // A declaration is short: a stream that hands out a few bytes at a time is read on until
    // its end could be in view.
    constexpr std::size_t kDeclarationSpan = 512;
    while (!inputEnded_ && input_.size() < kDeclarationSpan &&
           std::string_view(input_.data(), input_.size()).find("?>") == std::string_view::npos) {
      if (!Fill(true)) return Fail();
    }
    bool hasDeclaration =
        ParseDeclaration(std::string_view(input_.data(), input_.size()), declaration_);
    reader_ = xmlReaderForIO(ReadInput, nullptr, this, nullptr, nullptr, kReaderOptions);
    if (reader_ == nullptr) return Fail();
    xmlTextReaderSetErrorHandler(reader_, IgnoreParserMessage, nullptr);
    if (hasDeclaration) {
      type_ = kXmlDeclaration;
      return kResultOk;
    }
    return kResultFalse;  // nothing reported yet
  }

  ResultCode Advance() {
    if (failure_ != kResultOk) return failure_;
    if (ended_) return kResultFalse;
    if (!started_) {
      ResultCode result = Start();
      if (result != kResultFalse) return result;
    }
    for (;;) {
      int read = xmlTextReaderRead(reader_);
      if (read == 0) {
        ended_ = true;
        type_ = kXmlNone;
        return kResultFalse;
      }
      if (read < 0) return Fail();
      node_ = xmlTextReaderCurrentNode(reader_);
      if (node_ != nullptr && node_->type == XML_TEXT_NODE) {
        // What xmlTextReaderNodeType answers, without its search of the ancestors for
        // xml:space, which only tells the two kinds of whitespace apart.
        type_ = IsBlank(node_->content) ? kXmlWhitespace : kXmlText;
        return kResultOk;
      }
      switch (xmlTextReaderNodeType(reader_)) {
        case XML_READER_TYPE_ELEMENT:
          type_ = kXmlElement;
          return kResultOk;
        case XML_READER_TYPE_TEXT:
          type_ = kXmlText;
          return kResultOk;
        case XML_READER_TYPE_CDATA:
          type_ = kXmlCData;
          return kResultOk;
        case XML_READER_TYPE_PROCESSING_INSTRUCTION:
          type_ = kXmlProcessingInstruction;
          return kResultOk;
        case XML_READER_TYPE_COMMENT:
          type_ = kXmlComment;
          return kResultOk;
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
          type_ = kXmlWhitespace;
          return kResultOk;
        case XML_READER_TYPE_END_ELEMENT:
          type_ = kXmlEndElement;
          return kResultOk;
        case XML_READER_TYPE_DOCUMENT_TYPE:
          // DTD processing is prohibited: the document ends here.
          return Fail(kResultXmlDtdProhibited);
        case XML_READER_TYPE_ENTITY_REFERENCE:
          // Only a DTD can declare an entity, and none is accepted.
          return Fail(kResultXmlMalformed);
        default:
          continue;  // nodes the reader's numbering has no type for (end of an entity)
      }
    }
  }

  // xmlIsBlankNode's answer for a text.
  static bool IsBlank(const xmlChar* text) {
    if (text == nullptr) return true;
    // Space, tab, line feed and carriage return as bits of one mask.
    constexpr std::uint64_t kBlanks = 1ull << ' ' | 1ull << '\t' | 1ull << '\n' | 1ull << '\r';
    for (; *text != 0; ++text) {
      if (*text > ' ' || (kBlanks >> *text & 1) == 0) return false;
    }
    return true;
  }

  ResultCode Fail(ResultCode code = kResultXmlMalformed) {
    failure_ = inputFailure_ != kResultOk ? inputFailure_ : code;
    type_ = kXmlNone;
    return failure_;
  }

  bool HasNode() const { return reader_ != nullptr && type_ != kXmlNone && failure_ == kResultOk; }

  ResultCode Name(std::string* text, bool local) {
    text->assign(NameView(local));
    return kResultOk;
  }

  std::string_view NameView(bool local) const {
    // An element's name without a prefix is the node's own.
    if (!onAttribute_ && (type_ == kXmlElement || type_ == kXmlEndElement) && HasNode() &&
        (node_->ns == nullptr || node_->ns->prefix == nullptr)) {
      return Text(node_->name);
    }
    if (type_ == kXmlDeclaration) {
      return declarationAttribute_ >= 0 ? std::string_view(declaration_[declarationAttribute_].name)
                                        : std::string_view("xml");
    }
    if (!HasNode() || (!onAttribute_ && (type_ == kXmlText || type_ == kXmlCData ||
                                         type_ == kXmlComment || type_ == kXmlWhitespace))) {
      return {};
    }
    return Text(local ? xmlTextReaderConstLocalName(reader_) : xmlTextReaderConstName(reader_));
  }

  ResultCode MoveToDeclarationAttribute(int index) {
    if (index < 0 || index >= static_cast<int>(declaration_.size())) return kResultFalse;
    declarationAttribute_ = index;
    onAttribute_ = true;
    return kResultOk;
  }

  ResultCode AttributeMove(int moved) {
    if (moved < 0) return Fail();
    if (moved == 0) return kResultFalse;
    onAttribute_ = true;
    return kResultOk;
  }

  ByteStream* stream_ = nullptr;
  xmlTextReaderPtr reader_ = nullptr;
  std::vector<char> input_;
  std::size_t position_ = 0;
  bool inputEnded_ = false;
  ResultCode inputFailure_ = kResultOk;
  bool started_ = false;
  bool ended_ = false;
  ResultCode failure_ = kResultOk;
  XmlNodeType type_ = kXmlNone;
  xmlNodePtr node_ = nullptr;   // the node of the last successful Read
  std::string namespaceValue_;  // the value of the namespace declaration the reader is on
  int empty_ = -1;              // IsEmptyElement's answer for it, once asked
  bool onAttribute_ = false;
  std::vector<DeclarationAttribute> declaration_;
  int declarationAttribute_ = -1;
};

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

ResultCode LibXmlFactory::CreateReader(std::unique_ptr<XmlNodeReader>* reader) {
  *reader = std::make_unique<LibXmlReader>();
  return kResultOk;
}

ResultCode LibXmlFactory::CreateWriter(std::unique_ptr<XmlNodeWriter>* writer) {
  *writer = std::make_unique<LibXmlWriter>();
  return kResultOk;
}

ResultCode LibXmlFactory::CreateReaderInput(ByteStream* stream, unsigned codePage, bool,
                                            const std::string&, ByteStream** input) {
  *input = nullptr;
  if (stream == nullptr) return kResultFail;
  if (codePage != kUtf8CodePage) return kResultNotImplemented;
  *input = new EncodedStream(stream);
  return kResultOk;
}

ResultCode LibXmlFactory::CreateWriterOutput(ByteStream* stream, unsigned codePage,
                                             ByteStream** output) {
  *output = nullptr;
  if (stream == nullptr) return kResultFail;
  if (codePage != kUtf8CodePage) return kResultNotImplemented;
  *output = new EncodedStream(stream);
  return kResultOk;
}

}  // namespace tervane::platform

#pragma once

// The libxml2 reader behind LibXmlFactory: libxml2's xmlTextReader over a ByteStream. In a header
// of its own because the writer (libxml_writer.cpp) copies this reader's nodes straight from
// libxml2's tree.

#include <libxml/xmlIO.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/libxml_nodes.h"

namespace tervane::platform::libxml {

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

inline const char* Text(const xmlChar* text) {
  return text == nullptr ? "" : reinterpret_cast<const char*>(text);
}

// libxml2 keeps a namespace declaration's value as it was written, before its references are
// resolved ("&amp;" even becomes "&#38;"), where any other attribute's value is resolved. This
// resolves it the same way, so that xmlns:q="a&amp;b" reads as "a&b" and is written back as
// "a&amp;b", not as "a&amp;#38;b" (which names another namespace).
inline std::string NamespaceValue(xmlDocPtr doc, const xmlChar* href) {
  if (href == nullptr) return {};
  if (xmlStrchr(href, '&') == nullptr) return Text(href);
  xmlNodePtr pieces = xmlStringGetNodeList(doc, href);
  xmlChar* joined = xmlNodeListGetString(doc, pieces, 1);
  std::string value = Text(joined);
  xmlFree(joined);
  xmlFreeNodeList(pieces);
  return value;
}

inline void IgnoreParserMessage(void*, const char*, xmlParserSeverities, xmlTextReaderLocatorPtr) {}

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

inline bool IsXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Parses "<?xml version=... ?>" at the start of `head` (the document's first bytes). libxml2's
// reader consumes the declaration without reporting it, so the reader reports it from here.
inline bool ParseDeclaration(std::string_view head, std::vector<DeclarationAttribute>& attributes) {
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

}  // namespace tervane::platform::libxml

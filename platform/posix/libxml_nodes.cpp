#include "platform/posix/libxml_nodes.h"

#include <libxml/xmlIO.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>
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
    if (type_ == kXmlDeclaration) {
      text->assign(declarationAttribute_ >= 0 ? declaration_[declarationAttribute_].value : "");
    } else if (!HasNode() || (type_ == kXmlElement && !onAttribute_) || type_ == kXmlEndElement) {
      text->clear();
    } else {
      text->assign(Text(xmlTextReaderConstValue(reader_)));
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
    return type_ == kXmlElement && HasNode() && xmlTextReaderIsEmptyElement(reader_) == 1;
  }

  // Without a DTD no attribute comes from a default.
  bool IsDefault() override { return false; }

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

  ResultCode Fail(ResultCode code = kResultXmlMalformed) {
    failure_ = inputFailure_ != kResultOk ? inputFailure_ : code;
    type_ = kXmlNone;
    return failure_;
  }

  bool HasNode() const { return reader_ != nullptr && type_ != kXmlNone && failure_ == kResultOk; }

  ResultCode Name(std::string* text, bool local) {
    if (type_ == kXmlDeclaration) {
      text->assign(declarationAttribute_ >= 0 ? declaration_[declarationAttribute_].name : "xml");
    } else if (!HasNode() || (!onAttribute_ && (type_ == kXmlText || type_ == kXmlCData ||
                                                type_ == kXmlComment || type_ == kXmlWhitespace))) {
      text->clear();
    } else {
      text->assign(
          Text(local ? xmlTextReaderConstLocalName(reader_) : xmlTextReaderConstName(reader_)));
    }
    return kResultOk;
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
  bool onAttribute_ = false;
  std::vector<DeclarationAttribute> declaration_;
  int declarationAttribute_ = -1;
};

const xmlChar* Chars(const std::string& text) {
  return reinterpret_cast<const xmlChar*>(text.c_str());
}

class LibXmlWriter final : public XmlNodeWriter {
 public:
  ~LibXmlWriter() override {
    if (writer_ != nullptr) {
      // A text file ends with a line break; the document's own nodes are all written.
      if (indent_ && wroteAnything_ && open_.empty() && failure_ == kResultOk) Raw("\n");
      // Frees the writer and flushes and closes its output buffer: the output is complete.
      xmlFreeTextWriter(writer_);
    }
    if (output_ != nullptr) output_->Release();
  }

  ResultCode SetOutput(ByteStream* stream) override {
    if (stream == nullptr || output_ != nullptr) return kResultFail;
    xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(WriteOutput, nullptr, this, nullptr);
    if (buffer == nullptr) return kResultFail;
    writer_ = xmlNewTextWriter(buffer);  // owns the buffer from here, even on failure
    if (writer_ == nullptr) return kResultFail;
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
    if (writer_ == nullptr) return kResultFail;
    if (failure_ != kResultOk) return failure_;
    XmlNodeType type = kXmlNone;
    ResultCode result = reader.GetNodeType(&type);
    if (result != kResultOk) return result;
    switch (type) {
      case kXmlElement:
        return WriteElement(reader, writeDefaultAttributes);
      case kXmlEndElement:
        return WriteEndElement(reader);
      case kXmlText:
      case kXmlWhitespace:
      case kXmlCData:
        if ((result = reader.GetValue(&value_)) != kResultOk) return result;
        MarkMixed();
        if (type == kXmlText) return Check(xmlTextWriterWriteString(writer_, Chars(value_)));
        if (type == kXmlCData) return Check(xmlTextWriterWriteCDATA(writer_, Chars(value_)));
        return Raw(value_);  // spaces and line breaks need no escaping
      case kXmlComment:
        if ((result = reader.GetValue(&value_)) != kResultOk) return result;
        if ((result = BeginMarkup()) != kResultOk) return result;
        return Check(xmlTextWriterWriteComment(writer_, Chars(value_)));
      case kXmlProcessingInstruction:
        if ((result = reader.GetLocalName(&name_)) != kResultOk) return result;
        if ((result = reader.GetValue(&value_)) != kResultOk) return result;
        if ((result = BeginMarkup()) != kResultOk) return result;
        return Check(
            xmlTextWriterWritePI(writer_, Chars(name_), value_.empty() ? nullptr : Chars(value_)));
      case kXmlDeclaration:
        return WriteDeclaration(reader);
      case kXmlNone:
      case kXmlAttribute:
      case kXmlDocumentType:
        return kResultFail;
    }
    return kResultFail;
  }

 private:
  struct OpenElement {
    bool mixed = false;        // holds text or whitespace: nothing is added inside it
    bool hasChildren = false;  // its end tag goes on a line of its own
    std::string name;
  };

  static int WriteOutput(void* context, const char* buffer, int length) {
    auto* self = static_cast<LibXmlWriter*>(context);
    std::uint32_t done = 0;
    ResultCode result = self->output_->Write(buffer, static_cast<std::uint32_t>(length), &done);
    if (result < 0 || done != static_cast<std::uint32_t>(length)) {
      self->outputFailure_ = result < 0 ? result : kResultFail;
      return -1;
    }
    return length;
  }

  ResultCode WriteElement(XmlNodeReader& reader, bool writeDefaultAttributes) {
    ResultCode result = reader.GetQualifiedName(&name_);
    if (result != kResultOk) return result;
    if ((result = BeginMarkup()) != kResultOk) return result;
    if ((result = Check(xmlTextWriterStartElement(writer_, Chars(name_)))) != kResultOk) {
      return result;
    }
    for (result = reader.MoveToFirstAttribute(); result == kResultOk;
         result = reader.MoveToNextAttribute()) {
      if (!writeDefaultAttributes && reader.IsDefault()) continue;
      ResultCode got = reader.GetQualifiedName(&attributeName_);
      if (got == kResultOk) got = reader.GetValue(&value_);
      if (got != kResultOk) return got;
      got = Check(xmlTextWriterWriteAttribute(writer_, Chars(attributeName_), Chars(value_)));
      if (got != kResultOk) return got;
    }
    if (result < 0) return result;
    reader.MoveToElement();
    if (reader.IsEmptyElement()) return Check(xmlTextWriterEndElement(writer_));
    open_.push_back({false, false, name_});
    return kResultOk;
  }

  ResultCode WriteEndElement(XmlNodeReader& reader) {
    ResultCode result = reader.GetQualifiedName(&name_);
    if (result != kResultOk) return result;
    // An end tag that does not close the element written last (a document copied in that broke
    // off inside an element) would make the output malformed: refuse it.
    if (open_.empty() || open_.back().name != name_) return failure_ = kResultFail;
    OpenElement& element = open_.back();
    if (element.hasChildren && !element.mixed && IndentHere()) {
      if ((result = LineBreak(open_.size() - 1)) != kResultOk) return result;
    }
    if (element.mixed) --mixedElements_;
    open_.pop_back();
    // The full form, so that an element read with an end tag is written with one.
    return Check(xmlTextWriterFullEndElement(writer_));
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
    return Raw(text);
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
  ResultCode BeginMarkup() {
    if (!open_.empty()) open_.back().hasChildren = true;
    if (!IndentHere() || !wroteAnything_) return kResultOk;
    return LineBreak(open_.size());
  }

  ResultCode LineBreak(std::size_t depth) {
    indentText_.assign("\n");
    indentText_.append(depth * 2, ' ');
    return Raw(indentText_);
  }

  ResultCode Raw(const std::string& text) {
    return Check(xmlTextWriterWriteRawLen(writer_, Chars(text), static_cast<int>(text.size())));
  }
  ResultCode Raw(const char* text) {
    return Check(xmlTextWriterWriteRaw(writer_, reinterpret_cast<const xmlChar*>(text)));
  }

  ResultCode Check(int written) {
    if (written < 0) {
      failure_ = outputFailure_ != kResultOk ? outputFailure_ : kResultFail;
      return failure_;
    }
    wroteAnything_ = true;
    return kResultOk;
  }

  ByteStream* output_ = nullptr;
  xmlTextWriterPtr writer_ = nullptr;
  ResultCode outputFailure_ = kResultOk;
  ResultCode failure_ = kResultOk;
  bool indent_ = false;
  bool wroteAnything_ = false;
  std::vector<OpenElement> open_;
  int mixedElements_ = 0;
  std::string name_, attributeName_, value_, indentText_;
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

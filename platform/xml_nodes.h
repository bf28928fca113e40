#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tervane::platform {

// A reference-counted byte stream (the IStream contract that the XML reader and writer use).
// Created with a count of 1; Release at zero frees it.
class ByteStream {
 public:
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;
  virtual ResultCode Read(void* buffer, std::uint32_t count, std::uint32_t* done) = 0;
  virtual ResultCode Write(const void* buffer, std::uint32_t count, std::uint32_t* done) = 0;

 protected:
  virtual ~ByteStream() = default;
};

// Node types, with the XML reader's numbering.
enum XmlNodeType : int {
  kXmlNone = 0,
  kXmlElement = 1,
  kXmlAttribute = 2,
  kXmlText = 3,
  kXmlCData = 4,
  kXmlProcessingInstruction = 7,
  kXmlComment = 8,
  kXmlDocumentType = 10,
  kXmlWhitespace = 13,
  kXmlEndElement = 15,
  kXmlDeclaration = 17,
};

// A pull reader, one node at a time. Results: kResultOk with a node, kResultFalse at the end of
// the document (or no further attribute), a failure code when the input is not well formed, has
// a document type declaration (refused: no DTD, no external entity is ever loaded) or cannot be
// read. Texts are UTF-8 and stay valid until the next Read or Move.
class XmlNodeReader {
 public:
  virtual ~XmlNodeReader() = default;
  // Reads from `stream` (the reader takes its own reference).
  virtual ResultCode SetInput(ByteStream* stream) = 0;
  virtual ResultCode Read(XmlNodeType* type) = 0;
  // The type of the node the reader stands on (kXmlAttribute while on one of its attributes);
  // what a writer needs to copy the node.
  virtual ResultCode GetNodeType(XmlNodeType* type) = 0;
  virtual ResultCode GetPrefix(std::string* text) = 0;
  virtual ResultCode GetLocalName(std::string* text) = 0;
  virtual ResultCode GetQualifiedName(std::string* text) = 0;
  virtual ResultCode GetValue(std::string* text) = 0;
  // The same texts without a copy, for loops that only look at them: valid until the next Read
  // or Move.
  virtual ResultCode GetQualifiedNameView(std::string_view* text) = 0;
  virtual ResultCode GetValueView(std::string_view* text) = 0;
  virtual ResultCode MoveToFirstAttribute() = 0;
  virtual ResultCode MoveToNextAttribute() = 0;
  virtual ResultCode MoveToElement() = 0;
  virtual bool IsEmptyElement() = 0;
  virtual bool IsDefault() = 0;
};

// A streaming writer with indented UTF-8 output. Everything written is complete in the output
// once the writer has been destroyed.
class XmlNodeWriter {
 public:
  virtual ~XmlNodeWriter() = default;
  virtual ResultCode SetOutput(ByteStream* stream) = 0;
  virtual ResultCode SetIndent(bool indent) = 0;
  // Writes the reader's current node as it was read: a start tag with its attributes (closed at
  // once when the element is empty), an end tag, text, whitespace, CDATA, comment, processing
  // instruction or XML declaration.
  virtual ResultCode WriteNodeShallow(XmlNodeReader& reader, bool writeDefaultAttributes) = 0;
};

// Makes readers and writers (CreateXmlReader, CreateXmlWriter) and the encoding objects
// (CreateXmlReaderInputWithEncodingCodePage, CreateXmlWriterOutputWithEncodingCodePage).
class XmlFactory {
 public:
  virtual ~XmlFactory() = default;
  virtual ResultCode CreateReader(std::unique_ptr<XmlNodeReader>* reader) = 0;
  virtual ResultCode CreateWriter(std::unique_ptr<XmlNodeWriter>* writer) = 0;
  // An input object over `stream` in the given code page (65001 is UTF-8). It holds its own
  // reference to the stream; the returned object is released with Release().
  virtual ResultCode CreateReaderInput(ByteStream* stream, unsigned codePage, bool hint,
                                       const std::string& baseUri, ByteStream** input) = 0;
  // An output object over `stream` in the given code page; usable as a writer's output.
  virtual ResultCode CreateWriterOutput(ByteStream* stream, unsigned codePage,
                                        ByteStream** output) = 0;
};

}  // namespace tervane::platform

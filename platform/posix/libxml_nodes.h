#pragma once

#include <memory>
#include <string>

#include "platform/xml_nodes.h"

namespace tervane::platform {

// Failures of our reader besides those of its input stream (which it passes on unchanged).
constexpr ResultCode kResultXmlMalformed = static_cast<ResultCode>(0xC00CEE2D);
constexpr ResultCode kResultXmlDtdProhibited = static_cast<ResultCode>(0xC00CEE4F);

// The node reader and writer: libxml2's xmlTextReader over a ByteStream (no DTD, no external
// entity, no network access ever), and a serializer of our own into a ByteStream. Only the current
// node is held, whatever the size of the document.
//
// The writer is not xmlTextWriter: a merge writes every node of a configuration file of any size,
// and xmlTextWriter's work per call (ten and more calls per element, each through its state list
// into a 4000-byte output buffer) cost more than parsing the same nodes. Ours writes what
// xmlTextWriter wrote, byte for byte, from our reader's nodes straight into a 256 KiB buffer.
class LibXmlFactory final : public XmlFactory {
 public:
  ResultCode CreateReader(std::unique_ptr<XmlNodeReader>* reader) override;
  ResultCode CreateWriter(std::unique_ptr<XmlNodeWriter>* writer) override;
  ResultCode CreateReaderInput(ByteStream* stream, unsigned codePage, bool hint,
                               const std::string& baseUri, ByteStream** input) override;
  ResultCode CreateWriterOutput(ByteStream* stream, unsigned codePage,
                                ByteStream** output) override;
};

}  // namespace tervane::platform

/*
 * Hands out the libxml2-based reader and the serializer, and wraps byte streams in
 * reference-counted pass-through views that accept UTF-8 only.
 */
#include "platform/posix/libxml_nodes.h"

#include "platform/posix/libxml_reader.h"
#include "platform/posix/libxml_writer.h"

namespace tervane::platform {

ResultCode LibXmlFactory::CreateReader(std::unique_ptr<XmlNodeReader>* reader) {
  *reader = std::make_unique<libxml::LibXmlReader>();
  return kResultOk;
}

ResultCode LibXmlFactory::CreateWriter(std::unique_ptr<XmlNodeWriter>* writer) {
  *writer = MakeLibXmlWriter();
  return kResultOk;
}

ResultCode LibXmlFactory::CreateReaderInput(ByteStream* stream, unsigned codePage, bool,
                                            const std::string&, ByteStream** input) {
  *input = nullptr;
  // EncodedStream's constructor calls AddRef on its target at once, so null must be turned away
  // first.
  if (stream == nullptr) return kResultFail;
  if (codePage != libxml::kUtf8CodePage) return kResultNotImplemented;
  *input = new libxml::EncodedStream(stream);
  // The view starts with one reference, which the caller must Release; its last Release also
  // releases `stream`.
  return kResultOk;
}

ResultCode LibXmlFactory::CreateWriterOutput(ByteStream* stream, unsigned codePage,
                                             ByteStream** output) {
  *output = nullptr;
  if (stream == nullptr) return kResultFail;
  // The view converts nothing, so any code page but 65001 is refused and *output stays null.
  if (codePage != libxml::kUtf8CodePage) return kResultNotImplemented;
  *output = new libxml::EncodedStream(stream);
  return kResultOk;
}

}  // namespace tervane::platform

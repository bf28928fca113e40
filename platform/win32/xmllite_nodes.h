#pragma once

#include <memory>
#include <string>

#include "platform/xml_nodes.h"

namespace tervane::platform {

// The node reader and writer of XmlLite, the system's streaming XML library, taken from
// xmllite.dll at run time (LoadLibraryW and GetProcAddress: the import library is not part of
// every tool chain). Our ByteStreams reach it through an IStream of our own; its UTF-16 texts
// come out as UTF-8. The reader refuses document type declarations (DtdProcessing_Prohibit), so
// no DTD and no external entity is ever loaded.
//
// Every call made while xmllite.dll or one of its four functions is missing fails with the
// failure code of the loader's error.
class XmlLiteFactory final : public XmlFactory {
 public:
  XmlLiteFactory();
  ~XmlLiteFactory() override;
  XmlLiteFactory(const XmlLiteFactory&) = delete;
  XmlLiteFactory& operator=(const XmlLiteFactory&) = delete;

  ResultCode CreateReader(std::unique_ptr<XmlNodeReader>* reader) override;
  ResultCode CreateWriter(std::unique_ptr<XmlNodeWriter>* writer) override;
  ResultCode CreateReaderInput(ByteStream* stream, unsigned codePage, bool hint,
                               const std::string& baseUri, ByteStream** input) override;
  ResultCode CreateWriterOutput(ByteStream* stream, unsigned codePage,
                                ByteStream** output) override;

 private:
  struct Library;
  std::unique_ptr<Library> library_;
};

}  // namespace tervane::platform

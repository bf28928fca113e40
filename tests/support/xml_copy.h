#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "platform/xml_nodes.h"

namespace tervane::test {

// A document in memory as a ByteStream: reads hand out as much as is asked (as a file does),
// writes append.
class MemoryByteStream final : public platform::ByteStream {
 public:
  explicit MemoryByteStream(std::string content = {}) : content_(std::move(content)) {}
  std::uint32_t AddRef() override { return ++references_; }
  std::uint32_t Release() override {
    const std::uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }
  platform::ResultCode Read(void* buffer, std::uint32_t count, std::uint32_t* done) override {
    std::size_t n = content_.size() - position_;
    if (n > count) n = count;
    std::memcpy(buffer, content_.data() + position_, n);
    position_ += n;
    if (done != nullptr) *done = static_cast<std::uint32_t>(n);
    return platform::kResultOk;
  }
  platform::ResultCode Write(const void* buffer, std::uint32_t count, std::uint32_t* done) override {
    content_.append(static_cast<const char*>(buffer), count);
    if (done != nullptr) *done = count;
    return platform::kResultOk;
  }
  const std::string& content() const { return content_; }

 private:
  ~MemoryByteStream() override = default;
  std::string content_;
  std::size_t position_ = 0;
  std::atomic<std::uint32_t> references_{1};
};

// Copies `source` node for node, as the setup assistant's merge copies a configuration: a
// reader over the bytes, an indented UTF-8 writer through a code-page output object, and
// WriteNodeShallow for every node read, until the first read that does not give a node.
// `end` gets that read's result. The output is complete once the writer is gone.
inline std::string CopyXmlNodes(platform::XmlFactory& factory, const std::string& source,
                                platform::ResultCode* end = nullptr) {
  constexpr unsigned kUtf8 = 65001;
  auto* input = new MemoryByteStream(source);
  auto* output = new MemoryByteStream();
  {
    std::unique_ptr<platform::XmlNodeReader> reader;
    std::unique_ptr<platform::XmlNodeWriter> writer;
    platform::ByteStream* writerOutput = nullptr;
    if (factory.CreateReader(&reader) < 0 || factory.CreateWriter(&writer) < 0 ||
        reader->SetInput(input) < 0 ||
        factory.CreateWriterOutput(output, kUtf8, &writerOutput) < 0 ||
        writer->SetOutput(writerOutput) < 0 || writer->SetIndent(true) < 0) {
      if (writerOutput != nullptr) writerOutput->Release();
      input->Release();
      output->Release();
      return "<cannot open>";
    }
    platform::XmlNodeType type = platform::kXmlNone;
    platform::ResultCode read = platform::kResultOk;
    while ((read = reader->Read(&type)) == platform::kResultOk) {
      if (writer->WriteNodeShallow(*reader, false) < 0) break;
    }
    if (end != nullptr) *end = read;
    writer.reset();
    reader.reset();
    writerOutput->Release();
  }
  std::string copied = output->content();
  input->Release();
  output->Release();
  return copied;
}

}  // namespace tervane::test

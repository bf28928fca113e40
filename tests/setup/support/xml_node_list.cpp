/*
 * Turns an XML text into comparable lines by running it through the libxml2 node reader.
 * ReadXmlNodes wraps the text in a reference-counted memory stream, hands that to the reader and
 * builds one line per successful Read. The first other result ends the loop and is kept in end, so
 * callers have to check it to tell a complete list from one cut short by a failure.
 */
#include "tests/setup/support/xml_node_list.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "platform/posix/libxml_nodes.h"

namespace tervane::test {
namespace {

// The document's bytes as a stream, handed out in small pieces so that the reader's refills
// are exercised too.
class StringStream final : public platform::ByteStream {
 public:
  explicit StringStream(const std::string& content) : content_(content) {}
  std::uint32_t AddRef() override { return ++references_; }
  std::uint32_t Release() override {
    std::uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }
  platform::ResultCode Read(void* buffer, std::uint32_t count, std::uint32_t* done) override {
    // Gives at most 7 bytes a call. A 10-byte document arrives as 7, 3 and then 0; the end shows
    // as a count of 0, not as another result code.
    std::size_t n = std::min<std::size_t>({count, content_.size() - position_, 7});
    std::memcpy(buffer, content_.data() + position_, n);
    position_ += n;
    *done = static_cast<std::uint32_t>(n);
    return platform::kResultOk;
  }
  platform::ResultCode Write(const void*, std::uint32_t, std::uint32_t*) override {
    return platform::kResultNotImplemented;
  }

 private:
  // Private, so the stream can't live on the stack or be deleted directly; the last Release does
  // it.
  ~StringStream() override = default;
  std::string content_;
  std::size_t position_ = 0;
  // The creator holds the first reference.
  std::atomic<std::uint32_t> references_{1};
};

std::string Attributes(platform::XmlNodeReader& reader) {
  std::string text, name, value;
  for (auto moved = reader.MoveToFirstAttribute(); moved == platform::kResultOk;
       moved = reader.MoveToNextAttribute()) {
    reader.GetQualifiedName(&name);
    reader.GetValue(&value);
    text += " " + name + "=\"" + value + "\"";
  }
  // The loop leaves the reader on an attribute. Going back to the element matters because
  // ReadXmlNodes asks IsEmptyElement next.
  reader.MoveToElement();
  return text;
}

}  // namespace

XmlNodeList ReadXmlNodes(const std::string& content) {
  platform::LibXmlFactory factory;
  std::unique_ptr<platform::XmlNodeReader> reader;
  factory.CreateReader(&reader);
  auto* stream = new StringStream(content);
  reader->SetInput(stream);
  // Gives up the creator's reference; from here the stream lives on the one the reader took.
  stream->Release();

  XmlNodeList list;
  platform::XmlNodeType type = platform::kXmlNone;
  std::string name, value;
  while ((list.end = reader->Read(&type)) == platform::kResultOk) {
    reader->GetQualifiedName(&name);
    reader->GetValue(&value);
    // Unnamed nodes keep the separating space, so the text t becomes "3  [t]" with two spaces.
    std::string line = std::to_string(type) + " " + name;
    if (type == platform::kXmlElement || type == platform::kXmlDeclaration) {
      line += Attributes(*reader);
    }
    if (reader->IsEmptyElement()) line += " (empty)";
    if (!value.empty()) line += " [" + value + "]";
    list.nodes.push_back(line);
  }
  return list;
}

}  // namespace tervane::test

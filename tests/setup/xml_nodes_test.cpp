// The libxml2 node reader and writer on their own: the XML declaration as a node, malformed and
// refused documents as failure codes, a writer whose file cannot take more, and a writer asked
// for a second document element.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/libxml_nodes.h"
#include "platform/posix/wine_file_system.h"
#include "platform/posix/wine_prefix.h"
#include "setup/file_stream.h"
#include "tests/setup/support/xml_node_list.h"
#include "tests/support/temp_folder.h"
#include "tests/support/xml_copy.h"

namespace tervane::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// ASCII text in UTF-16, little-endian, after its byte-order mark.
std::string Utf16(const std::string& ascii) {
  // The byte-order mark FF FE tells the parser the byte order.
  std::string text = "\xFF\xFE";
  // The braces make a two-character string, the letter and a zero byte: "<" becomes 3C 00.
  for (char c : ascii) text += std::string{c, '\0'};
  return text;
}

// In the node lines, 17 is the declaration, 1 a start tag, 3 text, 8 a comment and 15 an end tag.
TEST(XmlNodeReaderTest, TheDeclarationIsANodeWithItsOwnAttributes) {
  struct Case {
    std::string document;
    std::string declaration;
  };
  // Attributes come back in double quotes whichever kind the source used. Neither a byte-order
  // mark nor the line break after the declaration makes a node of its own.
  const Case cases[] = {
      {"<?xml version=\"1.0\"?><a/>", "17 xml version=\"1.0\""},
      {"\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<a/>",
       "17 xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\""},
      {Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>"),
       "17 xml version=\"1.0\" encoding=\"UTF-16\""},
  };
  for (const Case& c : cases) {
    XmlNodeList list = ReadXmlNodes(c.document);
    EXPECT_THAT(list.nodes, ElementsAre(c.declaration, "1 a (empty)")) << c.document;
    EXPECT_EQ(list.end, platform::kResultFalse);
  }
  // Without a declaration the first node is the document's first.
  EXPECT_THAT(ReadXmlNodes("<!--c--><a>t</a>").nodes,
              ElementsAre("8  [c]", "1 a", "3  [t]", "15 a"));
}

TEST(XmlNodeReaderTest, MalformedOrRefusedDocumentsEndInAFailureAndNothingExternalIsRead) {
  TempFolder temp;
  // The entity below points to this file. If the reader expanded it, the text would turn up in a
  // node; the file's name holds the same word, so a node quoting the path would be caught too.
  std::ofstream(temp.Path("secret.txt")) << "the secret";
  const std::string documents[] = {
      "",
      "not xml at all",
      "<a><b></a>",
      "<a>&undefined;</a>",
      "<a/><b/>",
      "<a",
      "<a>text",
      std::string("<a>\0\xFF\xFE</a>", 9),
      "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY s SYSTEM \"file://" + temp.Path("secret.txt") +
          "\">]><a>&s;</a>",
      "<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/a.dtd\"><a/>",
  };
  for (const std::string& document : documents) {
    XmlNodeList list = ReadXmlNodes(document);
    // Negative means a failure, so a document that merely ended, even the empty one, wouldn't
    // pass. Nodes may still have been handed out before it.
    EXPECT_LT(list.end, 0) << document;
    EXPECT_THAT(list.nodes, Not(Contains(HasSubstr("secret")))) << document;
  }
}

TEST(XmlNodeReaderTest, NamespaceDeclarationsReadAndCopyWithTheirReferencesResolved) {
  // libxml2 keeps a namespace declaration's value unresolved ("&amp;" as "&#38;"); written back
  // like that, the copy would declare another namespace, and every further copy another again.
  const std::string document =
      "<a xmlns=\"urn:x&amp;y\" xmlns:q=\"urn:p&#38;q&lt;r&#x3E;s\" q:k=\"v&amp;w\">"
      "<q:b xmlns:z=\"plain\"/></a>";
  // Both spellings of the ampersand, &amp; and &#38;, read as "&", and &#x3E; reads as ">".
  const std::vector<std::string> nodes = ReadXmlNodes(document).nodes;
  EXPECT_THAT(nodes, ElementsAre("1 a xmlns=\"urn:x&y\" xmlns:q=\"urn:p&q<r>s\" q:k=\"v&w\"",
                                 "1 q:b xmlns:z=\"plain\" (empty)", "15 a"));

  platform::LibXmlFactory factory;
  const std::string copied = CopyXmlNodes(factory, document);
  // The writer uses one spelling for each character, so &#38; comes out as &amp; and &#x3E; as
  // &gt;.
  EXPECT_THAT(copied, HasSubstr("xmlns=\"urn:x&amp;y\" xmlns:q=\"urn:p&amp;q&lt;r&gt;s\""));
  std::vector<std::string> copiedNodes = ReadXmlNodes(copied).nodes;
  // 13 is the type of the whitespace nodes that indentation adds; the source has none.
  std::erase_if(copiedNodes, [](const std::string& node) { return node.starts_with("13 "); });
  EXPECT_EQ(copiedNodes, nodes);  // the same, but for the writer's indentation
  // Copying the copy changes nothing more, so repeated copies can't drift.
  EXPECT_EQ(CopyXmlNodes(factory, copied), copied);
}

TEST(XmlNodeWriterTest, AFileThatCannotTakeMoreFailsTheWriteAndEveryOneAfterIt) {
  TempFolder temp;
  std::string document = "<?xml version=\"1.0\"?>\n<a>\n";
  // Each line takes at least 20 bytes, so the document passes 40000 bytes, four times the limit
  // set below.
  for (int i = 0; i < 2000; ++i) document += "  <b n=\"" + std::to_string(i) + "\">text</b>\n";
  document += "</a>\n";
  std::ofstream(temp.Path("in.xml")) << document;

  platform::WineFileSystem files{platform::WinePrefix::FromEnvironment()};
  platform::LibXmlFactory factory;
  setup::FileStream* in = nullptr;
  setup::FileStream* out = nullptr;
  ASSERT_EQ(setup::FileStream::OpenForReading(files, temp.Path("in.xml"), &in), 0);
  ASSERT_EQ(setup::FileStream::CreateForWriting(files, temp.Path("out.xml"), &out), 0);
  std::unique_ptr<platform::XmlNodeReader> reader;
  std::unique_ptr<platform::XmlNodeWriter> writer;
  factory.CreateReader(&reader);
  factory.CreateWriter(&writer);
  platform::ByteStream* output = nullptr;
  ASSERT_EQ(factory.CreateWriterOutput(out, 65001, &output), 0);
  ASSERT_EQ(reader->SetInput(in), 0);
  ASSERT_EQ(writer->SetOutput(output), 0);
  writer->SetIndent(true);

  rlimit previous{};
  getrlimit(RLIMIT_FSIZE, &previous);
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write fail with an error instead, so it must be set before the limit.
  sighandler_t handler = signal(SIGXFSZ, SIG_IGN);
  rlimit limit = previous;
  // Lowers only the soft limit; the hard one stays, so the old value can be put back without
  // privileges.
  limit.rlim_cur = 10000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

  platform::XmlNodeType type;
  platform::ResultCode failure = platform::kResultOk;
  int written = 0;
  while (reader->Read(&type) == platform::kResultOk) {
    failure = writer->WriteNodeShallow(*reader, false);
    // The writer has refused this node, and the reader stays on it.
    if (failure != platform::kResultOk) break;
    ++written;
  }
  EXPECT_LT(failure, 0);
  // Shows that writing worked for a while and the failure came from the file's size, not from the
  // setup.
  EXPECT_GT(written, 100);
  // The reader is unaffected and still has nodes, so the refusal below is the writer's own: it
  // repeats its first failure.
  EXPECT_EQ(reader->Read(&type), platform::kResultOk);
  EXPECT_EQ(writer->WriteNodeShallow(*reader, false), failure);
  // Destroyed while the limit still holds, so nothing it may still put out can make the file
  // complete. The limit and the signal handler are restored right after, for the tests that follow
  // in this process.
  writer.reset();
  setrlimit(RLIMIT_FSIZE, &previous);
  signal(SIGXFSZ, handler);

  // Asked before the Release below gives up the test's reference.
  EXPECT_TRUE(out->WriteFailed());
  reader.reset();
  in->Release();
  out->Release();
  output->Release();
}

TEST(XmlNodeWriterTest, ASecondDocumentElementIsRefusedAndTheOutputStaysOneDocument) {
  // A document copied in after the end of another: its comment may follow the first document's
  // element, its own element may not.
  TempFolder temp;
  std::ofstream(temp.Path("first.xml")) << "<?xml version=\"1.0\"?>\n<Node>anchor</Node>\n";
  std::ofstream(temp.Path("second.xml")) << "<?xml version=\"1.0\"?>\n<!-- c -->\n<Node/>\n";

  platform::WineFileSystem files{platform::WinePrefix::FromEnvironment()};
  platform::LibXmlFactory factory;
  setup::FileStream* out = nullptr;
  ASSERT_EQ(setup::FileStream::CreateForWriting(files, temp.Path("out.xml"), &out), 0);
  std::unique_ptr<platform::XmlNodeWriter> writer;
  factory.CreateWriter(&writer);
  ASSERT_EQ(writer->SetOutput(out), 0);
  writer->SetIndent(true);

  // Every node of one file into the writer: the end, or the first refused write.
  auto copy = [&](const std::string& name) {
    // Each file gets its own stream and reader, while the writer is shared and keeps its state
    // between the two calls.
    setup::FileStream* in = nullptr;
    EXPECT_EQ(setup::FileStream::OpenForReading(files, temp.Path(name), &in), 0);
    std::unique_ptr<platform::XmlNodeReader> reader;
    factory.CreateReader(&reader);
    EXPECT_EQ(reader->SetInput(in), 0);
    platform::XmlNodeType type;
    platform::ResultCode result;
    while ((result = reader->Read(&type)) == platform::kResultOk) {
      // Stores the write's result, so the caller gets the refusal and not the reader's kResultOk.
      if ((result = writer->WriteNodeShallow(*reader, false)) != platform::kResultOk) break;
    }
    reader.reset();
    in->Release();
    return result;
  };
  EXPECT_EQ(copy("first.xml"), platform::kResultFalse);
  // The second declaration is accepted but leaves nothing in the output, the comment is written,
  // and the Node element is refused.
  EXPECT_LT(copy("second.xml"), 0);
  // The writer goes before the stream's last reference here, and both before the file is read
  // back.
  writer.reset();
  out->Release();

  std::ifstream written(temp.Path("out.xml"));
  const std::string text{std::istreambuf_iterator<char>(written), {}};
  EXPECT_EQ(text, "<?xml version=\"1.0\"?>\n<Node>anchor</Node>\n<!-- c -->");
  EXPECT_EQ(ReadXmlNodes(text).end, platform::kResultFalse) << text;
}

}  // namespace
}  // namespace tervane::test

// XmlLiteFactory: the node-for-node copy of the setup assistant's merge, under XmlLite, holds
// the nodes of the copy that the Linux build's libxml2 writes (kept in
// tests/setup/data/xml_copy/*.copied and checked byte for byte there on Linux).
//
// The bytes differ, harmlessly, and so the two are compared node for node (read back with
// XmlLite, whitespace between the tags left out): XmlLite indents by two blanks where libxml2
// keeps the source's layout, writes an empty element as "<a />" where libxml2 writes "<a/>", and
// names the encoding "UTF-8" where the source said "utf-8"; Wine's XmlLite also puts the end tag
// after the last child of a few elements on that child's line.

#include "platform/win32/xmllite_nodes.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/xml_copy.h"

namespace tervane::platform {
namespace {

std::string Fixture(const std::string& name) {
  return test::ReadFile(std::string(TERVANE_SOURCE_DIR) + "/tests/setup/data/xml_copy/" + name);
}

// Under Wine (whose ntdll has wine_get_version) rather than Windows' own XmlLite.
bool RunningOnWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// One line per node but whitespace, with its type, name, attributes and value; the declaration
// in lower case.
std::vector<std::string> Nodes(XmlFactory& factory, const std::string& content) {
  std::vector<std::string> nodes;
  std::unique_ptr<XmlNodeReader> reader;
  if (factory.CreateReader(&reader) != kResultOk) return {"<no reader>"};
  auto* input = new test::MemoryByteStream(content);
  reader->SetInput(input);
  input->Release();
  XmlNodeType type = kXmlNone;
  ResultCode read = kResultOk;
  while ((read = reader->Read(&type)) == kResultOk) {
    if (type == kXmlWhitespace) continue;
    std::string name, value, line;
    reader->GetQualifiedName(&name);
    reader->GetValue(&value);
    line = std::to_string(type) + " " + name;
    for (ResultCode moved = reader->MoveToFirstAttribute(); moved == kResultOk;
         moved = reader->MoveToNextAttribute()) {
      std::string attributeName, attributeValue;
      reader->GetQualifiedName(&attributeName);
      reader->GetValue(&attributeValue);
      line += " " + attributeName + "=\"" + attributeValue + "\"";
    }
    reader->MoveToElement();
    if (type == kXmlDeclaration) {
      for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    nodes.push_back(line + " [" + value + "]");
  }
  nodes.push_back("end " + std::to_string(read));
  return nodes;
}

class XmlLiteCopyTest : public ::testing::TestWithParam<const char*> {};

TEST_P(XmlLiteCopyTest, HoldsTheNodesOfTheLibXml2Copy) {
  const std::string name = GetParam();
  if (name == "configuration" && RunningOnWine()) {
    // Wine 8's XmlLite writer stops at the first element that declares a namespace prefix.
    GTEST_SKIP() << "Wine's XmlLite cannot copy a namespace declaration";
  }
  const std::string source = Fixture(name + ".xml");
  ASSERT_FALSE(source.empty());
  XmlLiteFactory factory;
  ResultCode end = kResultOk;
  const std::string copied = test::CopyXmlNodes(factory, source, &end);
  EXPECT_EQ(end, kResultFalse);
  EXPECT_EQ(Nodes(factory, copied), Nodes(factory, Fixture(name + ".copied"))) << copied;
}

INSTANTIATE_TEST_SUITE_P(Documents, XmlLiteCopyTest,
                         ::testing::Values("configuration", "q7a_insert", "q7b_insert"));

TEST(XmlLiteNodesTest, EscapesTextAsItWritesIt) {
  XmlLiteFactory factory;
  const std::string copied = test::CopyXmlNodes(factory, "<a>x &amp; y &lt; z</a>");
  EXPECT_NE(copied.find("x &amp; y &lt; z"), std::string::npos) << copied;
}

TEST(XmlLiteNodesTest, RefusesADocumentTypeDeclaration) {
  XmlLiteFactory factory;
  ResultCode end = kResultOk;
  const std::string copied = test::CopyXmlNodes(
      factory, "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY x \"y\">]>\n<a>&x;</a>\n", &end);
  EXPECT_LT(end, 0);
  EXPECT_EQ(copied.find("<a>"), std::string::npos) << copied;
}

TEST(XmlLiteNodesTest, EndsAMalformedDocumentWithAFailure) {
  XmlLiteFactory factory;
  ResultCode end = kResultOk;
  test::CopyXmlNodes(factory, "<a><b></a>", &end);
  EXPECT_LT(end, 0);
}

TEST(XmlLiteNodesTest, ReadsNamesAndValuesAsUtf8) {
  XmlLiteFactory factory;
  std::unique_ptr<XmlNodeReader> reader;
  ASSERT_EQ(factory.CreateReader(&reader), kResultOk);
  auto* input = new test::MemoryByteStream("<q:Node xmlns:q=\"u\" a=\"\xC3\xBC\">x\xE2\x82\xAC</q:Node>");
  ASSERT_EQ(reader->SetInput(input), kResultOk);
  input->Release();
  XmlNodeType type = kXmlNone;
  ASSERT_EQ(reader->Read(&type), kResultOk);
  EXPECT_EQ(type, kXmlElement);
  std::string text;
  std::string_view view;
  EXPECT_EQ(reader->GetPrefix(&text), kResultOk);
  EXPECT_EQ(text, "q");
  EXPECT_EQ(reader->GetLocalName(&text), kResultOk);
  EXPECT_EQ(text, "Node");
  EXPECT_EQ(reader->GetQualifiedNameView(&view), kResultOk);
  EXPECT_EQ(view, "q:Node");
  EXPECT_FALSE(reader->IsEmptyElement());
  ASSERT_EQ(reader->MoveToFirstAttribute(), kResultOk);
  EXPECT_EQ(reader->GetValue(&text), kResultOk);
  EXPECT_EQ(text, "u");
  ASSERT_EQ(reader->MoveToNextAttribute(), kResultOk);
  EXPECT_EQ(reader->GetValue(&text), kResultOk);
  EXPECT_EQ(text, "\xC3\xBC");
  EXPECT_EQ(reader->MoveToNextAttribute(), kResultFalse);
  EXPECT_EQ(reader->MoveToElement(), kResultOk);
  ASSERT_EQ(reader->Read(&type), kResultOk);
  EXPECT_EQ(type, kXmlText);
  EXPECT_EQ(reader->GetValueView(&view), kResultOk);
  EXPECT_EQ(view, "x\xE2\x82\xAC");
}

}  // namespace
}  // namespace tervane::platform

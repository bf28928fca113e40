// The node-for-node copy with libxml2 gives the bytes kept in tests/setup/data/xml_copy/*.copied
// (the Windows build's XmlLite copy is held to the same files in tests/platform/win32/).
//
// After a deliberate change of the writer's output: TERVANE_WRITE_XML_FIXTURES=1 rewrites them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/posix/libxml_nodes.h"
#include "tests/support/temp_folder.h"
#include "tests/support/xml_copy.h"

namespace tervane::test {
namespace {

class XmlCopyFixtureTest : public ::testing::TestWithParam<const char*> {};

TEST_P(XmlCopyFixtureTest, LibXml2CopyGivesTheKeptBytes) {
  const std::string folder = std::string(TERVANE_SOURCE_DIR) + "/tests/setup/data/xml_copy/";
  const std::string source = ReadFile(folder + GetParam() + ".xml");
  ASSERT_FALSE(source.empty());
  platform::LibXmlFactory factory;
  const std::string copied = CopyXmlNodes(factory, source);
  const std::string expectedPath = folder + GetParam() + ".copied";
  if (const char* write = std::getenv("TERVANE_WRITE_XML_FIXTURES"); write && *write == '1') {
    std::ofstream(expectedPath, std::ios::binary) << copied;
  }
  EXPECT_EQ(copied, ReadFile(expectedPath));
}

INSTANTIATE_TEST_SUITE_P(Documents, XmlCopyFixtureTest,
                         ::testing::Values("configuration", "q7a_insert", "q7b_insert"));

}  // namespace
}  // namespace tervane::test

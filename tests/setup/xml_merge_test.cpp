// The window's XML operations on real files: the copy that inserts the light-source device
// sections after the anchored Node (checked node for node against the source and the insert
// files), the merge-marker scan, and their failures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/libxml_nodes.h"
#include "platform/posix/wine_file_system.h"
#include "platform/posix/wine_prefix.h"
#include "platform/virtual/virtual_clock.h"
#include "platform/virtual/virtual_setup_machine.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"
#include "tests/setup/support/setup_fakes.h"
#include "tests/setup/support/setup_test_machine.h"
#include "tests/setup/support/xml_node_list.h"
#include "tests/support/temp_folder.h"

namespace tervane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Ends in a line break because the written file has one there, which lets sources built from it be
// compared with the output byte for byte.
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// Gives each test a fresh machine, view and dialog, and the helpers to run a merge and to work out
// the node list it should produce.
class XmlMergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The insert files lie in the current folder before the dialog exists; a test can still remove
    // one before it merges.
    machine_.CopyInsertFiles();
    dialog_ = std::make_unique<setup::CKorvelImveraQuelarUpdateDlg>(view_, machine_.Services());
  }

  // Runs the merge's calls on `source` and returns what was written.
  std::string Merge(const std::string& source) {
    WriteFile(machine_.temp.Path("source.xml"), source);
    // The writer is opened only after the reader, and the copy runs only when both are open. After
    // a failed open there may be no merged.xml to read back.
    if (dialog_->OpenXmlReader(machine_.temp.Path("source.xml")) == platform::kResultOk &&
        dialog_->OpenXmlWriter(machine_.temp.Path("merged.xml")) == platform::kResultOk) {
      dialog_->CopyWithInserts();
    }
    // Runs on success and failure alike, and before the file is read back. The copy's result
    // survives it: tests ask for LastXmlResult after Merge returns.
    dialog_->ReleaseXmlObjects();
    return ReadFile(machine_.temp.Path("merged.xml"));
  }

  // An insert file's nodes as they appear in a merged file: its own XML declaration has no
  // place in the middle of another document.
  static std::vector<std::string> InsertNodes(const char* name) {
    XmlNodeList list =
        ReadXmlNodes(ReadFile(std::string(TERVANE_SOURCE_DIR) + "/setup/data/" + name));
    // kResultFalse is the regular end of a document; a failure would be negative. Without this
    // check a damaged insert file would silently shorten the expected list.
    EXPECT_EQ(list.end, platform::kResultFalse) << name;
    // 17 is the node type of the XML declaration, which has to come first for the erase below to
    // remove the right line.
    EXPECT_THAT(list.nodes.front(), ::testing::StartsWith("17 xml"));
    list.nodes.erase(list.nodes.begin());
    return list.nodes;
  }

  // The source's nodes with both insert files' nodes after each listed end tag of Node
  // (counted from 1).
  static std::vector<std::string> Expected(const std::string& source,
                                           const std::set<int>& insertAfter) {
    std::vector<std::string> expected;
    int nodeEnds = 0;
    for (const std::string& node : ReadXmlNodes(source).nodes) {
      expected.push_back(node);
      // 15 is the type of an end tag. An empty Node gives "1 Node (empty)" and no such line, and a
      // prefixed one gives "15 q:Node", so neither is counted. The counter moves only when the
      // name matches. With insertAfter {2}, the first end tag is passed over and the second is
      // followed by the Q7A nodes, then the Q7B nodes.
      if (node == "15 Node" && insertAfter.count(++nodeEnds) != 0) {
        for (const char* name : {"QrkComponents_Q7AInsert.xml", "QrkComponents_Q7BInsert.xml"}) {
          for (const std::string& inserted : InsertNodes(name)) expected.push_back(inserted);
        }
      }
    }
    return expected;
  }

  // The dialog is declared last and so destroyed first, while the view and machine it was built on
  // still exist.
  SetupTestMachine machine_;
  ScriptedSetupView view_;
  std::unique_ptr<setup::CKorvelImveraQuelarUpdateDlg> dialog_;
};

struct InsertCase {
  const char* name;
  const char* body;           // after the XML declaration
  std::set<int> insertAfter;  // end tags of Node, counted from 1, followed by the sections
};

// The cases pin down when a Node counts as anchored: the anchor must be in text, in its exact
// case, after a non-empty, unprefixed Node start tag. In NodeWithoutAnchorStaysOpenForALaterAnchor
// the first Node closes without an anchor, Other then supplies it, and the next end tag of Node,
// number 2, gets the sections; number 3 gets none.
const InsertCase kInsertCases[] = {
    {"AnchoredNode",
     "<Root>\n  <Node>\n    <Name>ReportQuelarVantor</Name>\n  </Node>\n"
     "  <Node>\n    <Name>Camera</Name>\n  </Node>\n</Root>\n",
     {1}},
    {"AnchorAmongOtherWords",
     "<Root>\n  <Node><Name>the ReportQuelarVantor entry</Name></Node>\n</Root>\n",
     {1}},
    {"EmptyNodeDoesNotOpenOne",
     "<Root>\n  <Node/>\n  <Name>ReportQuelarVantor</Name>\n  <Node>\n    <Name>Camera</Name>\n"
     "  </Node>\n</Root>\n",
     {}},
    {"NodeWithoutAnchorStaysOpenForALaterAnchor",
     "<Root>\n  <Node>\n    <Name>Camera</Name>\n  </Node>\n  <Other>ReportQuelarVantor</Other>\n"
     "  <Node>\n    <Name>Stage</Name>\n  </Node>\n  <Node>\n    <Name>Filter</Name>\n  </Node>\n"
     "</Root>\n",
     {2}},
    {"EachAnchoredNodeGetsItsOwnSections",
     "<Root>\n  <Node>ReportQuelarVantor</Node>\n  <Node>\n    <Name>ReportQuelarVantor</Name>\n"
     "  </Node>\n</Root>\n",
     {1, 2}},
    {"AnchorInCDataOrCommentDoesNotCount",
     "<Root>\n  <Node>\n    <![CDATA[ReportQuelarVantor]]>\n    <!-- ReportQuelarVantor -->\n"
     "  </Node>\n</Root>\n",
     {}},
    {"OtherCaseOrPrefixIsNoNode",
     "<Root xmlns:q=\"urn:q\">\n  <node>\n    <Name>ReportQuelarVantor</Name>\n  </node>\n"
     "  <q:Node>\n    <Name>ReportQuelarVantor</Name>\n  </q:Node>\n</Root>\n",
     {}},
    {"AnchorInAnotherCaseDoesNotCount",
     "<Root>\n  <Node>\n    <Name>reportquelarvantor</Name>\n  </Node>\n</Root>\n",
     {}},
};

// WithParamInterface adds just the parameter; TestWithParam would bring in a second Test base
// beside the fixture's.
class XmlInsertTest : public XmlMergeTest, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(XmlInsertTest, SectionsFollowTheAnchoredNodeAndEverySourceNodeIsCopied) {
  const std::string source = std::string(kDeclaration) + GetParam().body;
  const std::string merged = Merge(source);

  XmlNodeList written = ReadXmlNodes(merged);
  // The merged text must itself be readable to its end, or equal node lists would prove little.
  EXPECT_EQ(written.end, platform::kResultFalse) << merged;
  EXPECT_EQ(written.nodes, Expected(source, GetParam().insertAfter)) << merged;
  // After a complete copy the dialog keeps the reader's end-of-document result, not kResultOk.
  EXPECT_EQ(dialog_->LastXmlResult(), platform::kResultFalse);
  EXPECT_THAT(view_.BoxTexts(), IsEmpty());
  // A merged file is recognised as such, an unchanged one is not.
  EXPECT_EQ(dialog_->IsAlreadyMerged(machine_.temp.Path("merged.xml")),
            !GetParam().insertAfter.empty());
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, XmlInsertTest, ::testing::ValuesIn(kInsertCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The source mixes the constructs a copy could easily normalise: a comment and an instruction
// before the root, namespaces, escaped text and attributes, CDATA, mixed content, and an empty
// element beside one with a separate end tag.
TEST_F(XmlMergeTest, AFileWithoutAnchorIsCopiedByteForByteWithItsLayout) {
  const std::string source =
      std::string(kDeclaration) +
      "<!-- Korvel Imvera device toolbox -->\n"
      "<?toolbox schema=\"3\"?>\n"
      "<QrkComponents xmlns=\"urn:korvel:toolbox\" xmlns:k=\"urn:korvel:kinds\" version=\"2011\">\n"
      "  <Node id=\"1\" k:kind=\"Camera\">\n"
      "    <Name>Camera &amp; stage &lt;left&gt;</Name>\n"
      "    <Empty/>\n"
      "    <Closed></Closed>\n"
      "    <Notes><![CDATA[raw <text> & more]]></Notes>\n"
      "    <Mixed>text <b>bold</b> tail</Mixed>\n"
      "    <Property key=\"Port\" value=\"COM3 &quot;A&quot;\"/>\n"
      "  </Node>\n"
      "</QrkComponents>\n";
  const std::string merged = Merge(source);
  EXPECT_EQ(merged, source);
  // If the bytes differ, this tells whether the nodes differ as well or just their spelling.
  EXPECT_EQ(ReadXmlNodes(merged).nodes, ReadXmlNodes(source).nodes);
  EXPECT_FALSE(dialog_->IsAlreadyMerged(machine_.temp.Path("merged.xml")));
}

// The writer adds a line break and two spaces per level: B, two levels down, gets four. The
// closing line break comes from the writer too.
TEST_F(XmlMergeTest, ADocumentWithoutLayoutIsWrittenIndented) {
  const std::string merged =
      Merge(std::string(kDeclaration) + "<Root><A><B/></A><!-- c --></Root>");
  EXPECT_EQ(merged,
            std::string(kDeclaration) + "<Root>\n  <A>\n    <B/>\n  </A>\n  <!-- c -->\n</Root>\n");
}

TEST_F(XmlMergeTest, AMissingInsertFileShowsOneBoxAndTheOtherFileIsStillInserted) {
  // The dialog already exists here, so the test relies on the insert file being opened during the
  // merge and not when the dialog is built.
  ASSERT_EQ(unlink((machine_.start + "/QrkComponents_Q7AInsert.xml").c_str()), 0);
  const std::string source =
      std::string(kDeclaration) + "<Root>\n  <Node>ReportQuelarVantor</Node>\n</Root>\n";
  const std::string merged = Merge(source);

  EXPECT_THAT(view_.messages.boxes,
              ElementsAre(ScriptedMessageView::BoxCall{
                  "Error creating file reader, error is 80070002", "Error", kMbOk | kMbIconError}));
  std::vector<std::string> expected = ReadXmlNodes(source).nodes;
  std::vector<std::string> q7b = InsertNodes("QrkComponents_Q7BInsert.xml");
  // Places the Q7B nodes one past the first end tag of Node. The source must contain such a tag,
  // or the position would lie beyond the end of the list.
  expected.insert(std::find(expected.begin(), expected.end(), "15 Node") + 1, q7b.begin(),
                  q7b.end());
  EXPECT_EQ(ReadXmlNodes(merged).nodes, expected) << merged;
  // A missing insert file is reported in a box but doesn't turn the copy's own result into a
  // failure.
  EXPECT_EQ(dialog_->LastXmlResult(), platform::kResultFalse);
}

// The reader refuses the document type, so neither the root nor the entity is reached and only the
// declaration before it is written. The failure shows in LastXmlResult alone, without a box.
TEST_F(XmlMergeTest, ADocumentTypeDeclarationEndsTheCopyWithAFailure) {
  const std::string merged = Merge(std::string(kDeclaration) +
                                   "<!DOCTYPE Root [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>\n"
                                   "<Root><Node>ReportQuelarVantor &e;</Node></Root>\n");
  EXPECT_LT(dialog_->LastXmlResult(), 0);
  EXPECT_EQ(merged, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
  EXPECT_THAT(view_.BoxTexts(), IsEmpty());
}

// Open is still unclosed when the end tag of Root arrives. What was written before that point is
// left unchecked.
TEST_F(XmlMergeTest, AMalformedSourceEndsTheCopyQuietlyWithAFailure) {
  Merge(std::string(kDeclaration) + "<Root><Node>ReportQuelarVantor</Node><Open></Root>\n");
  EXPECT_LT(dialog_->LastXmlResult(), 0);
  EXPECT_THAT(view_.BoxTexts(), IsEmpty());
}

TEST_F(XmlMergeTest, AMissingSourceShowsTheReaderBoxWithTheCodeOfAMissingFile) {
  // The literal doesn't fit a signed 32-bit value; the cast gives the negative code that the
  // dialog returns. The opens are called directly because Merge would stop after the first
  // failure.
  EXPECT_EQ(dialog_->OpenXmlReader(machine_.temp.Path("absent.xml")),
            static_cast<platform::ResultCode>(0x80070002));
  // The path is the temporary folder itself, which can't be opened as a file to write.
  EXPECT_EQ(dialog_->OpenXmlWriter(machine_.temp.path()),
            static_cast<platform::ResultCode>(0x80070005));
  // Has to work although neither open succeeded.
  dialog_->ReleaseXmlObjects();
  EXPECT_THAT(view_.BoxTexts(), ElementsAre("Error creating file reader, error is 80070002",
                                            "Error creating file writer, error is 80070005"));
}

struct MarkerCase {
  const char* name;
  const char* body;
  bool merged;
};

// Only comments count, and case matters. In the last case the marker is in a comment, but the
// reader fails at the document type before it gets there, so the answer is false.
const MarkerCase kMarkerCases[] = {
    {"MarkerInAComment", "<Root>\n  <!-- the Quelar Q7A sections -->\n</Root>\n", true},
    {"MarkerInACommentBeforeTheRoot", "<!--Quelar Q7A--><Root/>\n", true},
    {"MarkerInText", "<Root>\n  <Name>Quelar Q7A</Name>\n</Root>\n", false},
    {"MarkerInAnAttribute", "<Root note=\"Quelar Q7A\"/>\n", false},
    {"MarkerInOtherCase", "<Root><!-- quelar q7a --></Root>\n", false},
    {"MarkerAfterADocumentType", "<!DOCTYPE Root><Root><!-- Quelar Q7A --></Root>\n", false},
};

class XmlMarkerTest : public XmlMergeTest, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(XmlMarkerTest, OnlyACommentHoldingTheMarkerInAWholeReadableFileCounts) {
  WriteFile(machine_.temp.Path("config.xml"), std::string(kDeclaration) + GetParam().body);
  EXPECT_EQ(dialog_->IsAlreadyMerged(machine_.temp.Path("config.xml")), GetParam().merged);
  // A document the scan can't read to the end is answered with false and no box, unlike a file it
  // can't open.
  EXPECT_THAT(view_.BoxTexts(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, XmlMarkerTest, ::testing::ValuesIn(kMarkerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The merge at the end must yield two nodes, the declaration and the empty Root; a reader left
// over from the failed scan could get in its way.
TEST_F(XmlMergeTest, AFileThatCannotBeOpenedIsNotMergedAndTheScanReleasesItsReader) {
  EXPECT_FALSE(dialog_->IsAlreadyMerged(machine_.temp.Path("absent.xml")));
  EXPECT_THAT(view_.BoxTexts(), ElementsAre("Error creating file reader, error is 80070002"));
  // Nothing of the scan is left open: a merge on another file runs as usual.
  EXPECT_EQ(ReadXmlNodes(Merge(std::string(kDeclaration) + "<Root/>")).nodes.size(), 2u);
}

}  // namespace
}  // namespace tervane::test

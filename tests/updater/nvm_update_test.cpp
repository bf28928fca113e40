// Updates of a control pod's NVM (protocols 100 and 150) from Start to the end state, in
// virtual time, against the simulated pod behind its unit's application.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/updater/support/update_rig.h"
#include "updater/serial/nvm_valid_codes.h"
#include "updater/window/serial_update_sequencer.h"

namespace tervane {
namespace {

using ByteVector = std::vector<std::uint8_t>;
using test::ImageSpec;
using test::UpdateRig;
using Step = SerialUpdateSequencer::Step;

// The expected log texts below spell out pod.bin, so a new name here must be changed there too.
constexpr const char* kDataFileName = "pod.bin";

// The updater looks for the data file in the current folder: the rig's folder, while it runs.
class InFolder {
 public:
  // The initializer list saves the old folder before the body changes it; the other way round, the
  // destructor would go back to the wrong place. The current folder belongs to the whole process,
  // so tests using this class must not run on parallel threads.
  explicit InFolder(const std::string& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~InFolder() { std::filesystem::current_path(previous_); }
  // A copy would restore the folder when it was destroyed, possibly while the updater still needed
  // the rig's folder.
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

// As `tervane-image nvm` writes it: the sub-model's valid code, low byte first, then the rest.
ByteVector DataFile(std::uint16_t validCode, std::size_t size) {
  // The casts keep 8 bits each: a code of 0x1234 would be stored as 0x34, 0x12.
  ByteVector bytes = {static_cast<std::uint8_t>(validCode),
                      static_cast<std::uint8_t>(validCode >> 8)};
  // Values wrap at 256: i = 2 gives 31, i = 20 gives 265 and so 9. As 13 is odd, 256 bytes in a
  // row all differ, so data shifted by less than that shows up in a comparison.
  for (std::size_t i = 2; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 13 + 5));
  // Changes something only for sizes 0 and 1, where the two code bytes are already too many.
  bytes.resize(size);
  return bytes;
}

void WriteDataFile(const std::string& path, const ByteVector& bytes) {
  // The stream is a temporary, closed at the end of the statement, so the bytes are on file before
  // the updater opens it. Binary mode matters on Windows: the pattern contains 0x0A, which text
  // mode would write as two bytes, making the file longer than its data.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Carries no firmware of its own: the address range stays at 0 and the data comes from the file
// that the name field gives. The sub-model is not in here either; the updater learns it from the
// pod.
ImageSpec PodImage(int protocol) {
  ImageSpec imageSpec;
  imageSpec.protocol = protocol;
  imageSpec.deviceId = 0;
  imageSpec.start = 0;
  imageSpec.end = 0;
  imageSpec.name = kDataFileName;
  return imageSpec;
}

// The min keeps the start iterator inside the vector: with a log shorter than count, all of it is
// returned and the caller's comparison fails with both lists printed. The result is a copy, so
// passing a temporary such as rig.LogLines() is fine.
std::vector<std::string> Tail(const std::vector<std::string>& lines, std::size_t count) {
  return std::vector<std::string>(lines.end() - static_cast<long>(std::min(count, lines.size())),
                                  lines.end());
}

// The label becomes part of the test's name, so it may hold only letters, digits and underscores.
struct FullCase {
  const char* label;
  int protocol;
  int subModel;
  const char* subModelLine;
};

class NvmUpdateTest : public ::testing::TestWithParam<FullCase> {};

TEST_P(NvmUpdateTest, WritesTheDataFileAndTheValidCodeLast) {
  const FullCase& c = GetParam();
  UpdateRig rig;
  const ImageSpec imageSpec = PodImage(c.protocol);
  rig.MatchUnitTo(imageSpec);
  rig.unit.config().podSubModel = c.subModel;
  // 5000 is deliberately not a multiple of 128 as far as the checks go: 39 blocks make 4992 bytes
  // and 8 are left over.
  const ByteVector data = DataFile(NvmValidCode(c.subModel), 5000);
  WriteDataFile(rig.folder.Path(kDataFileName), data);
  // Declared after the rig and so destroyed before it: the process has left the rig's folder by
  // the time the rig goes away.
  InFolder inFolder(rig.folder.path());

  ASSERT_TRUE(rig.Run(imageSpec));
  const std::vector<std::string> lines = rig.LogLines();
  // Only these closing lines are compared; what the log holds before the restart is not checked
  // here.
  const std::vector<std::string> expected = {"Rebooting System!",
                                             "Connected to VexoCP!",
                                             c.subModelLine,
                                             "File data format match for VexoCP Sub Model",
                                             "VexoCP NVM Storage Available Space Verified.",
                                             "Erasing, Please Wait...",
                                             "Erasing Complete!",
                                             "Programming, Please Wait...",
                                             "Programming Complete!",
                                             "Validating......",
                                             "Verification Complete!",
                                             "Operator will need to Restart the Device after "
                                             "this Update.",
                                             "Update Complete!"};
  EXPECT_EQ(Tail(lines, expected.size()), expected) << rig.Log();
  EXPECT_EQ(rig.window.UpdateStep, Step::kEnd);
  EXPECT_EQ(rig.view.quitCaption, "Finish");
  EXPECT_EQ(rig.view.progress, 100);
  EXPECT_FALSE(rig.view.startEnabled);
  EXPECT_FALSE(rig.ports.IsOpen(3));
  // The data file must be closed by the end, after a success as after a failure.
  EXPECT_EQ(rig.window.nvmFile, nullptr);

  // Includes the first two bytes, so it holds only if the second download replaced the 0xFF pair
  // that the first one left there.
  EXPECT_EQ(rig.unit.PodNvmImage(), data);
  const auto& downloads = rig.unit.podDownloads();
  // An ASSERT, since the lines below index both entries. The first download is the whole file with
  // its code blanked out, the second only the two code bytes at offset 0.
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads[0].bytes.size(), data.size());
  EXPECT_EQ(ByteVector(downloads[0].bytes.begin(), downloads[0].bytes.begin() + 2),
            (ByteVector{0xFF, 0xFF}))
      << "the image stays invalid until the CRC matched";
  EXPECT_EQ(downloads[1].offset, 0u);
  EXPECT_EQ(downloads[1].bytes, ByteVector(data.begin(), data.begin() + 2));
  // Integer division: 5000 / 128 = 39, one stop per full 128 bytes. The last 8 bytes cause none.
  EXPECT_EQ(rig.unit.podXoffCount(), 5000 / 128);
  // The updater must hold back while the pod has stopped it; a single byte sent during a stop
  // fails the test.
  EXPECT_EQ(rig.unit.podBytesDuringXoff(), 0u);
  // Sub-model 1 has no load step after the programming; 2 and 3 are loaded once.
  EXPECT_EQ(rig.unit.podLoads(), c.subModel == 1 ? 0 : 1);
}

// Both protocols must give the same log and the same downloads; only the sub-model's line and the
// load count vary, and those follow the sub-model.
INSTANTIATE_TEST_SUITE_P(
    Pods, NvmUpdateTest,
    ::testing::Values(FullCase{"p100_DSPA", 100, 1, "VexoCP Sub Model: DSPAx"},
                      FullCase{"p100_DSPA5", 100, 2, "VexoCP Sub Model: DSPA5"},
                      FullCase{"p100_DSPA5_PLUS", 100, 3, "VexoCP Sub Model: DSPA5-PLUS"},
                      FullCase{"p150_DSPA", 150, 1, "VexoCP Sub Model: DSPAx"},
                      FullCase{"p150_DSPA5", 150, 2, "VexoCP Sub Model: DSPA5"},
                      FullCase{"p150_DSPA5_PLUS", 150, 3, "VexoCP Sub Model: DSPA5-PLUS"}),
    [](const ::testing::TestParamInfo<FullCase>& info) { return info.param.label; });

// The arrange member is a plain function pointer, so the lambdas below cannot capture anything;
// what they need comes in through the rig and the path.
struct FailureCase {
  const char* label;
  int subModel;
  // Sets the pod up and writes the data file (or not) into the folder.
  void (*arrange)(UpdateRig&, const std::string& dataPath);
  std::vector<std::string> expectedTail;  // the last log lines, in order
  bool podTouched;                        // anything erased or downloaded
};

// Good for the sub-model passed in, which need not be the pod's: a pod of sub-model 3 with a file
// made for 2 gives the format error.
void GoodFile(const std::string& path, int subModel) {
  WriteDataFile(path, DataFile(NvmValidCode(subModel), 5000));
}

class NvmFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Runs with protocol 100 only. Success and failure both end in kEnd, so the Quit caption (Finish
// after a success) and the last log lines tell them apart.
TEST_P(NvmFailureTest, EndsWithItsCodes) {
  const FailureCase& c = GetParam();
  UpdateRig rig;
  const ImageSpec imageSpec = PodImage(100);
  rig.MatchUnitTo(imageSpec);
  rig.unit.config().podSubModel = c.subModel;
  // Gets the full path because the current folder has not changed yet. Faults and file have to be
  // in place before Run starts the update.
  c.arrange(rig, rig.folder.Path(kDataFileName));
  InFolder inFolder(rig.folder.path());

  ASSERT_TRUE(rig.Run(imageSpec));
  EXPECT_EQ(Tail(rig.LogLines(), c.expectedTail.size()), c.expectedTail) << rig.Log();
  EXPECT_EQ(rig.window.UpdateStep, Step::kEnd);
  EXPECT_EQ(rig.view.quitCaption, "Quit");
  EXPECT_FALSE(rig.ports.IsOpen(3));
  EXPECT_EQ(rig.window.nvmFile, nullptr);
  // Looks at the received commands as well as the downloads: when the erase is never confirmed, no
  // programming follows, yet the pod has been touched.
  const bool touched = !rig.unit.podDownloads().empty() ||
                       std::count_if(rig.unit.receivedLines().begin(),
                                     rig.unit.receivedLines().end(), [](const std::string& line) {
                                       return line.starts_with("xme") || line.starts_with("xmc") ||
                                              line.starts_with("bdld");
                                     }) != 0;
  EXPECT_EQ(touched, c.podTouched);
}

// The cases follow the order of the update's steps: connection, sub-model, data file, free space,
// erase, transfer, validation. The pod counts as touched from the erase on, so a check moved
// behind the erase would fail the earlier cases.
INSTANTIATE_TEST_SUITE_P(
    Paths, NvmFailureTest,
    ::testing::Values(
        FailureCase{"PodSilent",
                    1,
                    [](UpdateRig& r, const std::string& path) {
                      r.unit.faults().silentBootloader = true;
                      // The file is valid here and in the pod faults below, so that the fault
                      // alone can end the update.
                      GoodFile(path, 1);
                    },
                    {"Rebooting System!", "no response from VexoCP!"},
                    false},
        FailureCase{"UnknownSubModel",
                    0,
                    [](UpdateRig&, const std::string& path) { GoodFile(path, 1); },
                    {"Connected to VexoCP!", "Vexo Sub Model: UNKNOWN. Aborting Update"},
                    false},
        FailureCase{"NoDataFile",
                    1,
                    [](UpdateRig&, const std::string&) {},
                    {"VexoCP Sub Model: DSPAx", "Error: Can't open image file-- pod.bin "},
                    false},
        FailureCase{
            "DataFileWithoutASize",
            2,
            [](UpdateRig&, const std::string& path) { std::filesystem::create_directory(path); },
#ifdef _WIN32
            // Windows opens no folder as a file: the open itself fails.
            {"VexoCP Sub Model: DSPA5", "Error: Can't open image file-- pod.bin "},
#else
            {"VexoCP Sub Model: DSPA5", "Error: Can't get size of image file-- pod.bin "},
#endif
            false},
        FailureCase{"DataFileTooShort",
                    1,
                    [](UpdateRig&, const std::string& path) { WriteDataFile(path, {0x5A}); },
                    {"Error: File data format incorrect for VexoCP Sub Model-- pod.bin "},
                    false},
        FailureCase{"DataFileForAnotherSubModel",
                    3,
                    [](UpdateRig&, const std::string& path) { GoodFile(path, 2); },
                    {"VexoCP Sub Model: DSPA5-PLUS",
                     "Error: File data format incorrect for VexoCP Sub Model-- pod.bin "},
                    false},
        FailureCase{"InsufficientSpace",
                    2,
                    [](UpdateRig& r, const std::string& path) {
                      // One byte less than the file needs, which pins the limit of the comparison.
                      r.unit.config().podFreeBytes = 4999;
                      GoodFile(path, 2);
                    },
                    {"File data format match for VexoCP Sub Model",
                     "Error: Insufficient VexoCP NVM Storage Space; requires 5000 bytes, has "
                     "4999 bytes"},
                    false},
        FailureCase{"EraseNeverConfirmed",
                    1,
                    [](UpdateRig& r, const std::string& path) {
                      r.unit.faults().podNoSawFf = true;
                      GoodFile(path, 1);
                    },
                    {"Erasing, Please Wait...", "Erasing Error!"},
                    true},
        FailureCase{"ExclamationMarkDuringTheTransfer",
                    2,
                    [](UpdateRig& r, const std::string& path) {
                      r.unit.faults().podChunkError = 3;
                      GoodFile(path, 2);
                    },
                    {"Programming, Please Wait...", "Programming Error!"},
                    true},
        FailureCase{"XoffNeverLifted",
                    1,
                    [](UpdateRig& r, const std::string& path) {
                      // An hour of virtual time for a write: the updater has to give up waiting
                      // long before the pod lets it go on.
                      r.unit.config().podChunkWriteMs = 3600000;
                      GoodFile(path, 1);
                    },
                    {"Programming, Please Wait...", "Programming Error!"},
                    true},
        FailureCase{"CrcMismatch",
                    3,
                    [](UpdateRig& r, const std::string& path) {
                      // The transfer itself succeeds, so the failure shows only after the
                      // validation has begun.
                      r.unit.faults().podCrcMismatch = true;
                      GoodFile(path, 3);
                    },
                    {"Validating......", "CRC from VexoCP does not match the calculated CRC!",
                     "Verification Error!"},
                    true},
        FailureCase{"LoadNeverEnds",
                    2,
                    [](UpdateRig& r, const std::string& path) {
                      // Needs sub-model 2 or 3, as sub-model 1 has no load that could hang. The
                      // CRC has matched by then, and the one message covers both a failed code
                      // write and a failed load.
                      r.unit.faults().podLoadNeverEnds = true;
                      GoodFile(path, 2);
                    },
                    {"Validating......",
                     "CRC OK but write 2 valid code failed or cannot load DSPA5/+ RAM from Flash. ",
                     "Verification Error!"},
                    true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.label; });

}  // namespace
}  // namespace tervane

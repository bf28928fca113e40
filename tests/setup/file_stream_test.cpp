// FileStream over real files: its result codes, Seek origins, Stat, the operations it does not
// implement, its interfaces and its reference count, and the flag a failed write leaves.

#include "setup/file_stream.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <string>

#include "platform/posix/wine_file_system.h"
#include "platform/posix/wine_prefix.h"
#include "tests/support/temp_folder.h"

namespace tervane::test {
namespace {

using platform::ResultCode;
using setup::FileStream;

// The literal is unsigned and beyond the signed range, hence the cast; the value is COM's
// E_NOTIMPL, negative as failing codes are.
constexpr ResultCode kNotImplemented = static_cast<ResultCode>(0x80004001);

// Only the difference between two calls means anything: the count also takes in ".", ".." and the
// descriptor that opendir itself holds while listing.
int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

class FileStreamTest : public ::testing::Test {
 protected:
  // The temporary ofstream closes at the end of its statement, so the content is in the file
  // before the stream opens it. The caller owns the reference returned and must Release it.
  FileStream* Open(const std::string& content) {
    std::ofstream(temp_.Path("data.bin"), std::ios::binary) << content;
    FileStream* stream = nullptr;
    EXPECT_EQ(FileStream::OpenForReading(files_, temp_.Path("data.bin"), &stream),
              platform::kResultOk);
    return stream;
  }

  TempFolder temp_;
  platform::WineFileSystem files_{platform::WinePrefix::FromEnvironment()};
};

TEST_F(FileStreamTest, SeekMovesByEachOriginAndRefusesOthersWithoutMoving) {
  FileStream* stream = Open("0123456789");
  struct Step {
    std::int64_t distance;
    int origin;
    ResultCode result;
    std::uint64_t position;  // where the next Read starts
  };
  // The rows share one stream, so each starts where the last one left it: 6 from the start, 6 - 2
  // = 4, then 10 - 3 = 7 from the end, and the refused origins 3 and -1 stay at 7.
  const Step steps[] = {
      {6, 0, platform::kResultOk, 6},
      {-2, 1, platform::kResultOk, 4},
      {-3, 2, platform::kResultOk, 7},
      {1, 3, static_cast<ResultCode>(0x80030001), 7},
      {1, -1, static_cast<ResultCode>(0x80030001), 7},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.origin);
    std::uint64_t reported = 99;
    EXPECT_EQ(stream->Seek(step.distance, step.origin, &reported), step.result);
    if (step.result == platform::kResultOk) {
      EXPECT_EQ(reported, step.position);
    }
    // Each digit equals its own offset, so reading one character shows where the stream really
    // stands, also after a refused Seek.
    char next = 0;
    std::uint32_t done = 0;
    ASSERT_EQ(stream->Read(&next, 1, &done), platform::kResultOk);
    EXPECT_EQ(next, static_cast<char>('0' + step.position));
    // Takes back the byte just read; otherwise the next relative row would start one too far.
    stream->Seek(-1, 1, nullptr);
  }
  EXPECT_EQ(stream->Release(), 0u);
}

TEST_F(FileStreamTest, StatFillsOnlyTheSizeAndTheRestIsNotImplemented) {
  FileStream* stream = Open(std::string(70000, 'x'));
  setup::StreamStat stat;
  EXPECT_EQ(stream->Stat(&stat, 0), platform::kResultOk);
  EXPECT_EQ(stat.size, 70000u);

  // Starts out non-null so that the later null check shows Clone clearing its output.
  FileStream* clone = stream;
  EXPECT_EQ(stream->SetSize(5), kNotImplemented);
  EXPECT_EQ(stream->CopyTo(stream, 5), kNotImplemented);
  EXPECT_EQ(stream->Commit(0), kNotImplemented);
  EXPECT_EQ(stream->Revert(), kNotImplemented);
  EXPECT_EQ(stream->LockRegion(0, 5, 0), kNotImplemented);
  EXPECT_EQ(stream->UnlockRegion(0, 5, 0), kNotImplemented);
  EXPECT_EQ(stream->Clone(&clone), kNotImplemented);
  EXPECT_EQ(clone, nullptr);
  EXPECT_EQ(stream->Stat(&stat, 0), platform::kResultOk);
  EXPECT_EQ(stat.size, 70000u);  // SetSize did nothing
  stream->Release();
}

TEST_F(FileStreamTest, EveryInterfaceButOthersHoldsAReferenceAndTheLastReleaseClosesTheFile) {
  const int before = OpenDescriptors();
  FileStream* stream = Open("x");
  EXPECT_EQ(OpenDescriptors(), before + 1);
  for (setup::StreamInterface id :
       {setup::StreamInterface::kUnknown, setup::StreamInterface::kSequentialStream,
        setup::StreamInterface::kStream}) {
    void* out = nullptr;
    EXPECT_EQ(stream->QueryInterface(id, &out), platform::kResultOk);
    EXPECT_EQ(out, stream);
  }
  void* other = stream;
  EXPECT_EQ(stream->QueryInterface(setup::StreamInterface::kOther, &other),
            static_cast<ResultCode>(0x80004002));
  EXPECT_EQ(other, nullptr);
  // One reference from opening, three from the queries and this one make 5; the refused query
  // added none.
  EXPECT_EQ(stream->AddRef(), 5u);
  for (std::uint32_t left = 4; left > 0; --left) EXPECT_EQ(stream->Release(), left);
  EXPECT_EQ(OpenDescriptors(), before + 1);
  EXPECT_EQ(stream->Release(), 0u);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(FileStreamTest, FailuresComeBackAsResultCodesOfTheirWindowsErrors) {
  FileStream* stream = reinterpret_cast<FileStream*>(1);
  // The Windows error sits in the low word under 0x8007: 2 for a missing file here, 5 (access
  // denied) for a folder opened as a file below.
  EXPECT_EQ(FileStream::OpenForReading(files_, temp_.Path("absent.bin"), &stream),
            static_cast<ResultCode>(0x80070002));
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(FileStream::CreateForWriting(files_, temp_.path(), &stream),
            static_cast<ResultCode>(0x80070005));
  EXPECT_EQ(stream, nullptr);
}

TEST_F(FileStreamTest, AWriteBeyondWhatTheFileMayHoldFailsAndIsRemembered) {
  FileStream* stream = nullptr;
  ASSERT_EQ(FileStream::CreateForWriting(files_, temp_.Path("out.bin"), &stream),
            platform::kResultOk);
  std::uint32_t done = 0;
  EXPECT_EQ(stream->Write("abcd", 4, &done), platform::kResultOk);
  EXPECT_EQ(done, 4u);
  EXPECT_FALSE(stream->WriteFailed());

  // A file size limit makes the next write fail as a full disk would.
  rlimit previous{};
  getrlimit(RLIMIT_FSIZE, &previous);
  // Exceeding the limit raises SIGXFSZ, whose default action ends the process; when it is ignored,
  // the write returns an error instead.
  sighandler_t handler = signal(SIGXFSZ, SIG_IGN);
  rlimit limit = previous;
  // The file already holds 4 bytes, so not one more fits. Only the soft limit is lowered, so it
  // can be raised again without privileges.
  limit.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  ResultCode result = stream->Write("efgh", 4, &done);
  // Restored before the checks below, because the limit holds for the whole process and not just
  // for this stream.
  setrlimit(RLIMIT_FSIZE, &previous);
  signal(SIGXFSZ, handler);

  EXPECT_LT(result, 0);
  EXPECT_EQ(static_cast<std::uint32_t>(result) & 0xFFFF0000u, 0x80070000u);
  EXPECT_TRUE(stream->WriteFailed());
  stream->Release();
}

}  // namespace
}  // namespace tervane::test

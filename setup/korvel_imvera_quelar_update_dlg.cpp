#include "setup/korvel_imvera_quelar_update_dlg.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "setup/file_stream.h"

namespace tervane::setup {

namespace {

constexpr const char* kErrorTitle = "Error";

constexpr const char* kInterfaceClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{40994dfa-45a8-4da7-8b58-acc2d7cea825}";
constexpr const char* kSetupClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{517E2F53-04A2-4376-8B24-1FF588FBCD4E}";

// The two supported models, with their device kind and the first compatible version.
struct Model {
  const char* name;
  int kind;
  int threshold;
  const char* imageFile;
};
constexpr Model kQ7B{"Q7B", 1, 13, "kvra-Q7B.eec"};
constexpr Model kQ7A{"Q7A", 2, 11, "kvra-Q7A.eec"};

constexpr int kVersionAttempts = 10;
constexpr std::size_t kMaxPortChars = 9;
constexpr std::size_t kPortBufferSize = 200;

}  // namespace

CKorvelImveraQuelarUpdateDlg::CKorvelImveraQuelarUpdateDlg(SetupWindowView& view,
                                                           SetupServices services)
    : view_(view), services_(std::move(services)) {}

CKorvelImveraQuelarUpdateDlg::~CKorvelImveraQuelarUpdateDlg() { ReleaseXmlObjects(); }

void CKorvelImveraQuelarUpdateDlg::AppendLog(const std::string& text) {
  m_strLog += text;
  view_.ShowLog(m_strLog);
}

int CKorvelImveraQuelarUpdateDlg::ErrorBox(const std::string& text) {
  return view_.ShowMessageBox(text, kErrorTitle, kMbOk | kMbIconError);
}

}  // namespace tervane::setup

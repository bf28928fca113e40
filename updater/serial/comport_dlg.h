#pragma once

#include <cstdint>
#include <string>

namespace tervane {

// What CComportDlg needs of its window: the port combo box (control 1010), the Escape key and
// the modal run. The Qt dialog, the terminal front-end and tests implement it.
class ComPortDialogView {
 public:
  virtual ~ComPortDialogView() = default;

  // Combo box items, kept in the order given (CB_GETCOUNT, CB_INSERTSTRING, CB_DELETESTRING).
  virtual int ItemCount() = 0;
  // `devicePath` is shown beside the COM name so the operator can tell the ports apart.
  virtual void InsertItem(int index, const std::string& text, const std::string& devicePath) = 0;
  virtual void DeleteItem(int index) = 0;
  // The selected item, or -1 when none is (or a typed text matches no item) (CB_GETCURSEL).
  virtual int CurrentSelection() = 0;
  // Empties the combo box's edit text (WM_CLEAR); the items stay.
  virtual void ClearEditText() = 0;
  // Appends a separator and an entry with this text and command id to the system menu.
  virtual void AddSystemMenuEntry(const std::string& text, unsigned command) = 0;
  // Whether the Escape key is down at this moment.
  virtual bool IsEscapeKeyDown() = 0;
  // Shows the dialog and runs its modal loop until EndModal; returns EndModal's result.
  virtual int RunModal() = 0;
  virtual void EndModal(int result) = 0;
};

// The COM port selection dialog (resource 130). The sequencers refresh its list and act on its
// outcome from their timer ticks while it runs; it only records what the operator did.
class CComportDlg {
 public:
  enum Outcome : std::uint8_t {
    kPending = 0,
    kPortChosen = 1,
    kTryLater = 2,
    kCancelled = 3,
    kNothingSelected = 4,
  };

  static constexpr int kDialogId = 130;
  static constexpr int kComboId = 1010;
  static constexpr int kConnectId = 1009;
  static constexpr int kTryLaterId = 1011;
  static constexpr unsigned kAboutCommand = 16;
  static constexpr const char* kCaption = "Select Virtual Com Port";
  static constexpr const char* kAboutMenuText = "&About Tervane Firmware Updater...";
  static constexpr const char* kListLabel = "com-port list";
  static constexpr const char* kLine1 = "1. Please select COM port then click Connect button";
  static constexpr const char* kLine2 =
      "2. If you don't know the number then disconnect unit first";
  static constexpr const char* kLine3 =
      "   then connect again, check com-port list to see the number.";
  static constexpr const char* kLine4 = "   If you still don't know, click Try-Later button.";
  static constexpr const char* kConnectText = "Connect";
  static constexpr const char* kTryLaterText = "Try-Later";

  explicit CComportDlg(ComPortDialogView& view) : view_(view) {}

  // Runs the dialog modally: OnInitDialog, then the view's modal loop. Returns kIdOk or
  // kIdCancel.
  int DoModal();

  int OnInitDialog();
  void OnConnect();
  void OnTryLater();
  // Enter: the same as Connect, so that Enter never closes the dialog without an outcome.
  void OnOK();
  // Close box, Alt+F4 and Escape. Escape is still down when this runs and leaves it open.
  void OnCancel();
  // Ends the dialog once the sequencer has acted: kIdCancel for outcomes 2 and 3, else kIdOk.
  // Nothing when the dialog is not running (outcome 3 has closed it already).
  void CloseWithOutcome();

  std::uint8_t outcome() const { return outcome_; }
  void set_outcome(std::uint8_t outcome) { outcome_ = outcome; }
  int selectedIndex() const { return selectedIndex_; }
  bool isRunning() const { return running_; }
  ComPortDialogView& view() { return view_; }

 private:
  void End(int result);

  ComPortDialogView& view_;
  std::uint8_t outcome_ = kPending;
  int selectedIndex_ = -1;
  bool running_ = false;
};

}  // namespace tervane

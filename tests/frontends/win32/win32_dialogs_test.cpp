// The Win32 dialogs from the programs' own templates, under the core's window classes, in
// virtual time: the loop's nested runs make them modal, and each test acts inside those runs from
// a timer of its own, as the operator would between two ticks.

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frontends/win32/about_box.h"
#include "frontends/win32/com_port_dialog.h"
#include "frontends/win32/dialog_window.h"
#include "frontends/win32/ethernet_dialog.h"
#include "frontends/win32/resource_ids.h"
#include "frontends/win32/setup_window.h"
#include "frontends/win32/update_window.h"
#include "frontends/win32/win32_text.h"
#include "platform/virtual/virtual_event_loop.h"
#include "platform/virtual/virtual_serial.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_folder.h"
#include "updater/ethernet/ethernet_dlg.h"
#include "updater/window/update_window.h"

namespace tervane::win32 {
namespace {

// The operator's timer shares the loop with the core's step timer, so its ID has to differ from
// kStepTimerId: killing the one must leave the other ticking.
constexpr platform::EventLoop::TimerId kOperatorTimer = 900;

// A resource-only library beside the programs: the same templates they are built with.
HMODULE LoadResources(const char* name) {
  std::string path = std::string("Z:") + TERVANE_BINARY_DIR + "/frontends/win32/" + name;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  // Null when the library cannot be loaded; DialogTemplateTest asserts on that before it makes a
  // dialog.
  return LoadLibraryW(Widen(path).c_str());
}

// A window's text cut to 511 characters. The zeroed buffer makes an empty text, or a failed call,
// come back as "". For a control the system sends WM_GETTEXT, so an edit control answers with its
// whole content.
std::string Text(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return Narrow(text);
}

// Gives the name as the class was registered, whose case may differ from the template's; compare
// it without regard to case.
std::string ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return Narrow(name);
}

// A control's place in its dialog's client area, in pixels.
RECT PlaceInDialog(HWND dialog, HWND control) {
  RECT rect;
  GetWindowRect(control, &rect);
  // A RECT is laid out as two POINTs, so a count of 2 converts the left-top and right-bottom
  // corners in one call. The null source window means screen coordinates, which is what
  // GetWindowRect gave.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// Converts dialog units to pixels with the dialog's own font: a horizontal unit is a quarter of
// the base width, a vertical one an eighth of the base height. With a base of 8 by 16 pixels, a
// button of 50 by 16 units is 100 by 32 pixels. The handle must be a real dialog's, or
// MapDialogRect fails and leaves the units unconverted.
RECT DialogUnits(HWND dialog, int x, int y, int width, int height) {
  RECT rect{x, y, x + width, y + height};
  MapDialogRect(dialog, &rect);
  return rect;
}

// A control by its ID, or a label (ID -1) by its text.
HWND FindControl(HWND dialog, int id, const std::string& text) {
  // Labels share the ID -1, so GetDlgItem could not tell one from another.
  if (id != -1) return GetDlgItem(dialog, id);
  struct Search {
    std::string text;
    HWND found = nullptr;
  } search{text};
  // The callback must convert to a plain function pointer and so can capture nothing; the search
  // travels as the LPARAM instead. A pointer to the local is enough, because EnumChildWindows
  // makes its calls before it returns.
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        // TRUE goes on to the next child and FALSE stops, so the first exact match wins. With no
        // match `found` stays null.
        if (Text(child) != s->text) return TRUE;
        s->found = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// What the operator's click on a button sends its dialog.
void Click(HWND dialog, int id) {
  // Sent, not posted: the dialog's handler has run by the time this returns, so a test can check
  // the result on its next line. Where the handler opens a modal dialog, the call lasts until that
  // dialog has ended. The message goes straight to the dialog and would get there even with the
  // button disabled.
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// A dialog made from a template and nothing more, for looking at what the template made.
class TemplateProbe final : public DialogWindow {
 public:
  using DialogWindow::DialogWindow;

 protected:
  // Nonzero for WM_INITDIALOG lets the dialog manager set the default focus; zero leaves the other
  // messages to their default handling.
  INT_PTR OnMessage(UINT message, WPARAM, LPARAM) override { return message == WM_INITDIALOG; }
};

// One row of a template, found in the live dialog by FindControl: by ID, or by text when the ID is
// -1, in which case the text must be unique in the dialog.
struct ExpectedControl {
  int id;
  const char* className;
  const char* text;
  DWORD style;  // bits that must be set
  // In dialog units. A width or height of -1 is not checked: an icon has neither, a combo box
  // lacks the height.
  int x, y, width, height;
};

// A template is identified by its library together with its ID, since both libraries have an
// IDD_ABOUT.
struct ExpectedDialog {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // and underscores.
  const char* name;
  const char* resources;
  int templateId;
  const char* caption;
  // The size of the client area in dialog units, without frame and caption.
  int width, height;
  // Bits that must be set. WS_THICKFRAME and WS_MINIMIZEBOX are also checked the other way:
  // leaving one out here demands that the dialog lacks it.
  DWORD style;
  DWORD exStyle;
  std::vector<ExpectedControl> controls;
};

// A button row with no BS_ type added stands for BS_PUSHBUTTON, whose value is 0.
constexpr DWORD kButton = WS_CHILD | WS_VISIBLE;
constexpr const char* kUpdater = "tervane_updater_resources.dll";
constexpr const char* kSetup = "tervane_setup_resources.dll";

// What the templates must produce, one test per entry. A change to a template's text, style or
// place needs the same change here. SS_LEFT is 0 and adds no bits, but it still counts, because
// the test compares the type field as a whole.
const ExpectedDialog kDialogs[] = {
    {"UpdateWindow",
     kUpdater,
     IDD_UPDATE_WINDOW,
     "Tervane Firmware Updater",
     321,
     81,
     WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME,
     WS_EX_APPWINDOW,
     {
         {IDC_START, "Button", "Start", kButton | WS_TABSTOP | BS_DEFPUSHBUTTON, 265, 55, 50, 16},
         {IDCANCEL, "Button", "Quit", kButton | WS_TABSTOP, 7, 58, 50, 16},
         {IDC_PROGRESS, "msctls_progress32", "", WS_BORDER | WS_CHILD, 7, 36, 308, 14},
         {IDC_LOG, "Edit", "",
          WS_BORDER | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOHSCROLL, 7, 7, 308, 26},
         {IDC_ADDRESS, "Static", "Processing Address: 0000", SS_LEFT, 116, 56, 93, 8},
     }},
    {"ComPortDialog",
     kUpdater,
     IDD_COM_PORT,
     "Select Virtual Com Port",
     249,
     124,
     WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
     0,
     {
         // A drop-down combo box is as high as its edit field; its template height is the list's.
         {IDC_PORT_COMBO, "ComboBox", "", CBS_DROPDOWN | CBS_SORT | WS_TABSTOP, 67, 73, 134, -1},
         {-1, "Static", "com-port list", SS_LEFT, 22, 74, 40, 8},
         {-1, "Static", "1. Please select COM port then click Connect button", SS_LEFT, 21, 15,
          202, 10},
         {-1, "Static", "2. If you don't know the number then disconnect unit first", SS_LEFT, 21,
          29, 198, 10},
         {-1, "Static", "   then connect again, check com-port list to see the number.", SS_LEFT,
          21, 41, 209, 8},
         {-1, "Static", "   If you still don't know, click Try-Later button.", SS_LEFT, 21, 52,
          200, 8},
         {IDC_CONNECT, "Button", "Connect", kButton | WS_TABSTOP, 18, 90, 89, 14},
         {IDC_TRY_LATER, "Button", "Try-Later", kButton | WS_TABSTOP, 131, 90, 89, 14},
     }},
    {"EthernetDialog",
     kUpdater,
     IDD_ETHERNET,
     "Ethernet Connection",
     262,
     168,
     WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
     0,
     {
         {IDC_ETHERNET_INFO, "Edit", "", WS_BORDER | ES_MULTILINE | ES_READONLY | WS_VSCROLL, 7, 7,
          248, 112},
         {-1, "Static", "Select Target", SS_LEFT, 7, 128, 48, 8},
         {IDC_TARGET_LIST, "ComboBox", "", CBS_DROPDOWN | WS_TABSTOP, 60, 126, 90, -1},
         {-1, "Static", "IP Address", SS_LEFT, 7, 148, 48, 8},
         {IDC_IP_ADDRESS, "Edit", "", WS_BORDER | ES_READONLY | WS_TABSTOP, 60, 146, 90, 12},
         {IDC_CONFIRM_TAG, "Button", "Confirm Selected TAG", kButton | BS_DEFPUSHBUTTON, 162, 125,
          93, 14},
         {IDC_ETHERNET_STOP, "Button", "Stop", kButton, 162, 145, 93, 14},
     }},
    {"UpdaterAbout",
     kUpdater,
     IDD_ABOUT,
     "About Tervane Firmware Updater",
     235,
     55,
     WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
     0,
     {
         {IDC_ABOUT_ICON, "Static", "", SS_ICON, 11, 14, -1, -1},
         {IDC_ABOUT_VERSION, "Static", "Tervane Firmware Updater Version 1.0", SS_NOPREFIX, 40,
          10, 134, 12},
         {IDC_ABOUT_NOTICE, "Static", "Copyright (C) Tervane. All rights reserved.", SS_NOPREFIX,
          40, 26, 134, 12},
         {IDOK, "Button", "OK", kButton | BS_DEFPUSHBUTTON, 178, 7, 50, 16},
     }},
    {"SetupWindow",
     kSetup,
     IDD_SETUP_WINDOW,
     "Quelar Update for Korvel Imvera",
     315,
     186,
     WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME,
     WS_EX_APPWINDOW,
     {
         {IDOK, "Button", "Exit", kButton | BS_DEFPUSHBUTTON, 258, 165, 50, 14},
         {IDCANCEL, "Button", "Cancel", kButton, 7, 165, 50, 14},
         {IDC_SETUP_START, "Button", "Start", kButton, 258, 7, 50, 14},
         {IDC_SETUP_LOG, "Edit", "",
          WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL, 7, 7, 245, 154},
     }},
    {"SetupAbout",
     kSetup,
     IDD_ABOUT,
     "About Korvel-Imvera-Quelar-Update",
     170,
     62,
     WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
     0,
     {
         {IDC_ABOUT_ICON, "Static", "", SS_ICON, 14, 14, -1, -1},
         {IDC_ABOUT_VERSION, "Static", "Korvel-Imvera-Quelar-Update, Version 1.0", SS_NOPREFIX,
          42, 14, 114, 8},
         {IDC_ABOUT_NOTICE, "Static", "Copyright (C) Tervane. All rights reserved.", SS_NOPREFIX,
          42, 26, 114, 8},
         {IDOK, "Button", "OK", kButton | BS_DEFPUSHBUTTON, 113, 41, 50, 14},
     }},
};

class DialogTemplateTest : public ::testing::TestWithParam<ExpectedDialog> {};

// The controls exist as soon as Create returns, so the dialog is examined without running the
// loop. The window's own caption, styles and size come first, then its controls one by one.
TEST_P(DialogTemplateTest, MakesTheControlsWithTheirTextsStylesAndPlaces) {
  const ExpectedDialog& dialogTemplate = GetParam();
  HMODULE resources = LoadResources(dialogTemplate.resources);
  ASSERT_NE(resources, nullptr) << dialogTemplate.resources;
  platform::VirtualClock clock;
  platform::VirtualEventLoop loop(clock);
  DialogContext context{loop, resources, {}, {}};
  TemplateProbe probe(context, dialogTemplate.templateId);
  HWND dialog = probe.Create(nullptr);
  ASSERT_NE(dialog, nullptr);

  EXPECT_EQ(Text(dialog), dialogTemplate.caption);
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE));
  // Only the wanted bits are compared, since the system adds some of its own, such as
  // WS_CLIPSIBLINGS on a top-level window. Style is printed in hex on failure.
  EXPECT_EQ(style & dialogTemplate.style, dialogTemplate.style) << std::hex << style;
  // The mask above lets extra bits pass, so a sizing border that the table does not list has to be
  // ruled out separately, and likewise the minimize box below.
  if (!(dialogTemplate.style & WS_THICKFRAME)) {
    EXPECT_EQ(style & WS_THICKFRAME, 0u);
  }
  if (!(dialogTemplate.style & WS_MINIMIZEBOX)) {
    EXPECT_EQ(style & WS_MINIMIZEBOX, 0u);
  }
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE));
  EXPECT_EQ(exStyle & dialogTemplate.exStyle, dialogTemplate.exStyle);
  RECT client;
  GetClientRect(dialog, &client);
  // The template's size is that of the client area; the dialog manager puts frame and caption
  // around it. A client rectangle starts at 0,0, so its right and bottom are its width and height.
  const RECT size = DialogUnits(dialog, 0, 0, dialogTemplate.width, dialogTemplate.height);
  EXPECT_EQ(client.right, size.right);
  EXPECT_EQ(client.bottom, size.bottom);

  for (const ExpectedControl& control : dialogTemplate.controls) {
    // Both traces are needed to tell which row failed: labels have no ID of their own, and edits,
    // combo boxes and icons have no text.
    SCOPED_TRACE(control.text);
    SCOPED_TRACE(control.id);
    HWND item = FindControl(dialog, control.id, control.text);
    ASSERT_NE(item, nullptr);
    EXPECT_STRCASEEQ(ClassOf(item).c_str(), control.className);
    // A Static with no expected text is an icon, whose window text is not compared.
    if (std::string(control.className) != "Static" || control.text[0] != '\0') {
      EXPECT_EQ(Text(item), control.text);
    }
    const DWORD itemStyle = static_cast<DWORD>(GetWindowLongPtrW(item, GWL_STYLE));
    if (std::string(control.className) == "Static") {
      // The low bits of a Static's style hold a type number, not flags: SS_ICON is 3, which
      // contains the bits of SS_CENTER, 1, and SS_LEFT is 0. The field must therefore match
      // exactly, while flags outside it, such as SS_NOPREFIX, are tested as bits on the next line.
      EXPECT_EQ(itemStyle & SS_TYPEMASK, control.style & SS_TYPEMASK);
      EXPECT_EQ(itemStyle & control.style & ~SS_TYPEMASK, control.style & ~SS_TYPEMASK);
    } else if (std::string(control.className) == "Button") {
      // Button types are numbers too: BS_PUSHBUTTON is 0 and BS_DEFPUSHBUTTON 1. A bit test for 0
      // would pass on a default button, and so miss a wrong Enter key.
      EXPECT_EQ(itemStyle & BS_TYPEMASK, control.style & BS_TYPEMASK);
      EXPECT_EQ(itemStyle & control.style & ~BS_TYPEMASK, control.style & ~BS_TYPEMASK);
    } else {
      // The dialog manager draws a control's border as a sunken edge (WS_EX_CLIENTEDGE). The
      // progress bar draws its frame itself, whatever the template asks.
      const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(item, GWL_EXSTYLE));
      const bool bordered = (itemStyle & WS_BORDER) != 0 || (exStyle & WS_EX_CLIENTEDGE) != 0;
      if (ClassOf(item) != "msctls_progress32") {
        EXPECT_EQ(bordered, (control.style & WS_BORDER) != 0);
      }
      // The border has been judged above and may be missing from the plain style when a sunken
      // edge stands for it, so it is left out of this comparison.
      const DWORD rest = control.style & ~static_cast<DWORD>(WS_BORDER);
      EXPECT_EQ(itemStyle & rest, rest) << std::hex << itemStyle;
    }
    // Place and size are converted each on its own, as the dialog manager does.
    const RECT place = PlaceInDialog(dialog, item);
    // Rounding makes the difference. With a base width of 7 pixels, a label at x 21 and 202 wide
    // starts at 36.75, rounded to 37, and is 353.5, rounded to 354, wide, so it ends at 391.
    // Converting its right edge, 223, in one go would give 390.
    const RECT origin = DialogUnits(dialog, control.x, control.y, 0, 0);
    const RECT size = DialogUnits(dialog, 0, 0, control.width < 0 ? 0 : control.width,
                                  control.height < 0 ? 0 : control.height);
    EXPECT_EQ(place.left, origin.left);
    EXPECT_EQ(place.top, origin.top);
    // An icon control takes the icon's size.
    if (control.width >= 0) {
      EXPECT_EQ(place.right - place.left, size.right);
    }
    if (control.height >= 0) {
      EXPECT_EQ(place.bottom - place.top, size.bottom);
    }
  }
  probe.Destroy();
}

// The generator names the runs after the table's entries, so a failure reads .../ComPortDialog
// instead of .../1.
INSTANTIATE_TEST_SUITE_P(Templates, DialogTemplateTest, ::testing::ValuesIn(kDialogs),
                         [](const auto& info) { return std::string(info.param.name); });

// The text of a menu item found by its command ID, cut to 127 characters. A command that is not in
// the menu gives "", so comparing with a label also proves that the item is there under that ID.
std::string MenuText(HMENU menu, UINT command) {
  wchar_t text[128] = {};
  if (GetMenuStringW(menu, command, text, 128, MF_BYCOMMAND) == 0) return {};
  return Narrow(text);
}

// The update window under CNvFirmwareUpdaterDlg, with virtual COM ports.
class UpdateWindowDialogTest : public ::testing::Test {
 protected:
  // The core objects are built with the views and the views are then attached to the core objects:
  // the two refer to each other, so the link is closed in this second step. The main window must
  // exist before SetOwner takes its handle. The port dialog gets no window here; the sequencer
  // opens it when it needs one.
  UpdateWindowDialogTest()
      : resources(LoadResources(kUpdater)),
        loop(clock),
        context{loop, resources, {}, {}},
        view(context),
        portDialog(context),
        ports(clock),
        window(view, portDialog, loop, ports) {
    view.Create(nullptr);
    portDialog.SetOwner(view.hwnd());
    view.Attach(window);
    portDialog.Attach(window.comportDlg);
    // The test stands in for the open-file dialog.
    view.SetFileChooser([this]() { return chosenFile; });
  }

  // Starts the window from a command line given without the program's name, which is put in front
  // because ParseCommandLine takes main's argc and argv. Launch({}) thus passes an argc of 1. The
  // launch options are applied before OnInitDialog. Tests that need a certain image set
  // window.imageFileName afterwards.
  void Launch(std::vector<const char*> args) {
    args.insert(args.begin(), "TervaneUpdate");
    window.ApplyLaunch(ParseCommandLine(static_cast<int>(args.size()), args.data()));
    window.OnInitDialog();
  }

  // Writes an image that the core can open, so that Start gets past the missing-file message and
  // on to the port dialog. The file lives in the fixture's temporary folder.
  std::string SerialImage() {
    const std::string path = folder.Path("unit.eec");
    test::WriteScrambledFile(path, test::HeaderLines(1310, 674));
    return path;
  }

  // Runs `action` once, from inside whatever run of the loop is going on `delayMs` from now.
  void OnceAfter(std::uint32_t delayMs, std::function<void()> action) {
    // Set this before the call that starts the run, since that call does not return until the run
    // is over. The action is copied into the timer because the parameter is gone when it fires;
    // what a test's lambda captures by reference still exists, as the test is waiting in that
    // call.
    loop.SetTimer(kOperatorTimer, delayMs, [this, action](platform::EventLoop::TimerId) {
      // Killed before the action, so that the action happens once even if it runs the loop itself.
      loop.KillTimer(kOperatorTimer);
      action();
    });
  }

  HWND Item(int id) const { return GetDlgItem(view.hwnd(), id); }

  // Members are built in this order, whatever the constructor's list says: the clock before the
  // loop and the ports that use it, the library and the loop before the context, both dialogs
  // before the core window that is given them. Destruction goes the other way.
  HMODULE resources;
  platform::VirtualClock clock;
  platform::VirtualEventLoop loop;
  DialogContext context;
  UpdateWindow view;
  ComPortDialog portDialog;
  platform::VirtualSerialPorts ports;
  CNvFirmwareUpdaterDlg window;
  test::TempFolder folder;
  // Empty means that no file was chosen.
  std::optional<std::string> chosenFile;
};

TEST_F(UpdateWindowDialogTest, OpensWithTheCoresInitialStateAndItsSystemMenu) {
  Launch({});
  EXPECT_EQ(Text(Item(IDCANCEL)), "Quit");
  EXPECT_EQ(Text(Item(IDC_ADDRESS)), "Processing Address: 0000");
  EXPECT_TRUE(IsWindowEnabled(Item(IDC_START)));
  PBRANGE range{};
  // Given a structure, PBM_GETRANGE fills in both limits; the FALSE picks which of them is also
  // returned, and that result is not used.
  SendMessageW(Item(IDC_PROGRESS), PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 100);
  EXPECT_EQ(SendMessageW(Item(IDC_PROGRESS), PBM_GETPOS, 0, 0), 0);
  EXPECT_NE(SendMessageW(view.hwnd(), WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(SendMessageW(view.hwnd(), WM_GETICON, ICON_SMALL, 0), 0);

  // FALSE asks for the window's own copy of the menu. TRUE would put the standard menu back and
  // drop the commands added to it.
  HMENU menu = GetSystemMenu(view.hwnd(), FALSE);
  EXPECT_EQ(MenuText(menu, CNvFirmwareUpdaterDlg::kSelectFileCommand),
            "&Select Update Image File...");
  EXPECT_EQ(MenuText(menu, CNvFirmwareUpdaterDlg::kAboutCommand),
            "&About Tervane Firmware Updater...");
}

TEST_F(UpdateWindowDialogTest, ShowsWhatTheCoreSets) {
  Launch({});
  window.SetProgress(42);
  EXPECT_EQ(SendMessageW(Item(IDC_PROGRESS), PBM_GETPOS, 0, 0), 42);
  view.SetAddressText("Processing Address: 1A2B");
  EXPECT_EQ(Text(Item(IDC_ADDRESS)), "Processing Address: 1A2B");
  view.SetQuitCaption("Finish");
  EXPECT_EQ(Text(Item(IDCANCEL)), "Finish");
  // An edit control breaks lines at \r\n. The lone \n after "one" gains its \r, while the pair
  // after "two" is kept and not doubled.
  view.ShowLog("one\ntwo\r\n");
  EXPECT_EQ(Text(Item(IDC_LOG)), "one\r\ntwo\r\n");
}

TEST_F(UpdateWindowDialogTest, StartWithoutTheImageLogsCode8AndDisablesStart) {
  Launch({});
  // No such file is written to the temporary folder, so opening it must fail. The message below
  // still names kvra.eec: its text is fixed and does not follow the chosen name.
  window.imageFileName = folder.Path("absent.eec");
  Click(view.hwnd(), IDC_START);
  EXPECT_EQ(Text(Item(IDC_LOG)),
            "Cannot open the data file! Ensure this program is in the same directory as the "
            "kvra.eec file. Then close and re-open this program.\r\n");
  EXPECT_FALSE(IsWindowEnabled(Item(IDC_START)));
  EXPECT_TRUE(IsWindowVisible(view.hwnd()));
}

TEST_F(UpdateWindowDialogTest, TheAboutCommandRunsTheAboutBoxWhileTheTimerGoesOn) {
  Launch({});
  // An ASSERT inside the lambda leaves just the lambda, and a timer that does not fire fails
  // nothing by itself. The flag, checked after the run, shows that the body was reached.
  bool seen = false;
  OnceAfter(120, [&]() {
    HWND about = view.aboutBox().hwnd();
    ASSERT_NE(about, nullptr);
    seen = true;
    EXPECT_TRUE(IsWindowVisible(about));
    EXPECT_EQ(Text(about), "About Tervane Firmware Updater");
    EXPECT_EQ(GetWindow(about, GW_OWNER), view.hwnd());
    // Whatever the font, each text has room for its one line.
    for (int id : {IDC_ABOUT_VERSION, IDC_ABOUT_NOTICE}) {
      HWND label = GetDlgItem(about, id);
      HDC dc = GetDC(label);
      // A control's DC starts out with the system font, so the dialog's font has to be selected
      // for the measurement to mean anything; the old one goes back before the DC is released.
      HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(about, WM_GETFONT, 0, 0)));
      const std::wstring text = Widen(Text(label));
      SIZE needed{};
      GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &needed);
      SelectObject(dc, old);
      ReleaseDC(label, dc);
      RECT room;
      GetClientRect(label, &room);
      // The client area starts at 0, so its right edge is the width available to the text.
      EXPECT_GE(room.right, needed.cx) << Text(label);
    }
    EXPECT_FALSE(IsWindowEnabled(view.hwnd()));
    // The step timer ticks on under the box.
    EXPECT_TRUE(loop.HasTimer(CNvFirmwareUpdaterDlg::kStepTimerId));
    Click(about, IDOK);
  });
  // Low bits of a system command are the system's own: 0x13 is the About command too.
  SendMessageW(view.hwnd(), WM_SYSCOMMAND, CNvFirmwareUpdaterDlg::kAboutCommand | 3, 0);
  // The command returns once the box has closed. By then its window must be gone and its owner
  // enabled again, or the operator could not use the main window.
  EXPECT_TRUE(seen);
  EXPECT_EQ(view.aboutBox().hwnd(), nullptr);
  EXPECT_TRUE(IsWindowEnabled(view.hwnd()));
}

TEST_F(UpdateWindowDialogTest, TheFileCommandTakesTheChosenFileOrFallsBackToTheDefault) {
  Launch({});
  chosenFile = "C:\\images\\unit.eec";
  SendMessageW(view.hwnd(), WM_SYSCOMMAND, CNvFirmwareUpdaterDlg::kSelectFileCommand, 0);
  EXPECT_EQ(window.imageFileName, "C:\\images\\unit.eec");
  // With nothing chosen the earlier choice is not kept: the name returns to the default.
  chosenFile.reset();
  SendMessageW(view.hwnd(), WM_SYSCOMMAND, CNvFirmwareUpdaterDlg::kSelectFileCommand, 0);
  EXPECT_EQ(window.imageFileName, "kvra.eec");
}

// Start runs the sequencer, which finds the image, hides the main window and opens the port dialog
// in a nested run. The timer acts as the operator in there, and the click on Start returns after
// the attempt has ended.
TEST_F(UpdateWindowDialogTest, TheSequencerFillsThePortDialogAndTryLaterAbortsTheUpdate) {
  ports.AddPort(3);
  ports.AddPort(5);
  Launch({});
  window.imageFileName = SerialImage();
  bool seen = false;
  OnceAfter(120, [&]() {
    HWND dialog = portDialog.hwnd();
    ASSERT_NE(dialog, nullptr);
    seen = true;
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_FALSE(IsWindowVisible(view.hwnd()));
    EXPECT_FALSE(IsWindowEnabled(view.hwnd()));
    EXPECT_EQ(MenuText(GetSystemMenu(dialog, FALSE), CComportDlg::kAboutCommand),
              "&About Tervane Firmware Updater...");
    HWND combo = GetDlgItem(dialog, IDC_PORT_COMBO);
    // Asserted before an item is read: CB_GETLBTEXT carries no buffer length and the array must
    // hold the whole item, so an unexpected list should stop here.
    ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 2);
    wchar_t item[32] = {};
    SendMessageW(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(item));
    // The list is sorted by text, which puts COM3 at index 0 and COM5 at index 1. The comparison
    // stops after the port's name, as the item may go on after it.
    EXPECT_EQ(Narrow(item).substr(0, 4), "COM5");
    Click(dialog, IDC_TRY_LATER);
    EXPECT_EQ(window.comportDlg.outcome(), CComportDlg::kTryLater);
    // Open until the sequencer has acted on it.
    EXPECT_TRUE(IsWindowVisible(dialog));
  });
  Click(view.hwnd(), IDC_START);
  EXPECT_TRUE(seen);
  EXPECT_EQ(portDialog.hwnd(), nullptr);
  EXPECT_TRUE(IsWindowVisible(view.hwnd()));
  EXPECT_TRUE(IsWindowEnabled(view.hwnd()));
  // Looked for anywhere in the log, which may hold other lines as well.
  EXPECT_NE(Text(Item(IDC_LOG)).find("Update Aborted.\r\n"), std::string::npos);
}

TEST_F(UpdateWindowDialogTest, ConnectWithAPortChosenEndsThePortDialogWithThatPort) {
  ports.AddPort(3);
  ports.AddPort(5);
  Launch({});
  window.imageFileName = SerialImage();
  bool seen = false;
  OnceAfter(120, [&]() {
    HWND dialog = portDialog.hwnd();
    ASSERT_NE(dialog, nullptr);
    seen = true;
    // Index 1 is COM5, so the 5 expected below also shows that the port's number is taken and not
    // the index. CB_SETCURSEL sends no selection notice to the dialog; Connect has to read the
    // selection itself.
    SendDlgItemMessageW(dialog, IDC_PORT_COMBO, CB_SETCURSEL, 1, 0);
    Click(dialog, IDC_CONNECT);
    EXPECT_EQ(window.comportDlg.outcome(), CComportDlg::kPortChosen);
  });
  Click(view.hwnd(), IDC_START);
  EXPECT_TRUE(seen);
  EXPECT_EQ(window.portList.chosenPort, 5);
  // Unlike the aborted attempts, this one is still under way when the click returns: Quit has
  // become Stop, and Start stays disabled.
  EXPECT_EQ(Text(Item(IDCANCEL)), "Stop");
  EXPECT_FALSE(IsWindowEnabled(Item(IDC_START)));
}

TEST_F(UpdateWindowDialogTest, TheCloseBoxCancelsThePortDialogAtOnce) {
  ports.AddPort(3);
  Launch({});
  window.imageFileName = SerialImage();
  OnceAfter(120, [&]() {
    ASSERT_NE(portDialog.hwnd(), nullptr);
    // Try-Later leaves the dialog on screen until the sequencer acts; the close box hides it
    // before this message returns. The window itself is gone by the end of the run.
    SendMessageW(portDialog.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_EQ(window.comportDlg.outcome(), CComportDlg::kCancelled);
    EXPECT_FALSE(IsWindowVisible(portDialog.hwnd()));
  });
  Click(view.hwnd(), IDC_START);
  EXPECT_EQ(portDialog.hwnd(), nullptr);
  EXPECT_NE(Text(Item(IDC_LOG)).find("Update Aborted.\r\n"), std::string::npos);
}

TEST_F(UpdateWindowDialogTest, QuitEndsTheWindowsModalRun) {
  Launch({});
  // Must be set before RunModal, which blocks until the window ends and then returns the ID that
  // ended it.
  OnceAfter(200, [&]() { Click(view.hwnd(), IDCANCEL); });
  EXPECT_EQ(view.RunModal(), IDCANCEL);
  EXPECT_FALSE(IsWindowVisible(view.hwnd()));
}

// CEthernetDlg on the Ethernet dialog, driven as the Ethernet sequencer drives it.
class EthernetDialogTest : public ::testing::Test {
 protected:
  // The logic object is given the view, so the view is declared first; Attach then gives the view
  // its way back to the logic.
  EthernetDialogTest()
      : resources(LoadResources(kUpdater)), loop(clock), context{loop, resources, {}, {}},
        view(context), dialog(view) {
    view.Attach(dialog);
  }

  HMODULE resources;
  platform::VirtualClock clock;
  platform::VirtualEventLoop loop;
  DialogContext context;
  EthernetDialog view;
  CEthernetDlg dialog;
};

TEST_F(EthernetDialogTest, ShowsTheUnitsAndStopEndsItWithCancel) {
  bool seen = false;
  // One-shot in the same way as OnceAfter: the timer is killed first, then the operator's part
  // runs inside DoModal. The references stay valid because DoModal keeps this test's body waiting.
  loop.SetTimer(kOperatorTimer, 50, [&](platform::EventLoop::TimerId) {
    loop.KillTimer(kOperatorTimer);
    HWND hwnd = view.hwnd();
    ASSERT_NE(hwnd, nullptr);
    seen = true;
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(hwnd, IDC_CONFIRM_TAG)));
    EXPECT_EQ(MenuText(GetSystemMenu(hwnd, FALSE), CEthernetDlg::kAboutCommand),
              "&About Tervane Firmware Updater...");
    dialog.AppendInfoText("Q7B01 #:");
    // Appended straight after the text before it, with no line break in between.
    dialog.AppendInfoText("0042 \r\n");
    EXPECT_EQ(Text(GetDlgItem(hwnd, IDC_ETHERNET_INFO)), "Q7B01 #:0042 \r\n");
    view.InsertTarget(0, "0042");
    view.InsertTarget(1, "NotInList");
    view.SelectTarget(1);
    EXPECT_EQ(view.TargetSelection(), 1);
    dialog.ResetTargetSelection();
    // -1 is CB_ERR, a combo box's answer when nothing is selected. Resetting clears the selection
    // and keeps both entries.
    EXPECT_EQ(view.TargetSelection(), -1);
    EXPECT_EQ(view.TargetCount(), 2);
    view.SetIpAddressText("192.168.1.20");
    EXPECT_EQ(Text(GetDlgItem(hwnd, IDC_IP_ADDRESS)), "192.168.1.20");
    view.EnableConfirm(true);
    // Confirming is recorded without ending the dialog. It takes Stop to end it, and DoModal then
    // reports cancel although a target was confirmed.
    Click(hwnd, IDC_CONFIRM_TAG);
    EXPECT_TRUE(dialog.confirmed());
    Click(hwnd, IDC_ETHERNET_STOP);
  });
  EXPECT_EQ(dialog.DoModal(), kIdCancel);
  EXPECT_TRUE(seen);
  EXPECT_EQ(view.hwnd(), nullptr);
}

// The setup assistant's window as its logic uses it.
class SetupWindowTest : public ::testing::Test {
 protected:
  SetupWindowTest()
      : resources(LoadResources(kSetup)), loop(clock), context{loop, resources, {}, {}},
        view(context) {}

  HMODULE resources;
  platform::VirtualClock clock;
  platform::VirtualEventLoop loop;
  DialogContext context;
  SetupWindow view;
};

TEST_F(SetupWindowTest, ACloseRequestEndsTheWindowOnceTheAskingHandlerHasReturned) {
  view.Create(nullptr);
  // Create leaves the window hidden; Run shows it, as the timer below finds.
  EXPECT_FALSE(IsWindowVisible(view.hwnd()));
  // The About command's ID in the system menu. Its low four bits are zero because the system uses
  // those itself, and it lies below 0xF000, where the system's own commands begin.
  EXPECT_EQ(MenuText(GetSystemMenu(view.hwnd(), FALSE), 0x0010),
            "&About Korvel-Imvera-Quelar-Update...");
  loop.SetTimer(kOperatorTimer, 30, [&](platform::EventLoop::TimerId) {
    loop.KillTimer(kOperatorTimer);
    EXPECT_TRUE(IsWindowVisible(view.hwnd()));
    view.ShowLog("Searching C:\\\n");
    EXPECT_EQ(Text(GetDlgItem(view.hwnd(), IDC_SETUP_LOG)), "Searching C:\\\r\n");
    view.RequestClose();
    // The close message comes after the handler that asked.
    EXPECT_TRUE(IsWindowVisible(view.hwnd()));
  });
  // The request ends the run as Cancel does, and the window is destroyed by the time Run returns.
  EXPECT_EQ(view.Run(), IDCANCEL);
  EXPECT_EQ(view.hwnd(), nullptr);
}

TEST_F(SetupWindowTest, ExitEndsTheWindowAndTheAboutBoxRunsOverIt) {
  bool aboutSeen = false;
  loop.SetTimer(kOperatorTimer, 30, [&](platform::EventLoop::TimerId) {
    loop.KillTimer(kOperatorTimer);
    // Set before RunAboutBox, which blocks: this second timer fires inside the box's nested run,
    // within the first timer's handler.
    loop.SetTimer(kOperatorTimer + 1, 30, [&](platform::EventLoop::TimerId) {
      loop.KillTimer(kOperatorTimer + 1);
      HWND about = view.aboutBox().hwnd();
      ASSERT_NE(about, nullptr);
      aboutSeen = true;
      EXPECT_EQ(Text(about), "About Korvel-Imvera-Quelar-Update");
      EXPECT_FALSE(IsWindowEnabled(view.hwnd()));
      // What the dialog manager sends for the Escape key. The About template has no Cancel button,
      // so there is no control handle to pass.
      SendMessageW(about, WM_COMMAND, IDCANCEL, 0);
    });
    view.RunAboutBox();
    // RunAboutBox has returned, so the box is closed and its owner must accept input again before
    // Exit is clicked.
    EXPECT_TRUE(IsWindowEnabled(view.hwnd()));
    Click(view.hwnd(), IDOK);
  });
  EXPECT_EQ(view.Run(), IDOK);
  EXPECT_TRUE(aboutSeen);
}

TEST_F(SetupWindowTest, TheSizingBorderGrowsTheLogAndKeepsTheButtonsInTheirCorners) {
  view.Create(nullptr);
  HWND hwnd = view.hwnd();
  const RECT log = PlaceInDialog(hwnd, GetDlgItem(hwnd, IDC_SETUP_LOG));
  const RECT exit = PlaceInDialog(hwnd, GetDlgItem(hwnd, IDOK));
  const RECT start = PlaceInDialog(hwnd, GetDlgItem(hwnd, IDC_SETUP_START));
  const RECT cancel = PlaceInDialog(hwnd, GetDlgItem(hwnd, IDCANCEL));
  RECT frame;
  GetWindowRect(hwnd, &frame);
  // The size given is the whole window's. Frame and caption keep their thickness, so the 40 and 30
  // extra pixels reach the client area in full. The dialog gets its size message inside this call,
  // and the controls can be measured right after it.
  SetWindowPos(hwnd, nullptr, 0, 0, frame.right - frame.left + 40, frame.bottom - frame.top + 30,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  const RECT newLog = PlaceInDialog(hwnd, GetDlgItem(hwnd, IDC_SETUP_LOG));
  EXPECT_EQ(newLog.right - newLog.left, log.right - log.left + 40);
  EXPECT_EQ(newLog.bottom - newLog.top, log.bottom - log.top + 30);
  // Exit follows the bottom right corner and moves both ways. Start keeps to the top right and
  // moves sideways only; Cancel keeps to the bottom left and moves down only.
  EXPECT_EQ(PlaceInDialog(hwnd, GetDlgItem(hwnd, IDOK)).left, exit.left + 40);
  EXPECT_EQ(PlaceInDialog(hwnd, GetDlgItem(hwnd, IDOK)).top, exit.top + 30);
  EXPECT_EQ(PlaceInDialog(hwnd, GetDlgItem(hwnd, IDC_SETUP_START)).left, start.left + 40);
  EXPECT_EQ(PlaceInDialog(hwnd, GetDlgItem(hwnd, IDC_SETUP_START)).top, start.top);
  EXPECT_EQ(PlaceInDialog(hwnd, GetDlgItem(hwnd, IDCANCEL)).left, cancel.left);
  EXPECT_EQ(PlaceInDialog(hwnd, GetDlgItem(hwnd, IDCANCEL)).top, cancel.top + 30);
}

}  // namespace
}  // namespace tervane::win32

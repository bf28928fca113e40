// The dialog templates' and controls' numbers, shared by the .rc files (read by windres's C
// preprocessor, hence plain #defines) and the code that drives the dialogs.
#pragma once

#define IDI_APP_ICON 128

// Both programs: the About box.
#define IDD_ABOUT 100
#define IDC_ABOUT_ICON 1100
#define IDC_ABOUT_VERSION 1101
#define IDC_ABOUT_NOTICE 1102

// TervaneUpdate
#define IDD_UPDATE_WINDOW 102
#define IDS_ABOUT_UPDATER 101
#define IDS_SELECT_IMAGE_FILE 102
#define IDC_PROGRESS 1000
#define IDC_LOG 1001
#define IDC_ADDRESS 1002
#define IDC_START 1003

#define IDD_ETHERNET 129
#define IDC_ETHERNET_INFO 1004
#define IDC_TARGET_LIST 1005
#define IDC_IP_ADDRESS 1006
#define IDC_CONFIRM_TAG 1008
#define IDC_ETHERNET_STOP 1009

#define IDD_COM_PORT 130
#define IDC_CONNECT 1009
#define IDC_PORT_COMBO 1010
#define IDC_TRY_LATER 1011

// Korvel-Imvera-Quelar-Update
#define IDD_SETUP_WINDOW 102
#define IDS_ABOUT_SETUP 101
#define IDS_SOCKETS_FAILED 103
#define IDC_SETUP_START 1004
#define IDC_SETUP_LOG 1005

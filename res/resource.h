// Identifiers of the window system's resources: dialog templates, controls,
// icons, strings and the system-menu command.  Plain #defines, so that both
// the C++ code and the Windows resource script (movelinth.rc) include this.
#pragma once

// Dialog templates
#define IDD_ABOUTBOX 100
#define IDD_MAIN 102
#define IDD_PASSWORD 139

// Strings
#define IDS_ABOUTBOX 101
#define IDP_SOCKETS_INIT_FAILED 103

// Icons
#define IDR_MAINFRAME 128
#define IDI_MAIN 144
#define IDI_PASSWORD 145

// Controls of IDD_MAIN
#define IDC_GATEWAY_IP 1001
#define IDC_GATEWAY_MAC 1004
#define IDC_SAVE 1006
#define IDC_AUTOSTART 1007
#define IDC_HIDE 1008
#define IDC_EXIT 1010
#define IDC_LOCAL_IP 1011
#define IDC_LOCAL_MAC 1012
#define IDC_SEARCH 1013
#define IDC_LANGUAGE 1016
#define IDC_LOCAL_GROUP 1017
#define IDC_HOTKEY_LABEL 1018
#define IDC_GATEWAY_GROUP 1019
#define IDC_GATEWAY_IP_LABEL 1020
#define IDC_GATEWAY_MAC_LABEL 1021
#define IDC_LANGUAGE_LABEL 1022
#define IDC_LOCAL_IP_LABEL 1023
#define IDC_LOCAL_MAC_LABEL 1024
#define IDC_MAIN_ICON 1025
#define IDC_SETTINGS_GROUP 1026
#define IDC_OK 1028
#define IDC_IPV6_LABEL 1029
#define IDC_IPV6_STATE 1030

// Controls of IDD_PASSWORD
#define IDC_PASSWORD 1005
#define IDC_PASSWORD_LABEL 1014

// Controls that are never addressed
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// System-menu command
#define IDM_ABOUTBOX 0x0010

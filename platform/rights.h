// The right to change the neighbour table, and the ways to a process that
// has it.  Without the right every create, delete and flush fails, so the
// program must know it and say so instead of pretending to guard.
//
// On Windows the right is an elevated token (or an administrator without
// UAC); the ways to it are an on-demand Task Scheduler task that runs this
// executable with highest rights in the user's session, and a restart
// through the elevation prompt.  On Linux the right is CAP_NET_ADMIN in the
// effective set; there is no task and no prompt, so those services answer
// "not available".
#pragma once

#include "platform/winapi.h"

// 1 when this process may create, delete and flush neighbour entries.
int CanChangeNeighbourTable();

// 1 when the file pszPath and every folder above it, up to the root, can
// be changed by administrators only; 0 otherwise, or when that cannot be
// told.  Windows: the file lies on a fixed local disk whose file system
// keeps ACLs, and the owner and every allow entry that grants a right to
// change (inherited entries included) name Administrators, SYSTEM or
// TrustedInstaller.  Linux: each is owned by root and writable by neither
// its group nor others.  A file that others can change, or whose folder
// they can add to or rename, must never be started with more rights than
// theirs, nor in another user's session.
int IsChangeableOnlyByAdministrators(LPCSTR pszPath);

// Registers (or replaces) the on-demand task pszName that runs pszExePath
// with highest rights for the interactive user.  1 when registered.  Gives
// 0 and registers nothing unless IsChangeableOnlyByAdministrators holds for
// the executable, since the task would otherwise run another user's file
// elevated.
int RegisterElevatedTask(LPCSTR pszName, LPCSTR pszExePath);

// Deletes the task; does nothing when it is absent or that fails.
void DeleteElevatedTask(LPCSTR pszName);

// Starts the task: 1 when the task exists and was started.
int RunElevatedTask(LPCSTR pszName);

// 1 when this system can start a program elevated through a prompt.
int CanRestartElevated();

// Starts pszExePath again through the elevation prompt: 1 when it was
// started, 0 when the user refused or it failed.  Callers ask only for an
// executable for which IsChangeableOnlyByAdministrators holds.
int RestartElevated(LPCSTR pszExePath);

// Writes into pszOut (room for cchOut characters) the command by which an
// administrator gives the program at pszExePath the right for good, to be
// shown under the message that the gateway is not protected; the empty
// text where the message itself names the cure.
void DescribeRightCure(LPCSTR pszExePath, char* pszOut, DWORD cchOut);

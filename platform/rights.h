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

// Registers (or replaces) the on-demand task pszName that runs pszExePath
// with highest rights for the interactive user.  1 when registered.  Gives
// 0 and registers nothing when the executable or its folder could be
// replaced by a user without administrator rights, since the task would
// then run that user's file elevated.
int RegisterElevatedTask(LPCSTR pszName, LPCSTR pszExePath);

// Deletes the task; does nothing when it is absent or that fails.
void DeleteElevatedTask(LPCSTR pszName);

// Starts the task: 1 when the task exists and was started.
int RunElevatedTask(LPCSTR pszName);

// 1 when this system can start a program elevated through a prompt.
int CanRestartElevated();

// Starts pszExePath again through the elevation prompt: 1 when it was
// started, 0 when the user refused or it failed.
int RestartElevated(LPCSTR pszExePath);

// Writes into pszOut (room for cchOut characters) the command by which an
// administrator gives the program at pszExePath the right for good, to be
// shown under the message that the gateway is not protected; the empty
// text where the message itself names the cure.
void DescribeRightCure(LPCSTR pszExePath, char* pszOut, DWORD cchOut);

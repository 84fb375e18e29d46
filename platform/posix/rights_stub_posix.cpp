// The rights services on a system without elevated tasks or an elevation
// prompt.  The program has always assumed the right to change the
// neighbour table here; the capability check replaces this answer.
#include "platform/rights.h"

int CanChangeNeighbourTable() { return 1; }

int RegisterElevatedTask(LPCSTR, LPCSTR) { return 0; }

void DeleteElevatedTask(LPCSTR) {}

int RunElevatedTask(LPCSTR) { return 0; }

int CanRestartElevated() { return 0; }

int RestartElevated(LPCSTR) { return 0; }

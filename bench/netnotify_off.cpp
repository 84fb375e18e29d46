// The benchmark's baseline build of the program: the same program with no
// change notifications, so that the guard timer alone repairs.  Never
// shipped; it exists to measure what the notifications gain.
#include "platform/netnotify.h"

int StartNetChangeNotify(CWnd*, UINT, const char*, const char*) { return 0; }

void StopNetChangeNotify() {}

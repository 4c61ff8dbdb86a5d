// Switching a silent primary group over to the channel's backup group.
#include "McastReceiver.h"

// Called by every receive loop after a poll or read that found nothing. The channel stays on
// its primary group until the backup switching is in place.
void McastReceiver::DealNoPkt(unsigned long& idleMs) { (void)idleMs; }

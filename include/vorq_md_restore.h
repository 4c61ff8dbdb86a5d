// Retransmission (restore) query client.
#ifndef VORQ_MD_RESTORE_H
#define VORQ_MD_RESTORE_H

#endif  // VORQ_MD_RESTORE_H

// Small helpers shared by the receiver and the tick-to-snapshot builder: CPU pinning, the
// allocation that ends the process, the kernel multicast socket, a short busy wait, the
// security-code matcher and integer key, and the subscription-file reader.
#ifndef VORQ_MD_COMMON_H
#define VORQ_MD_COMMON_H

#include <set>
#include <string>

struct exanic;
struct exanic_rx;

// Pins the calling thread to a CPU; a negative number does nothing. A CPU the system does not
// have prints "cpu id %d not exist\n" and leaves the thread unpinned.
void BindCpu(int cpu);

// malloc that ends the process (status -1, after "ERROR: at vorq_md_common:<line> \n" on
// standard error) when memory runs out.
void* TRY_MALLOC(unsigned int size);

// Opens the ExaNIC port of the named interface: 0 with the device handle, the filter receive
// buffer and the port number stored through the three pointers (written only on success);
// -1 after a message on standard error naming the ExaNIC library's last error.
int open_exanic(char* ifname, exanic** handle, exanic_rx** rx, int* port);

// Makes the non-blocking kernel UDP socket of a group into `sock` (closing the one it held):
// bound to the group and port, joined on localIp when that text is longer than 6 characters.
// 0 on success; -1 (or -EIO) after a message otherwise.
int addToMulticastGroup(char const* mcastIp, unsigned short port, char const* localIp, int& sock);
// Leaves the group on `sock` where addToMulticastGroup joined it (localIp longer than 6
// characters): 0, also when no join was made; -1 when the kernel refuses (errno tells why).
int leaveMulticastGroup(int sock, char const* mcastIp, char const* localIp);

// Busy-waits at least 31 ns on the monotonic clock; never yields the CPU.
void nanoSleep();

// Whole-text wildcard match of a security code against a pattern: '*' any run, '?' any one
// character. False when either is null. Allocates nothing.
bool isMatchSse(char const* code, char const* pattern);

// Security code to integer: value * 10 + (byte - '0') over the code's bytes, in wrapping 32-bit
// arithmetic, stopping at the terminator or after the field's 9 bytes, whichever comes first.
unsigned int get_int_id(char const* code);

// Adds the patterns of the subscription file at `path` to `set`. 1 when an "all" line stopped
// the reading, 0 otherwise, -1 when the file cannot be opened.
int GetSubscribeSet(std::set<std::string>& set, std::string path);

// One subscription line into `set`: 1 for "all", 0 when a pattern was inserted, -1 refused.
int LoadSecurityToSet(std::string const& line, std::set<std::string>& set);

#endif  // VORQ_MD_COMMON_H

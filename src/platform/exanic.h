// The ExaNIC operations the receiver uses, in this build served by the library's own
// user-level adapter layer (no vendor library on the machine). A build against the vendor
// library replaces this folder.
//
// Devices and ports: every network interface is a port of a device. The lookup by interface
// name gives the device name "exanicN" and the port number (interface index k is port k % 2
// of device k / 2). A filter receive buffer of a port delivers the frames that meet the IP
// filters installed for it, in arrival order, from the moment each filter is installed.
//
// Failures: calls returning a pointer give null, calls returning int give -1; the text of the
// last failure of the calling thread is exanic_get_last_error().
#ifndef VORQ_PLATFORM_EXANIC_H
#define VORQ_PLATFORM_EXANIC_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/efvi.h"  // VORQ_PLATFORM_API

struct exanic;
struct exanic_rx;
typedef struct exanic exanic_t;
typedef struct exanic_rx exanic_rx_t;

// Addresses and ports in network byte order; 0 in a source field matches any value.
struct exanic_ip_filter_t {
  uint32_t src_addr;
  uint32_t dst_addr;
  uint16_t src_port;
  uint16_t dst_port;
  uint8_t protocol;
};

// Negative results of exanic_receive_frame, besides -1 for a bad argument.
enum exanic_rx_frame_error {
  EXANIC_RX_FRAME_TRUNCATED = 2,  // the frame was longer than the caller's buffer; dropped
  EXANIC_RX_FRAME_SWOVFL = 3,     // frames were lost because the reader fell behind
};

// 0 with the device name (NUL-terminated within device_len) and the port filled; -1 when the
// interface is unknown.
VORQ_PLATFORM_API int exanic_find_port_by_interface_name(const char* name, char* device,
                                                         size_t device_len, int* port_number);
VORQ_PLATFORM_API exanic_t* exanic_acquire_handle(const char* device);
VORQ_PLATFORM_API exanic_rx_t* exanic_acquire_unused_filter_buffer(exanic_t* exanic,
                                                                   int port_number);
// Give back a filter receive buffer (its filters go with it) and a device handle.
VORQ_PLATFORM_API void exanic_release_rx_buffer(exanic_rx_t* rx);
VORQ_PLATFORM_API void exanic_release_handle(exanic_t* exanic);
// The filter's id (0 or above), or -1.
VORQ_PLATFORM_API int exanic_filter_add_ip(exanic_t* exanic, const exanic_rx_t* buffer,
                                           const exanic_ip_filter_t* filter);
VORQ_PLATFORM_API int exanic_filter_remove_ip(exanic_t* exanic, int port_number, int filter_id);
// Copies the next frame into rx_buf: its length; 0 when none is waiting; negative on an error
// (-EXANIC_RX_FRAME_TRUNCATED for a frame longer than rx_buf_size). timestamp may be null.
VORQ_PLATFORM_API ssize_t exanic_receive_frame(exanic_rx_t* rx, char* rx_buf, size_t rx_buf_size,
                                               uint32_t* timestamp);
VORQ_PLATFORM_API const char* exanic_get_last_error(void);

#endif  // VORQ_PLATFORM_EXANIC_H

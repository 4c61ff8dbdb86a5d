// The demo's start-up helpers: configuration conversions, login, channel records, CPU pinning
// of the printer threads and the dated output files.
//
// Everything here runs on the main thread during start-up, except bindCpu and CheckFile, which
// the printer threads call.
#ifndef VORQ_DEMO_VORQ_COMMON_H
#define VORQ_DEMO_VORQ_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ConfigFile"
#include "vorq_md_api.h"

// The configuration file, relative to the working directory.
constexpr const char* kDemoConfigPath = "../md_vorq.conf";

// channel_num is taken at most this high: every channel is a receiver with its own threads,
// and a mistyped count must not turn into a huge allocation.
constexpr int kMaxDemoChannels = 256;

// Conversions of configuration values (all take the value text as the INI file gave it).
//
// A number is base 10: optional white space and sign, then at least one digit; reading stops
// at the first character that is not a digit ("12s" is 12). An empty value is 0, so that a key
// left out keeps its zero default. The number conversions return false, leaving `out` alone,
// for a value that is no number or does not fit the target: a wrapped or cut number would
// configure something other than what the file says.
namespace democonf {
// A number within int32.
bool ToInt(const std::string& v, int32_t& out);
// A number from 0 to 65535.
bool ToPort(const std::string& v, uint16_t& out);
// Copies v into a zeroed field of `width` bytes. keepNul: at most width - 1 characters, so
// that the field stays terminated; otherwise the text may fill the field. Longer values are
// cut; nothing is written beyond the field.
void ToText(char* field, std::size_t width, const std::string& v, bool keepNul);
// True only for exactly "true".
bool ExactTrue(const std::string& v);
// "true"/"false" in any case, otherwise a ToInt number compared with 0 (empty: false).
bool ToFlag(const std::string& v, bool& out);
}  // namespace democonf

// The value of `key` in `section`, converted as democonf says. A value that does not convert
// ends the program (status 1) after one line on standard error:
//   [md_vorq_demo] [<section>] <key> = <value>: not <kind> (<what is accepted>)
// Every key is read this way before Init, so a mistake ends the program before it joins a
// group.
int32_t IntKey(xini_file_t& ini, const char* section, const char* key);
uint16_t PortKey(xini_file_t& ini, const char* section, const char* key);
bool FlagKey(xini_file_t& ini, const char* section, const char* key);

// Loads the configuration file at `path` (as opened, relative to the working directory) into
// `ini`. A file that cannot be opened or read is reported on standard error as
//   [md_vorq_demo] cannot read configuration file <path>: <error text>
// and gives false. An existing empty file is an empty configuration: every key reads as
// empty.
bool LoadDemoConfig(xini_file_t& ini, const char* path);

// Reads channel_num from [common], prints "channel count %d\n" and returns the number of
// channel records to make: 0 for values below 1, at most kMaxDemoChannels (with a message).
int ReadChannelCount(xini_file_t& ini);

// The entitled groups of the successful login (m_addrNum records, null when the server sent
// none); the array is kept until the process ends.
extern MulticastAddr* g_loginAddrs;
extern uint32_t g_loginAddrNum;

// Logs in through `api` with the [auth_info] keys, falling back to the backup auth server.
// Returns after a successful login or when a login key is missing; ends the program (status
// 1) when no login succeeds.
void ProcessAuth(xini_file_t& ini, VorqMd* api);

// Fills `param` from the keys of the channel section `section`. Ends the program (status 1)
// when a number in it does not convert.
void InitChannel(xini_file_t& ini, const char* section, _MdParam& param);

// Pins the calling thread to `cpu`. -1 for a negative CPU (nothing done); the error number of
// pthread_setaffinity_np after "pthread_setaffinity_np erro\n" on standard error; 0 otherwise.
int bindCpu(int cpu);

// Opens "<yyyymmdd>_<name>" in the working directory into `fp` unless it is open already; true
// when it is open. A regular file (or none) is opened for reading and writing, locked (below)
// and only then emptied. Anything else standing under that name (a FIFO, a device) is opened
// for writing only, and non-blocking, so that the program never reads its own output; a FIFO
// that no process has open for reading is not waited for but fails. The dated name goes into
// `*path` when one is given, whether or not the file could be opened. The printers' files
// write through the descriptor (OutputFile), never through the stream.
//
// Lock: a regular file or a FIFO is written only under an exclusive lock (an open file
// description lock, fcntl F_OFD_SETLK) held until the file is closed or the program ends, so
// that two demos never write one file. A file that another holds is left as it is, and told
// on standard error as
//   [md_vorq_demo] <file>: another demo writes it; its records are not written
// A file that cannot be opened prints "[md_vorq_demo] cannot open <file>: <error>" (for a FIFO
// without a reader, with " (a FIFO that no process has open for reading)" behind; for a lock
// refused for another reason than another holder, " (it cannot be locked against another
// demo)"). Either way `fp` stays null and the caller decides what follows (the printers count
// the file's records as lost).
bool CheckFile(FILE*& fp, const char* name, std::string* path = nullptr);
// True when today's "<yyyymmdd>_<name>" is a file that a demo (this one or another) holds the
// lock of; its dated name then goes into `*path`. Takes no lock.
bool HeldByAnotherDemo(const char* name, std::string* path = nullptr);

// The API object that an early end of the program stops first, so that no library thread runs
// while the process exits. Set by main once the object exists.
void SetDemoApi(VorqMd* api);
// Stops the API object registered with SetDemoApi (once, whoever calls first) and ends the
// program with `status`.
[[noreturn]] void DemoExit(int status);
// Stops the registered API object if it was not stopped already; 0 or Stop's result.
int StopDemoApi();

#endif  // VORQ_DEMO_VORQ_COMMON_H

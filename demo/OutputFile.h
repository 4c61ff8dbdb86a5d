// One output file of the printers: a CSV file or a gap log.
//
// Whole lines are gathered in a buffer of the file's own and handed to the operating system
// with write(2) when the next line would not fit and on Flush, so that a write that fails is
// seen and the lines it lost are known: those not wholly written. A line reaches the file
// whole or not at all: when a full disk cuts a write short within a line, the file is cut back
// to the end of its last whole line, so that the next line written once there is room again
// starts a line of its own. The first failure of a file prints one line on standard error
// naming the file and the error; later ones are counted only, and the file goes on being
// written (a full disk may have room again). A file that cannot be opened is told once (by
// CheckFile) and every line meant for it is counted as lost. The other files are not affected.
//
// StopWriting ends the writing for good (a second stop request): from then on the lines the
// file holds or is given are counted as not written, so that what is left of a backlog is
// counted quickly however slow the file.
//
// A file that is not a regular one (a FIFO, a device) is written without blocking: while it
// takes nothing, the writer waits for room, looking at StopWriting every kStopLookMs, so that
// a reader that stalls holds the writing only until the stop. Each write hands a FIFO whole
// lines of at most PIPE_BUF bytes, which a pipe takes whole or not at all, so that neither a
// stop nor a reader that goes away leaves part of a line in it (a line longer than PIPE_BUF
// goes in one write of its own). A reader that has gone makes the write fail (EPIPE: the
// program ignores SIGPIPE), and the file's lines count as lost like those of a full disk.
//
// Threads: the printer thread puts lines; Flush and StopWriting may run on another thread
// meanwhile, kept apart by the file's lock (held for a line's copy, and while the buffer is
// written out). StopWriting, Lost, NotWritten, Path and Writing take no lock, so that a thread
// that cannot wait for a write under way (one a stalled network mount holds) can still stop the
// file and count what it did not write.
#ifndef VORQ_DEMO_OUTPUT_FILE_H
#define VORQ_DEMO_OUTPUT_FILE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class OutputFile {
 public:
  // The buffer of a CSV file: many short lines, one write per 256 KiB.
  static constexpr std::size_t kCsvBuffer = std::size_t(1) << 18;
  // The buffer of a gap log, whose every line is flushed at once.
  static constexpr std::size_t kLogBuffer = 4096;

  // `name` is the file's name without its date (kept, not copied).
  explicit OutputFile(const char* name, std::size_t capacity = kCsvBuffer)
      : m_name(name), m_capacity(capacity) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Writes out what is buffered and closes the file.
  ~OutputFile();

  // Opens "<yyyymmdd>_<name>" on first use through CheckFile. Tried once: a file that cannot
  // be created stays closed, and the lines put to it are counted as lost.
  void Open();
  // Appends one line (ending with its line feed, at most the buffer's size); the buffer is
  // written out first when the line does not fit. A line is one record: it is counted, and
  // taken back after a failed write, as one, whatever line feeds it holds.
  void PutLine(const char* line, std::size_t len);
  // Hands every buffered line to the operating system. Nothing when the file is not open.
  void Flush();
  // Writes nothing more from now on (see above). Any thread.
  void StopWriting() { m_stopped.store(true, std::memory_order_relaxed); }

  // Lines that never reached the file because it failed, so far.
  uint64_t Lost() const { return m_lost.load(std::memory_order_relaxed); }
  // Lines left unwritten after StopWriting, so far: those counted, and those the buffer holds
  // (or a write under way has not finished), which will not be written either.
  uint64_t NotWritten() const;
  // The dated name the file was opened (or tried) under; empty before.
  std::string Path() const;
  // The name without its date.
  const char* Name() const { return m_name; }
  // True while a write(2) of the file has not returned.
  bool Writing() const { return m_writing.load(std::memory_order_relaxed); }

  // How often a writer waiting for room in a FIFO looks at StopWriting.
  static constexpr int kStopLookMs = 50;

 private:
  // Writes the buffer out and empties it; counts what a failure lost. Lock held.
  void WriteOutLocked();
  // Bytes to hand to one write from buffer offset `done` on: the rest, or for a FIFO whole
  // lines of at most PIPE_BUF bytes (a pipe takes such a write whole or not at all).
  std::size_t WriteSize(std::size_t done) const;
  // Waits until the file (not taking data) may take some; false once StopWriting was called.
  bool AwaitRoom(int fd) const;

  const char* const m_name;
  const std::size_t m_capacity;
  mutable std::mutex m_lock;
  FILE* m_fp = nullptr;  // opened by CheckFile; written through its descriptor only
  std::atomic<bool> m_open{false};  // set once Open was tried, so Open needs no lock after
  std::atomic<bool> m_stopped{false};
  std::atomic<bool> m_writing{false};
  bool m_openFailed = false;
  bool m_fifo = false;  // written in whole lines of at most PIPE_BUF bytes
  std::string m_path;  // set before m_open, not changed after
  std::unique_ptr<char[]> m_buf;
  std::size_t m_used = 0;
  // The counts are changed with the lock held and read without it (see Threads above).
  std::atomic<uint64_t> m_lines{0};  // lines in the buffer
  // Where each buffered line ends (its offset past the line feed), in order: what a failed
  // write took is told in whole lines by these, never by the line-feed bytes it holds.
  std::vector<std::size_t> m_lineEnds;
  std::atomic<uint64_t> m_lost{0};
  std::atomic<uint64_t> m_notWritten{0};
  bool m_reported = false;
};

// Prints on standard error, for every one of the `count` files that lost lines or left some
// unwritten, "[md_vorq_demo] <file>: <n> records lost" and "[md_vorq_demo] <file>: <n> records
// not written"; true when any line of them is missing from its file. A file still inside a
// write (one that a stalled file system holds) is told first as "[md_vorq_demo] <file>: a
// write has not returned"; the lines of that write count as not written. Takes no lock.
bool ReportLostRecords(const OutputFile* const* files, std::size_t count);

// Before any of the `count` files is opened: prints "[md_vorq_demo] <file>: another demo
// writes it" on standard error for every one whose file of today a running demo holds (see
// CheckFile); true when any is held.
bool ReportFilesHeld(const OutputFile* const* files, std::size_t count);

#endif  // VORQ_DEMO_OUTPUT_FILE_H

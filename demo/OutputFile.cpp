#include "OutputFile.h"

#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "VorqCommon.h"

OutputFile::~OutputFile() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_fp == nullptr) return;
  WriteOutLocked();
  fclose(m_fp);
  m_fp = nullptr;
}

void OutputFile::Open() {
  if (m_open.load(std::memory_order_acquire)) return;  // every line after the first
  std::lock_guard<std::mutex> g(m_lock);
  if (m_open.load(std::memory_order_relaxed)) return;
  if (CheckFile(m_fp, m_name, &m_path)) {
    m_buf.reset(new char[m_capacity]);
    m_lineEnds.reserve(m_capacity / 64);  // grows if the lines are shorter
    struct stat st;
    m_fifo = fstat(fileno(m_fp), &st) == 0 && S_ISFIFO(st.st_mode);
  } else {
    m_openFailed = true;  // told by CheckFile; not tried again, for every line
  }
  m_open.store(true, std::memory_order_release);
}

void OutputFile::PutLine(const char* line, std::size_t len) {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_fp == nullptr) {
    if (m_openFailed) ++m_lost;
    return;
  }
  if (m_stopped.load(std::memory_order_relaxed)) {
    ++m_notWritten;
    return;
  }
  if (len > m_capacity) {  // never for the printers' lines; counted rather than cut
    ++m_lost;
    return;
  }
  if (m_capacity - m_used < len) WriteOutLocked();
  std::memcpy(m_buf.get() + m_used, line, len);
  m_used += len;
  m_lineEnds.push_back(m_used);
  ++m_lines;
}

void OutputFile::Flush() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_fp != nullptr) WriteOutLocked();
}

uint64_t OutputFile::NotWritten() const {
  const uint64_t held = m_stopped.load(std::memory_order_relaxed) ? m_lines.load() : 0;
  return m_notWritten.load(std::memory_order_relaxed) + held;
}

std::string OutputFile::Path() const {
  return m_open.load(std::memory_order_acquire) ? m_path : std::string();
}

std::size_t OutputFile::WriteSize(std::size_t done) const {
  const std::size_t left = m_used - done;
  if (!m_fifo || left <= PIPE_BUF) return left;
  // As many whole lines as PIPE_BUF holds, else the one line that starts here.
  auto ends = std::upper_bound(m_lineEnds.begin(), m_lineEnds.end(), done + PIPE_BUF);
  if (ends != m_lineEnds.begin() && *(ends - 1) > done) return *(ends - 1) - done;
  return ends != m_lineEnds.end() ? *ends - done : left;
}

bool OutputFile::AwaitRoom(int fd) const {
  pollfd p = {fd, POLLOUT, 0};
  while (!m_stopped.load(std::memory_order_relaxed)) {
    // Room, an error or a reader gone: the next write tells which.
    if (poll(&p, 1, kStopLookMs) != 0) return true;
  }
  return false;
}

namespace {
// A write that failed `cut` bytes into a line: the file is cut back to where that line began
// and the file offset put there, so that the next write starts a line of its own. Only a
// regular file can be cut back; a pipe or a device keeps what it took.
void TakeBackCutLine(int fd, std::size_t cut) {
  if (cut == 0) return;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < off_t(cut)) return;  // not seekable (-1)
  const off_t whole = at - off_t(cut);
  if (ftruncate(fd, whole) == 0) lseek(fd, whole, SEEK_SET);
}
}  // namespace

void OutputFile::WriteOutLocked() {
  if (m_stopped.load(std::memory_order_relaxed)) {
    m_notWritten += m_lines;
    m_used = 0;
    m_lines = 0;
    m_lineEnds.clear();
    return;
  }
  const char* buf = m_buf.get();
  const int fd = fileno(m_fp);
  std::size_t done = 0;
  int err = 0;
  bool cut = false;  // stopped while the file took nothing: the rest is not written
  m_writing.store(true, std::memory_order_relaxed);
  while (done < m_used) {
    ssize_t n = write(fd, buf + done, WriteSize(done));
    if (n > 0) {
      done += std::size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (AwaitRoom(fd)) continue;
      cut = true;
      break;
    } else {
      err = n < 0 ? errno : EIO;
      break;
    }
  }
  m_writing.store(false, std::memory_order_relaxed);
  if (err != 0 || cut) {
    // The lines written whole: those that end at or before `done`.
    const std::size_t whole = std::size_t(
        std::upper_bound(m_lineEnds.begin(), m_lineEnds.end(), done) - m_lineEnds.begin());
    const std::size_t wholeEnd = whole == 0 ? 0 : m_lineEnds[whole - 1];
    (cut ? m_notWritten : m_lost) += m_lines - whole;
    TakeBackCutLine(fd, done - wholeEnd);
    if (!m_reported && !cut) {  // a stop is no failure of the file
      m_reported = true;
      char text[128];
      fprintf(stderr, "[md_vorq_demo] cannot write %s: %s\n", m_path.c_str(),
              strerror_r(err, text, sizeof(text)));
    }
  }
  m_used = 0;
  m_lines = 0;
  m_lineEnds.clear();
}

bool ReportLostRecords(const OutputFile* const* files, std::size_t count) {
  bool any = false;
  for (std::size_t i = 0; i < count; ++i) {
    const OutputFile* f = files[i];
    if (f->Writing()) {  // its count of lines not written holds those of that write
      fprintf(stderr, "[md_vorq_demo] %s: a write has not returned\n", f->Path().c_str());
    }
    const uint64_t counts[2] = {f->Lost(), f->NotWritten()};
    const char* const what[2] = {"lost", "not written"};
    for (int k = 0; k < 2; ++k) {
      if (counts[k] == 0) continue;
      fprintf(stderr, "[md_vorq_demo] %s: %llu records %s\n", f->Path().c_str(),
              static_cast<unsigned long long>(counts[k]), what[k]);
      any = true;
    }
  }
  return any;
}

bool ReportFilesHeld(const OutputFile* const* files, std::size_t count) {
  bool any = false;
  for (std::size_t i = 0; i < count; ++i) {
    std::string path;
    if (!HeldByAnotherDemo(files[i]->Name(), &path)) continue;
    fprintf(stderr, "[md_vorq_demo] %s: another demo writes it\n", path.c_str());
    any = true;
  }
  return any;
}

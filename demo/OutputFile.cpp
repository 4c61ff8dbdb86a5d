#include "OutputFile.h"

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

uint64_t OutputFile::Lost() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_lost;
}

uint64_t OutputFile::NotWritten() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_notWritten;
}

std::string OutputFile::Path() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_path;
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
  while (done < m_used) {
    ssize_t n = write(fd, buf + done, m_used - done);
    if (n > 0) {
      done += std::size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      err = n < 0 ? errno : EIO;
      break;
    }
  }
  if (err != 0) {
    // The lines written whole: those that end at or before `done`.
    const std::size_t whole = std::size_t(
        std::upper_bound(m_lineEnds.begin(), m_lineEnds.end(), done) - m_lineEnds.begin());
    const std::size_t wholeEnd = whole == 0 ? 0 : m_lineEnds[whole - 1];
    m_lost += m_lines - whole;
    TakeBackCutLine(fd, done - wholeEnd);
    if (!m_reported) {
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

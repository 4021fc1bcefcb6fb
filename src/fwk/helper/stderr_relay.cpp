#include "stderr_relay.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace qxacs::isolation {
namespace {

// "libfoo.so" -> "foo".
std::string_view pluginName(std::string_view fileName) {
  if (fileName.starts_with("lib")) {
    fileName.remove_prefix(3);
  }
  if (fileName.ends_with(".so")) {
    fileName.remove_suffix(3);
  }
  return fileName;
}

// One line, prefix and newline included, is written at once when it is no
// longer than this: a pipe with room for a page takes it without blocking.
constexpr size_t kMaxWrite = PIPE_BUF;

}  // namespace

StderrRelay::StderrRelay(std::string_view fileName, int from)
    : prefix_("plugin " + std::string(pluginName(fileName)) + ": "), from_(from) {
  if (prefix_.size() > kMaxWrite / 2) {
    prefix_.resize(kMaxWrite / 2);
  }
}

StderrRelay::~StderrRelay() {
  if (from_ >= 0) {
    close(from_);
  }
}

// What has come, appended to the pending text.
StderrRelay::Read StderrRelay::readSome() {
  char buffer[16384];
  const ssize_t n = read(from_, buffer, sizeof buffer);
  if (n > 0) {
    pending_.append(buffer, static_cast<size_t>(n));
    return Read::kGot;
  }
  if (n < 0 && errno == EINTR) {
    return Read::kGot;  // nothing lost: read again
  }
  return n < 0 && errno == EAGAIN ? Read::kNone : Read::kEnd;
}

void StderrRelay::emitWholeLines() {
  const size_t piece = kMaxWrite - prefix_.size() - 1;
  size_t start = 0;
  while (true) {
    const size_t newline = pending_.find('\n', start);
    const size_t end = newline == std::string::npos ? pending_.size() : newline;
    if (end - start >= piece) {
      emit(std::string_view(pending_).substr(start, piece));  // a long line in pieces
      start += piece;
    } else if (newline != std::string::npos) {
      emit(std::string_view(pending_).substr(start, end - start));
      start = newline + 1;
    } else {
      break;
    }
  }
  pending_.erase(0, start);
}

void StderrRelay::pass() {
  if (from_ < 0) {
    return;
  }
  const Read got = readSome();
  emitWholeLines();
  if (got == Read::kEnd) {
    finish();
  }
}

void StderrRelay::finish() {
  if (from_ >= 0) {
    // Non-blocking: a copy of the write end that went elsewhere holds
    // nothing up here.
    while (readSome() == Read::kGot) {
      emitWholeLines();
    }
    close(from_);
    from_ = -1;
  }
  emitWholeLines();
  if (!pending_.empty()) {
    emit(pending_);
    pending_.clear();
  }
}

// A line the host's standard error cannot take at once is dropped: the
// helper's first process never waits on the host's descriptor.
void StderrRelay::emit(std::string_view line) {
  pollfd out{STDERR_FILENO, POLLOUT, 0};
  if (poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0) {
    return;
  }
  std::string text = prefix_;
  text.append(line);
  text += '\n';
  (void)!write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace qxacs::isolation

// Isolated plugins: a call to the helper, its deadline and its answer.
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "isolated_library.h"
#include "report/report.h"

namespace qxacs::isolation {
namespace {

using std::chrono::milliseconds;

// The most a helper's answer or text may claim: larger is no answer but a
// broken helper, whose claim is not allocated.
constexpr uint32_t kMaxAnswer = uint32_t{1} << 30;
constexpr uint32_t kMaxText = 64 * 1024;

std::string secondsText(milliseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(time.count()) / 1000);
  return text;
}

// The frames by kind, from kReady on, as a reason names them.
constexpr const char *kFrameNames[] = {"a ready", "a load failure", "a link",   "a linked",
                                       "a call",  "an answer",      "an ended", "a start failure"};

// The answers by kind, from kNull on.
constexpr const char *kAnswerNames[] = {"a null", "a text", "a value"};

constexpr uint32_t bit(uint32_t kind) { return uint32_t{1} << kind; }

// What a call of each shape is answered with.
struct Expected {
  Shape shape;
  uint32_t kinds;  // bits of kNull, kText, kValue
  const char *what;
};

constexpr Expected kExpected[] = {
    {Shape::kSend8, bit(kNull) | bit(kText), "text"},
    {Shape::kSendW, bit(kNull) | bit(kText), "text"},
    {Shape::kRights, bit(kValue), "a value"},
    {Shape::kDestroy, bit(kNull), "nothing"},
    {Shape::kFree8, bit(kNull), "nothing"},
    {Shape::kFreeW, bit(kNull), "nothing"},
};

const Expected &expectedOf(Shape shape) {
  for (const Expected &row : kExpected) {
    if (row.shape == shape) {
      return row;
    }
  }
  return kExpected[0];
}

std::string kindMisfit(const Header &header) {
  const auto op = static_cast<uint32_t>(header.op);
  if (op < static_cast<uint32_t>(Op::kReady) || op - 1 >= std::size(kFrameNames)) {
    return "bytes that are no frame (kind " + std::to_string(op) + ")";
  }
  if (header.op != Op::kAnswer) {
    return std::string(kFrameNames[op - 1]) + " frame where an answer was asked";
  }
  return "";
}

std::string answerMisfit(Shape shape, const Header &header) {
  if (header.arg >= std::size(kAnswerNames)) {
    return "an answer of unknown kind " + std::to_string(header.arg);
  }
  const Expected &expected = expectedOf(shape);
  if ((expected.kinds & bit(header.arg)) == 0) {
    return std::string(kAnswerNames[header.arg]) + " answer to a call that answers " +
           expected.what;
  }
  return "";
}

std::string sizeMisfit(Shape shape, const Header &header) {
  auto answerOf = [&header](const char *what) {
    return std::string(what) + std::to_string(header.size) + " bytes";
  };
  switch (header.arg) {
    case kNull:
      return header.size == 0 ? "" : answerOf("a null answer of ");
    case kValue:
      return header.size == sizeof(uint32_t) ? "" : answerOf("a value answer of ");
    default:
      break;
  }
  if (header.size > kMaxAnswer) {
    return answerOf("an answer of ");
  }
  if (isWide(shape) && header.size % sizeof(uint16_t) != 0) {
    return answerOf("a wide answer of ");
  }
  return "";
}

// A frame numbered for this call but without its mark was not written by
// the helper: the plugin wrote it, before the call was asked or in it.
std::string tagMisfit(CallTag tag, const Header &header) {
  if (header.call != tag.call) {
    return "the answer to call " + std::to_string(header.call) + " where call " +
           std::to_string(tag.call) + " was asked";
  }
  if (header.mark != tag.mark) {
    return "a forged answer to call " + std::to_string(tag.call);
  }
  return "";
}

// What is wrong with a frame taken for the answer to the call tagged
// `tag`, of `shape`, or "": every frame but that answer breaks the
// protocol.
std::string misfit(CallTag tag, Shape shape, const Header &header) {
  std::string wrong = kindMisfit(header);
  if (wrong.empty()) {
    wrong = answerMisfit(shape, header);
  }
  if (wrong.empty()) {
    wrong = sizeMisfit(shape, header);
  }
  if (wrong.empty()) {
    wrong = tagMisfit(tag, header);
  }
  return wrong;
}

uint64_t markSeed() {
  uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
    seed = static_cast<uint64_t>(Clock::now().time_since_epoch().count()) ^
           (static_cast<uint64_t>(getpid()) << 32);
  }
  return seed;
}

// A call's mark: not 0, and not to be told from the marks before it
// (a splitmix64 sequence from a random seed).
uint32_t drawMark() {
  constexpr uint64_t kStep = 0x9e3779b97f4a7c15;
  static std::atomic<uint64_t> state{markSeed()};
  uint64_t z = state.fetch_add(kStep, std::memory_order_relaxed) + kStep;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
  z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
  const auto mark = static_cast<uint32_t>(z ^ (z >> 31));
  return mark != 0 ? mark : 1;
}

}  // namespace

void Library::encode(Shape shape, int32_t count, const void *const *vector) {
  request_.clear();
  auto put = [this](const void *bytes, size_t size) {
    const auto *p = static_cast<const char *>(bytes);
    request_.insert(request_.end(), p, p + size);
  };
  const uint32_t n = count > 0 && vector != nullptr ? static_cast<uint32_t>(count) : 0;
  put(&n, sizeof n);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t units = kNoElement;
    if (vector[i] == nullptr) {
      put(&units, sizeof units);
      continue;
    }
    if (isWide(shape)) {
      const auto *text = static_cast<const uint16_t *>(vector[i]);
      for (units = 0; text[units] != 0; ++units) {
      }
      put(&units, sizeof units);
      put(text, units * sizeof(uint16_t));
    } else {
      const auto *text = static_cast<const char *>(vector[i]);
      units = static_cast<uint32_t>(std::strlen(text));
      put(&units, sizeof units);
      put(text, units);
    }
  }
}

Answer Library::call(size_t index, int32_t count, const void *const *vector) {
  std::lock_guard lock(mutex_);
  Link &link = links_[index];
  if (unloaded_) {
    reason::fail("plugin %s: unloaded before %s was called", name_.c_str(), link.name.c_str());
    return {};
  }
  if (!ensureHelper("in " + link.name)) {
    return {};
  }
  if (link.remote == kNoLink) {
    reason::fail("plugin %s: its file no longer exports %s", name_.c_str(), link.name.c_str());
    return {};
  }
  // The deadline holds from the send on: a helper that takes no request
  // (its plugin still in the free entry point of the last) holds the call.
  const Clock::time_point deadline = Clock::now() + settings_.deadline;
  encode(link.shape, count, vector);
  const CallTag tag{++calls_, drawMark()};
  const Sent sent = sendNumberedBy(deadline, helper_.call, tag, Op::kCall, link.remote,
                                   request_.data(), request_.size());
  if (sent == Sent::kLate) {
    fault("in " + link.name, Wait::kLate);
    return {};
  }
  if (sent == Sent::kGone) {
    fault(lastAnswered_.empty() ? "before " + link.name : "after " + lastAnswered_ + " answered",
          Wait::kGone);
    return {};
  }
  Header header{};
  Wait how = receive(&header, deadline);
  Answer answer;
  const std::string broken = how == Wait::kOk ? misfit(tag, link.shape, header) : "";
  if (!broken.empty()) {
    how = Wait::kBroken;
  } else if (how == Wait::kOk && header.arg == kText) {
    const size_t unit = isWide(link.shape) ? sizeof(uint16_t) : 1;
    answer.text = std::malloc(size_t{header.size} + unit);
    if (answer.text == nullptr) {
      reason::fail("plugin %s: no memory for an answer of %u bytes", name_.c_str(), header.size);
      endHelper();
      return {};
    }
    how = readFully(answer.text, header.size, deadline);
    std::memset(static_cast<char *>(answer.text) + header.size, 0, unit);
  } else if (how == Wait::kOk && header.arg == kValue) {
    how = readFully(&answer.value, sizeof answer.value, deadline);
  }
  if (how != Wait::kOk) {
    std::free(answer.text);
    fault("in " + link.name, how, broken);
    return {};
  }
  lastAnswered_ = link.name;
  answer.ok = true;
  if (faulted_) {
    faulted_ = false;
    countAnswer(file_.path);
  }
  return answer;
}

// ---- reading from the helper --------------------------------------------

// The call socket waits at most until `deadline`: a receive that finds
// nothing by then fails with EAGAIN.
void Library::limitWait(Clock::time_point deadline) {
  const auto left =
      std::max(std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()),
               std::chrono::microseconds(1000));
  const timeval limit{static_cast<time_t>(left.count() / 1000000),
                      static_cast<suseconds_t>(left.count() % 1000000)};
  setsockopt(helper_.call, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

Wait Library::readFully(void *out, size_t size, Clock::time_point deadline) {
  auto *at = static_cast<char *>(out);
  while (size > 0) {
    if (inEnd_ > inStart_) {
      const size_t n = std::min(size, inEnd_ - inStart_);
      std::memcpy(at, in_.data() + inStart_, n);
      inStart_ += n;
      at += n;
      size -= n;
      continue;
    }
    // An answer that keeps coming in small pieces is late all the same.
    if (Clock::now() >= deadline) {
      return Wait::kLate;
    }
    // Large pieces straight into place, small ones through the buffer.
    // The end of the socket comes when the worker has ended: its
    // supervisor shuts the socket down, whoever else still holds it.
    const bool direct = size >= in_.size();
    const ssize_t n = recv(helper_.call, direct ? at : in_.data(), direct ? size : in_.size(), 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Clock::now() >= deadline) {
        return Wait::kLate;
      }
      limitWait(deadline);
      continue;
    }
    if (n <= 0) {
      return Wait::kGone;
    }
    if (direct) {
      at += n;
      size -= static_cast<size_t>(n);
    } else {
      inStart_ = 0;
      inEnd_ = static_cast<size_t>(n);
    }
  }
  return Wait::kOk;
}

Wait Library::receive(Header *header, Clock::time_point deadline) {
  return readFully(header, sizeof *header, deadline);
}

Wait Library::receivePayload(const Header &header, std::string *text, Clock::time_point deadline) {
  if (header.size > kMaxText) {
    *text = "a text of " + std::to_string(header.size) + " bytes";
    return Wait::kBroken;
  }
  text->resize(header.size);
  return readFully(text->data(), text->size(), deadline);
}

// What became of the worker, from the supervisor's report.
Ending Library::ending(const std::string &during) {
  const std::string who = "plugin " + name_ + ": its helper process";
  pollfd report{helper_.control, POLLIN, 0};
  Header header{};
  if (poll(&report, 1, static_cast<int>(kEndingGrace.count())) != 1 ||
      recv(helper_.control, &header, sizeof header, MSG_WAITALL) != sizeof header) {
    return {who + " ended, status unknown, " + during};
  }
  if (header.op == Op::kStartFailed) {
    std::string text(header.size, '\0');
    if (recv(helper_.control, text.data(), text.size(), MSG_WAITALL) !=
        static_cast<ssize_t>(text.size())) {
      text = "no reason given";
    }
    return {who + " did not start: " + text, false};
  }
  const int status = static_cast<int>(header.arg);
  if (header.op == Op::kEnded && WIFSIGNALED(status)) {
    const char *name = sigabbrev_np(WTERMSIG(status));
    return {who + " died of " + (name != nullptr ? "SIG" + std::string(name) : "a signal") + " " +
            during};
  }
  if (header.op == Op::kEnded && WIFEXITED(status)) {
    return {who + " exited with status " + std::to_string(WEXITSTATUS(status)) + " " + during};
  }
  return {who + " ended, status unknown, " + during};
}

void Library::fault(const std::string &during, Wait how, const std::string &broken) {
  if (unloaded_) {
    endHelper();
    reason::fail("plugin %s: unloaded %s; its helper process was ended", name_.c_str(),
                 during.c_str());
    return;
  }
  Ending end;
  if (how == Wait::kBroken) {
    end.why = "plugin " + name_ + ": its helper process broke the protocol " + during + " (" +
              broken + "); it was ended";
  } else if (how == Wait::kLate) {
    const std::string call = during.starts_with("in ") ? during.substr(3) : "its start";
    end.why = "plugin " + name_ + ": " + call + " ran past its deadline of " +
              secondsText(settings_.deadline) + "; its helper process was ended";
  } else {
    end = ending(during);
  }
  endHelper();
  // A helper that could not start says nothing of the plugin.
  if (!end.started) {
    reason::fail("%s", end.why.c_str());
    return;
  }
  faulted_ = true;
  reason::fail("%s", countFault(file_.path, id_, end.why).c_str());
}

}  // namespace qxacs::isolation

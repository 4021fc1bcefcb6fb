#include "program_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "descriptor.h"

namespace qxacs::program_file {
namespace {

// `dirPath` without its last component: "/" for "/a", "/" for "/".
std::string parentOf(const std::string &dirPath) {
  const size_t slash = dirPath.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : dirPath.substr(0, slash);
}

// Each directory above `dir` (an O_PATH descriptor of `dirPath`), reached
// by "..", so the ones that really hold it: kUsable when all pass, else the
// verdict with the place in `where`.
FileVerdict judgeAbove(int dir, std::string dirPath, std::string *where) {
  OwnedFd cur(fcntl(dir, F_DUPFD_CLOEXEC, 0));
  FileVerdict verdict = cur.valid() ? FileVerdict::kUsable : FileVerdict::kCannotOpen;
  while (verdict == FileVerdict::kUsable) {
    OwnedFd up(openat(cur.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat here {};
    struct stat above {};
    if (!up.valid() || fstat(cur.get(), &here) != 0 || fstat(up.get(), &above) != 0) {
      verdict = FileVerdict::kCannotOpen;
    } else if (here.st_dev == above.st_dev && here.st_ino == above.st_ino) {
      break;  // the root, judged as the holder of what is below it
    } else {
      dirPath = parentOf(dirPath);
      verdict = trusted_path::judgeHolder(above);
    }
    cur = std::move(up);
  }
  if (verdict != FileVerdict::kUsable) {
    *where = std::move(dirPath);
  }
  return verdict;
}

}  // namespace

trusted_path::Opened open(const std::string &path) {
  trusted_path::Opened file = trusted_path::open(path, trusted_path::Want::kRegularFile);
  if (file.verdict != FileVerdict::kUsable) {
    return file;
  }
  std::string where;
  if (const FileVerdict v = judgeAbove(file.dirFd.get(), file.dirPath, &where);
      v != FileVerdict::kUsable) {
    file = trusted_path::Opened();
    file.verdict = v;
    file.where = std::move(where);
  }
  return file;
}

}  // namespace qxacs::program_file

#include "plugin_file.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "regular_file.h"

namespace qxacs::plugin_file {
namespace {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);

// This process's ELF identity, from the header of this very library as
// the loader mapped it.
const Ehdr *ownHeader() {
  static const Ehdr *header = [] {
    Dl_info info{};
    return dladdr(reinterpret_cast<void *>(&ownHeader), &info) != 0
               ? static_cast<const Ehdr *>(info.dli_fbase)
               : nullptr;
  }();
  return header;
}

bool readAt(int fd, void *out, size_t size, off_t offset) {
  return pread(fd, out, size, offset) == static_cast<ssize_t>(size);
}

// The range [offset, offset + size) lies within a file of `fileSize` bytes.
bool within(uint64_t offset, uint64_t size, uint64_t fileSize) {
  return offset <= fileSize && size <= fileSize - offset;
}

Verdict checkHeader(const Ehdr &header) {
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_type != ET_DYN) {
    return Verdict::kNotElf;
  }
  const Ehdr *own = ownHeader();
  if (own == nullptr || header.e_ident[EI_CLASS] != own->e_ident[EI_CLASS] ||
      header.e_ident[EI_DATA] != own->e_ident[EI_DATA] || header.e_machine != own->e_machine ||
      header.e_phentsize != sizeof(Phdr) || header.e_phnum == 0) {
    return Verdict::kForeign;
  }
  return Verdict::kUsable;
}

// Every program header, and the file range each describes, inside the file.
Verdict checkElf(int fd, uint64_t fileSize) {
  Ehdr header{};
  if (!readAt(fd, &header, sizeof header, 0)) {
    return Verdict::kNotElf;
  }
  if (const Verdict v = checkHeader(header); v != Verdict::kUsable) {
    return v;
  }
  const uint64_t tableSize = uint64_t{header.e_phnum} * sizeof(Phdr);
  if (!within(header.e_phoff, tableSize, fileSize)) {
    return Verdict::kTruncated;
  }
  const std::unique_ptr<Phdr[]> table(new (std::nothrow) Phdr[header.e_phnum]);
  if (!table || !readAt(fd, table.get(), tableSize, static_cast<off_t>(header.e_phoff))) {
    return Verdict::kTruncated;
  }
  for (size_t i = 0; i < header.e_phnum; ++i) {
    if (!within(table[i].p_offset, table[i].p_filesz, fileSize)) {
      return Verdict::kTruncated;
    }
  }
  return Verdict::kUsable;
}

bool trustedOwner(uid_t owner) { return owner == 0 || owner == geteuid(); }

bool writableByOthers(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0; }

Verdict checkFileRights(const struct stat &st) {
  if (!trustedOwner(st.st_uid)) {
    return Verdict::kUntrustedOwner;
  }
  return writableByOthers(st.st_mode) ? Verdict::kWritableByOthers : Verdict::kUsable;
}

// A directory that others may write into could have had the file put
// there, unless it is sticky: then only its owner or the file's may
// rename or remove the file.
Verdict checkDirectoryRights(const std::string &dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Verdict::kNoFile;
  }
  if (!trustedOwner(st.st_uid)) {
    return Verdict::kUntrustedOwner;
  }
  return writableByOthers(st.st_mode) && (st.st_mode & S_ISVTX) == 0 ? Verdict::kWritableByOthers
                                                                     : Verdict::kUsable;
}

// The directory that really holds `path`, when a symbolic link leads
// elsewhere; empty otherwise.
std::string realDirectory(const std::string &path, const std::string &dir) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  if (!real) {
    return {};
  }
  std::string holder(real.get());
  holder.erase(holder.rfind('/'));
  std::unique_ptr<char, decltype(&std::free)> realDir(realpath(dir.c_str(), nullptr), &std::free);
  return realDir && holder == realDir.get() ? std::string() : (holder.empty() ? "/" : holder);
}

// The directory part of `path`, "/" for a file at the root.
std::string directoryOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Each link on the way from `path` to the file: whoever may write in the
// directory holding a link may point it elsewhere between this check and
// the load.
Verdict checkLinkHops(std::string path) {
  constexpr int kMaxHops = 40;  // as the kernel's own limit
  for (int hop = 0; hop < kMaxHops; ++hop) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) {
      return Verdict::kUsable;  // not a link: the file itself
    }
    target.resize(static_cast<size_t>(n));
    path = !target.empty() && target.front() == '/' ? target : directoryOf(path) + '/' + target;
    if (const Verdict v = checkDirectoryRights(directoryOf(path)); v != Verdict::kUsable) {
      return v;
    }
  }
  return Verdict::kNotRegular;
}

}  // namespace

const char *describe(Verdict verdict) {
  switch (verdict) {
    case Verdict::kUsable:
      return "usable";
    case Verdict::kNoFile:
      return "no such file";
    case Verdict::kNotRegular:
      return "not a regular file";
    case Verdict::kNotElf:
      return "not an ELF shared object";
    case Verdict::kForeign:
      return "an ELF file of another class or machine than this process";
    case Verdict::kTruncated:
      return "cut short: its program headers reach past the end of the file";
    case Verdict::kUntrustedOwner:
      return "the file or its directory belongs to neither root nor this user";
    case Verdict::kWritableByOthers:
      return "the file or its directory is writable by group or others";
  }
  return "unknown";
}

Verdict check(const std::string &dir, const std::string &fileName) {
  const std::string path = dir + '/' + fileName;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    return Verdict::kNoFile;
  }
  const int fd = openRegularFile(path, &st);
  if (fd < 0) {
    return stat(path.c_str(), &st) != 0 ? Verdict::kNoFile : Verdict::kNotRegular;
  }
  Verdict verdict = checkFileRights(st);
  if (verdict == Verdict::kUsable) {
    verdict = checkDirectoryRights(dir);
  }
  if (verdict == Verdict::kUsable) {
    verdict = checkLinkHops(path);
  }
  if (verdict == Verdict::kUsable) {
    const std::string real = realDirectory(path, dir);
    verdict = real.empty() ? verdict : checkDirectoryRights(real);
  }
  if (verdict == Verdict::kUsable) {
    verdict = checkElf(fd, static_cast<uint64_t>(st.st_size));
  }
  close(fd);
  return verdict;
}

}  // namespace qxacs::plugin_file

#include "plugin_file.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <memory>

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

// Enough for the ELF header and the program headers of a usual library,
// so that one read brings both.
constexpr size_t kFirstRead = 1024;

// Whether each of the `count` program headers at `table` (as read from
// the file, so copied out one by one) describes a range inside the file.
bool rangesWithin(const unsigned char *table, size_t count, uint64_t fileSize) {
  for (size_t i = 0; i < count; ++i) {
    Phdr entry{};
    std::memcpy(&entry, table + i * sizeof entry, sizeof entry);
    if (!within(entry.p_offset, entry.p_filesz, fileSize)) {
      return false;
    }
  }
  return true;
}

// Every program header, and the file range each describes, inside the file.
Verdict checkElf(int fd, uint64_t fileSize) {
  unsigned char first[kFirstRead];
  const ssize_t got = pread(fd, first, sizeof first, 0);
  if (got < static_cast<ssize_t>(sizeof(Ehdr))) {
    return Verdict::kNotElf;
  }
  Ehdr header{};
  std::memcpy(&header, first, sizeof header);
  if (const Verdict v = checkHeader(header); v != Verdict::kUsable) {
    return v;
  }
  const uint64_t tableSize = uint64_t{header.e_phnum} * sizeof(Phdr);
  if (!within(header.e_phoff, tableSize, fileSize)) {
    return Verdict::kTruncated;
  }
  if (within(header.e_phoff, tableSize, static_cast<uint64_t>(got))) {
    return rangesWithin(first + header.e_phoff, header.e_phnum, fileSize) ? Verdict::kUsable
                                                                          : Verdict::kTruncated;
  }
  // Program headers that lie further on are read where they are.
  const std::unique_ptr<unsigned char[]> table(new (std::nothrow) unsigned char[tableSize]);
  if (!table || !readAt(fd, table.get(), tableSize, static_cast<off_t>(header.e_phoff))) {
    return Verdict::kTruncated;
  }
  return rangesWithin(table.get(), header.e_phnum, fileSize) ? Verdict::kUsable
                                                             : Verdict::kTruncated;
}

}  // namespace

trusted_path::Opened open(const std::string &path) {
  trusted_path::Opened file = trusted_path::open(path, trusted_path::Want::kRegularFile);
  if (file.verdict == Verdict::kUsable) {
    if (const Verdict v = checkElf(file.fd.get(), static_cast<uint64_t>(file.st.st_size));
        v != Verdict::kUsable) {
      file = trusted_path::Opened();
      file.verdict = v;
      file.where = path;
    }
  }
  return file;
}

}  // namespace qxacs::plugin_file

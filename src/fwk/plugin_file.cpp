/*
 * Judges a plugin file in two stages: trusted_path::open settles the path and yields a descriptor,
 * then the ELF checks read through that same descriptor, so both judge one file even if the name
 * is replaced meanwhile. The header is checked before the program header table, whose size and
 * place it gives. The first failure decides the verdict.
 */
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
  // Looked up once, on first use; a failed lookup is kept too, and then checkHeader calls every
  // shared object kForeign.
  static const Ehdr *header = [] {
    Dl_info info{};
    return dladdr(reinterpret_cast<void *>(&ownHeader), &info) != 0
               ? static_cast<const Ehdr *>(info.dli_fbase)
               : nullptr;
  }();
  return header;
}

// A short read counts as failure, so callers never see a half-filled structure.
bool readAt(int fd, void *out, size_t size, off_t offset) {
  return pread(fd, out, size, offset) == static_cast<ssize_t>(size);
}

// The range [offset, offset + size) lies within a file of `fileSize` bytes.
bool within(uint64_t offset, uint64_t size, uint64_t fileSize) {
  // Subtracts rather than adds, as a sum could wrap: offset 100 with size 2^64-1 would add up to
  // 99 and seem to fit in 200 bytes.
  return offset <= fileSize && size <= fileSize - offset;
}

Verdict checkHeader(const Ehdr &header) {
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_type != ET_DYN) {
    return Verdict::kNotElf;
  }
  const Ehdr *own = ownHeader();
  // The entry size must match because checkElf reads the table as an array of Phdr.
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
    // The size in the file counts, not p_memsz, which may rightly be larger for zero-filled data.
    if (!within(table[i].p_offset, table[i].p_filesz, fileSize)) {
      return Verdict::kTruncated;
    }
  }
  return Verdict::kUsable;
}

}  // namespace

trusted_path::Opened open(const std::string &dir, const std::string &fileName) {
  const std::string path = dir + '/' + fileName;
  trusted_path::Opened file = trusted_path::open(path, trusted_path::Want::kRegularFile);
  if (file.verdict == Verdict::kUsable) {
    if (const Verdict v = checkElf(file.fd, static_cast<uint64_t>(file.st.st_size));
        v != Verdict::kUsable) {
      // The caller gets the verdict and path without the refused file's descriptor.
      file = trusted_path::Opened();
      file.verdict = v;
      file.where = path;
    }
  }
  return file;
}

}  // namespace qxacs::plugin_file

// Lists, the export context per thread, and the string functions.
#include <cstddef>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

TEST(DLList, FieldLayoutLetsCallersWalkIt) {
  static_assert(offsetof(FWKDLList, pHead) == sizeof(void *), "first entry: second field");
  static_assert(offsetof(FWKDLListEntry, pNext) == 0, "next: first field");
  static_assert(offsetof(FWKDLListEntry, pData) == 2 * sizeof(void *), "data: third field");
  FWKDLList *list = FWKDLListAlloc();
  ASSERT_NE(list, nullptr);
  int values[3] = {1, 2, 3};
  FWKDLListEntry *entries[3];
  for (int i = 0; i < 3; ++i) {
    entries[i] = FWKDLListEntryAlloc(nullptr);
    entries[i]->pData = &values[i];
    FWKDLListInsertEntryAtTail(list, entries[i]);
  }
  FWKDLListDeleteEntry(list, entries[1]);
  std::vector<int> walked;
  for (FWKDLListEntry *e = list->pHead; e != nullptr; e = e->pNext) {
    walked.push_back(*static_cast<int *>(e->pData));
  }
  EXPECT_EQ(walked, (std::vector<int>{1, 3}));
  FWKDLListEntry *head = FWKDLListRemoveEntryAtHead(list);
  EXPECT_EQ(head, entries[0]);
  FWKDLListEntryFree(head);
  head = FWKDLListRemoveEntryAtHead(list);
  EXPECT_EQ(head, entries[2]);
  FWKDLListEntryFree(head);
  EXPECT_EQ(FWKDLListRemoveEntryAtHead(list), nullptr);
  FWKDLListFree(list);
}

TEST(ExportContext, IsKeptPerThread) {
  FWKExportContext mine = &mine;
  FWKExportContext save = nullptr;
  FWKSetExportContext(&save, &mine);
  std::thread([&] {
    FWKExportContext seen = nullptr;
    FWKGetExportContext(&seen);
    EXPECT_NE(seen, mine);
    FWKExportContext theirs = &theirs;
    FWKExportContext theirSave = nullptr;
    FWKSetExportContext(&theirSave, &theirs);
    FWKResetExportContext(&theirSave);
  }).join();
  FWKExportContext now = nullptr;
  FWKGetExportContext(&now);
  EXPECT_EQ(now, mine);
  FWKResetExportContext(&save);
  FWKGetExportContext(&now);
  EXPECT_EQ(now, save);
  EXPECT_NE(now, nullptr);
}

TEST(Strings, AlphaNumericTestAndCase) {
  struct {
    const char *name;
    int ok;
  } cases[] = {{"hwsrc", 1}, {"Ab9", 1}, {"", 0},         {"a.b", 0}, {"a/b", 0},
               {"a b", 0},   {"..", 0},  {"\xc3\xa9", 0}, {"a_b", 0}, {"a-b", 0}};
  for (const auto &c : cases) {
    EXPECT_EQ(FWKIsASCIIAlphaNumeric(c.name) == 0, c.ok == 1) << c.name;
  }
  EXPECT_NE(FWKIsASCIIAlphaNumeric(nullptr), 0);
  char text[] = "HwSrc-\xc3\x89Z9";
  EXPECT_EQ(strlwr(text), text);
  EXPECT_STREQ(text, "hwsrc-\xc3\x89z9");
  const ustring wide[] = {0x48, 0xe9, 0xd83d, 0xde00, 0};
  EXPECT_EQ(FWKUniStrlen(wide), 4u);
  EXPECT_EQ(FWKUniStrlen(wide + 4), 0u);
}

}  // namespace

// hashtable_test.cpp: the string-keyed hash table: bucket counts, hashing,
// the four item/key placements, ownership, ordering and use from a second
// thread.
#include "br_test.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// An item with its key inline.
struct Inline {
  char name[8];
  int value;
};

// An item with a pointer to its key.
struct Pointer {
  // The key pointer is not the first member, so these tables must pass its real offset. A key size
  // of 0 in HT_Create marks the key as a pointer instead of an array.
  int value;
  char *name;
};

// Works only on tables of Inline items. The key is copied into a std::string, and brtrue tells
// HT_Apply to go on to the next item.
brboolean Collect(void *item, void *data) {
  static_cast<std::vector<std::string> *>(data)->push_back(static_cast<Inline *>(item)->name);
  return brtrue;
}

hashtable_t InlineTable(unsigned flags) {
  return HT_Create(7, flags | HT_ITEMS_IN_TABLE, sizeof(Inline), offsetof(Inline, name), sizeof(Inline::name));
}

// The key must be new to the table: for a duplicate, HT_PutItem hands back the existing item and
// the check fails. The local item may go out of scope only because HT_ITEMS_IN_TABLE makes the
// table copy it; a referencing table would keep a dangling pointer.
void Put(hashtable_t t, const char *name, int value) {
  Inline it{};
  Br_strncpyz(it.name, name, sizeof(it.name));
  it.value = value;
  EXPECT_EQ(HT_PutItem(t, &it, brfalse), nullptr) << name;
}

}  // namespace

TEST(HashTableCreate, BucketCountIsTheNextAcceptedNumber) {
  // Each result here is 1 or an odd prime not below the number asked. 121 is 11 * 11 and goes up
  // to 127, 2 goes to 3 although it is prime itself, and 0 still gives one bucket.
  const struct {
    size_t asked, buckets;
  } cases[] = {{100, 101}, {2, 3}, {0, 1}, {1, 1}, {8, 11}, {9, 11}, {25, 29}, {121, 127}};
  for (const auto &c : cases) {
    hashtable_t t = HT_Create(c.asked, 0, sizeof(Inline), 0, 8);
    EXPECT_EQ(t->size, c.buckets) << "asked " << c.asked;
    HT_Destroy(t);
  }
}

TEST(HashTableKeys, OneAtATimeHashWithItsSeed) {
  EXPECT_EQ(_HT_GetKey(""), 0xa1c6c36fu);
  EXPECT_EQ(_HT_GetCIKey(""), 0xa1c6c36fu);
  // Folding goes to lower case: the case-blind hash equals the plain hash of the lower-case
  // spelling.
  EXPECT_EQ(_HT_GetCIKey("PRIVMSG"), _HT_GetKey("privmsg"));
  EXPECT_NE(_HT_GetKey("PRIVMSG"), _HT_GetKey("privmsg"));
  // Bytes above 0x7f count as unsigned.
  EXPECT_NE(_HT_GetKey("\xe9"), _HT_GetKey("i"));
}

TEST(HashTableKeys, CaseRule) {
  hashtable_t ci = InlineTable(0), cs = InlineTable(HT_CASE_SENSITIVE);
  Put(ci, "PRIVMSG", 1);
  Put(cs, "PRIVMSG", 1);
  EXPECT_NE(HT_GetItem(ci, "privmsg", nullptr), nullptr);
  EXPECT_EQ(HT_GetItem(cs, "privmsg", nullptr), nullptr);
  EXPECT_NE(HT_GetItem(cs, "PRIVMSG", nullptr), nullptr);
  HT_Destroy(ci);
  HT_Destroy(cs);
}

TEST(HashTableItems, GetWithCreatedMakesOneItem) {
  hashtable_t t = InlineTable(0);
  brboolean created = brfalse;
  // A non-null third argument asks HT_GetItem to make the item when the key is missing, and
  // reports whether it did. With nullptr it only searches.
  auto *a = static_cast<Inline *>(HT_GetItem(t, "join", &created));
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(created);
  EXPECT_STREQ(a->name, "join");
  EXPECT_EQ(a->value, 0);
  a->value = 5;
  auto *b = static_cast<Inline *>(HT_GetItem(t, "JOIN", &created));
  EXPECT_FALSE(created);
  EXPECT_EQ(a, b);
  EXPECT_EQ(b->value, 5);
  // An inline key too long for its array is cut to fit.
  auto *c = static_cast<Inline *>(HT_GetItem(t, "verylongname", &created));
  EXPECT_STREQ(c->name, "verylon");
  // The item is filed under the shortened key, so the seven stored characters find it again.
  EXPECT_EQ(HT_GetItem(t, "verylon", nullptr), c);
  HT_Destroy(t);
}

TEST(HashTableItems, PutWithoutReplacementKeepsTheExistingItem) {
  hashtable_t t = InlineTable(0);
  Put(t, "nick", 1);
  Inline other{"nick", 2};
  auto *existing = static_cast<Inline *>(HT_PutItem(t, &other, brfalse));
  ASSERT_NE(existing, nullptr);
  EXPECT_EQ(existing->value, 1);
  EXPECT_EQ(static_cast<Inline *>(HT_GetItem(t, "nick", nullptr))->value, 1);
  // With replacement the copy is overwritten in place.
  EXPECT_EQ(HT_PutItem(t, &other, brtrue), nullptr);
  EXPECT_EQ(static_cast<Inline *>(HT_GetItem(t, "nick", nullptr))->value, 2);
  HT_Destroy(t);
}

TEST(HashTableItems, ReferencedItemsComeBackOnReplaceAndDelete) {
  // Neither copied nor owned: the caller keeps the items.
  hashtable_t t = HT_Create(5, HT_CASE_SENSITIVE, sizeof(Inline), offsetof(Inline, name), 0 + sizeof(Inline::name));
  Inline a{"ping", 1}, b{"ping", 2};
  EXPECT_EQ(HT_PutItem(t, &a, brfalse), nullptr);
  EXPECT_EQ(HT_GetItem(t, "ping", nullptr), &a);
  // The displaced item is handed back because the caller still owns it. An in-table item is
  // overwritten instead, and the result is nullptr.
  EXPECT_EQ(HT_PutItem(t, &b, brtrue), &a);
  EXPECT_EQ(HT_GetItem(t, "ping", nullptr), &b);
  void *found = nullptr;
  EXPECT_TRUE(HT_DeleteItem(t, "ping", &found));
  EXPECT_EQ(found, &b);
  // Preset to a real address, so the nullptr below proves that a failed delete also writes the
  // output.
  found = &a;
  EXPECT_FALSE(HT_DeleteItem(t, "ping", &found));
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(HT_GetItem(t, "ping", nullptr), nullptr);
  HT_Destroy(t);
}

// Owned keys and items are freed by the table; run under the address
// sanitizer this shows leaks and double frees.
TEST(HashTableItems, OwnedKeysAndItemsAreFreedByTheTable) {
  // In-table items with a key pointer: the table owns the key strings.
  hashtable_t ip = HT_Create(5, HT_ITEMS_IN_TABLE, sizeof(Pointer), offsetof(Pointer, name), 0);
  brboolean created;
  auto *p = static_cast<Pointer *>(HT_GetItem(ip, "mode", &created));
  EXPECT_STREQ(p->name, "mode");
  // The struct is copied but its name pointer is taken over, so the string must come from the
  // heap. The stored spelling changes from "mode" to "MODE" with it.
  Pointer repl{7, strdup("MODE")};
  EXPECT_EQ(HT_PutItem(ip, &repl, brtrue), nullptr);
  p = static_cast<Pointer *>(HT_GetItem(ip, "mode", nullptr));
  EXPECT_EQ(p->value, 7);
  EXPECT_STREQ(p->name, "MODE");
  Pointer extra{8, strdup("kick")};
  EXPECT_EQ(HT_PutItem(ip, &extra, brfalse), nullptr);
  EXPECT_TRUE(HT_DeleteItem(ip, "KICK", nullptr));
  HT_Destroy(ip);

  // Referenced, owned items with a key pointer: items and keys owned.
  hashtable_t pp = HT_Create(5, HT_OWNS_ITEMS, sizeof(Pointer), offsetof(Pointer, name), 0);
  auto *q = static_cast<Pointer *>(HT_GetItem(pp, "topic", &created));
  EXPECT_TRUE(created);
  EXPECT_STREQ(q->name, "topic");
  auto *r = static_cast<Pointer *>(malloc(sizeof(Pointer)));
  r->value = 3;
  r->name = strdup("topic");
  // The result is nullptr, not the old item: the table owned that one and has freed it, so q must
  // not be used from here on.
  EXPECT_EQ(HT_PutItem(pp, r, brtrue), nullptr);
  EXPECT_EQ(HT_GetItem(pp, "TOPIC", nullptr), r);
  // Preset so that the check below shows the delete clearing it: an owned item is freed, and its
  // stale address is not handed out.
  void *found = r;
  EXPECT_TRUE(HT_DeleteItem(pp, "topic", &found));
  EXPECT_EQ(found, nullptr);
  HT_GetItem(pp, "part", &created);
  HT_Destroy(pp);

  // Referenced, owned items with the key inline.
  hashtable_t pi = HT_Create(5, HT_OWNS_ITEMS, sizeof(Inline), offsetof(Inline, name), sizeof(Inline::name));
  auto *s = static_cast<Inline *>(HT_GetItem(pi, "quit", &created));
  EXPECT_STREQ(s->name, "quit");
  HT_Destroy(pi);
}

TEST(HashTableOrder, ListOrderAndApplyStop) {
  hashtable_t sorted = InlineTable(HT_SORTED_LIST), plain = InlineTable(0);
  for (const char *k : {"b", "c", "a"}) {
    Put(sorted, k, 0);
    Put(plain, k, 0);
  }
  std::vector<std::string> seen;
  HT_Apply(sorted, Collect, &seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  seen.clear();
  HT_Apply(plain, Collect, &seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "c", "a"}));

  // A lambda without captures converts to a function pointer, so the counter has to travel through
  // data. Returning brfalse ends the walk after the first of three items.
  int calls = 0;
  HT_Apply(
      plain, [](void *, void *data) -> brboolean {
        ++*static_cast<int *>(data);
        return brfalse;
      },
      &calls);
  EXPECT_EQ(calls, 1);
  HT_Destroy(sorted);
  HT_Destroy(plain);
}

TEST(HashTableOrder, ManyKeysInFewBucketsStayFindable) {
  // Three buckets force long chains ordered by hash.
  hashtable_t t = HT_Create(3, HT_ITEMS_IN_TABLE | HT_SORTED_LIST, sizeof(Inline), offsetof(Inline, name), 8);
  for (int i = 0; i < 300; i++) Put(t, va("k%d", i), i);
  for (int i = 0; i < 300; i += 2) EXPECT_TRUE(HT_DeleteItem(t, va("k%d", i), nullptr));
  for (int i = 0; i < 300; i++) {
    auto *it = static_cast<Inline *>(HT_GetItem(t, va("k%d", i), nullptr));
    if (i % 2) {
      ASSERT_NE(it, nullptr) << i;
      EXPECT_EQ(it->value, i);
    } else {
      EXPECT_EQ(it, nullptr) << i;
    }
  }
  std::vector<std::string> seen;
  HT_Apply(t, Collect, &seen);
  EXPECT_EQ(seen.size(), 150u);
  // The order is by text, not by number: "k101" comes before "k11", and "k299" before "k3".
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(), [](const std::string &a, const std::string &b) {
    return Br_stricmp(a.c_str(), b.c_str()) < 0;
  }));
  HT_Destroy(t);
}

// The IRC thread fills and searches its tables while the main thread
// allocates and frees in the zone: the zone must come out intact.
TEST(HashTableThreads, SecondThreadLeavesTheZoneAlone) {
  std::atomic<bool> done{false};
  std::atomic<int> misses{0};
  // The thread only counts its misses in an atomic; the main thread checks the total after the
  // join. Keys go in as "CMD0" and are looked up as "cmd0", so each search also depends on case
  // folding.
  std::thread irc([&] {
    for (int round = 0; round < 40; round++) {
      hashtable_t t = HT_Create(17, HT_OWNS_ITEMS | HT_SORTED_LIST, sizeof(Pointer), offsetof(Pointer, name), 0);
      char key[32];
      for (int i = 0; i < 500; i++) {
        snprintf(key, sizeof(key), "CMD%d", i);
        brboolean created;
        static_cast<Pointer *>(HT_GetItem(t, key, &created))->value = i;
      }
      for (int i = 0; i < 500; i++) {
        snprintf(key, sizeof(key), "cmd%d", i);
        auto *p = static_cast<Pointer *>(HT_GetItem(t, key, nullptr));
        if (!p || p->value != i) misses++;
        // Removes 167 of the 500 items one by one (0, 3, ... 498) and leaves 333 for HT_Destroy.
        if (i % 3 == 0) HT_DeleteItem(t, key, nullptr);
      }
      HT_Destroy(t);
    }
    done = true;
  });
  std::vector<void *> blocks;
  int rounds = 0;
  // Runs for as long as the other thread works, and for at least 200 rounds even if that thread
  // finishes early.
  while (!done || rounds < 200) {
    for (int i = 0; i < 64; i++) blocks.push_back(Z_Malloc(16 + (rounds * 37 + i * 11) % 900));
    // Freeing every other block leaves holes between live ones, so later requests meet a
    // fragmented zone. The first round keeps 32 of its 64 blocks.
    for (size_t i = 0; i < blocks.size(); i += 2) Z_Free(blocks[i]);
    std::vector<void *> kept;
    for (size_t i = 1; i < blocks.size(); i += 2) kept.push_back(blocks[i]);
    blocks.swap(kept);
    if (blocks.size() > 512) {
      for (void *b : blocks) Z_Free(b);
      blocks.clear();
    }
    rounds++;
  }
  // The join must come before the last frees and the heap check, so that no other thread is still
  // working when the zone is walked and misses is final.
  irc.join();
  for (void *b : blocks) Z_Free(b);
  EXPECT_EQ(misses, 0);
  Z_CheckHeap();
}

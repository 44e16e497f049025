// hashtable.cpp: the string-keyed hash table (see hashtable.h). Each table
// owns its bucket array, its entries and whatever its flags say it owns.
// Runs on any one thread at a time; must never touch the zone, the console
// or Com_Error (the IRC thread uses it): memory comes from malloc, and
// running out of it ends the process with a line on standard error.
#include "hashtable.h"

#include <ctype.h>
#include <math.h>
#include <unistd.h>

#include "br_string.h"

// ---- constants and types

#define HT_HASH_SEED 111119u

// One entry: its bucket's list first (so a bucket node is its entry), the
// list of all items, the key's full hash, then the item copy or the item
// pointer.
typedef struct tentry_s {
  listhead_t loc_list;
  listhead_t full_list;
  unsigned int hash;
  alignas(max_align_t) unsigned char data[1];
} tentry_t;

#define ENTRY_HEAD_SIZE offsetof(tentry_t, data)

// ---- process-heap allocation

[[noreturn]] static void OutOfMemory(size_t size) {
  char msg[96];
  int n = snprintf(msg, sizeof(msg), "HT: out of memory allocating %zu bytes\n", size);
  if (n > 0) (void)!write(2, msg, (size_t)n);
  _exit(1);
}

static void *HeapAlloc(size_t size) {
  void *p = calloc(1, size ? size : 1);
  if (!p) OutOfMemory(size);
  return p;
}

static char *HeapCopyString(const char *s) {
  size_t len = strlen(s) + 1;
  char *p = (char *)HeapAlloc(len);
  memcpy(p, s, len);
  return p;
}

// ---- lists

static void ListInit(listhead_t *head) { head->previous = head->next = head; }

static void ListInsertBefore(listhead_t *node, listhead_t *at) {
  node->next = at;
  node->previous = at->previous;
  at->previous->next = node;
  at->previous = node;
}

static void ListUnlink(listhead_t *node) {
  node->previous->next = node->next;
  node->next->previous = node->previous;
  ListInit(node);
}

static tentry_t *EntryOfBucketNode(listhead_t *node) { return (tentry_t *)node; }
static tentry_t *EntryOfFullNode(listhead_t *node) {
  return (tentry_t *)((char *)node - offsetof(tentry_t, full_list));
}

// ---- keys

uint32_t _HT_GetKey(const char *key) {
  uint32_t h = HT_HASH_SEED;
  for (const unsigned char *p = (const unsigned char *)key; *p; p++) {
    h += *p;
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

uint32_t _HT_GetCIKey(const char *key) {
  uint32_t h = HT_HASH_SEED;
  for (const unsigned char *p = (const unsigned char *)key; *p; p++) {
    h += (uint32_t)(unsigned char)tolower(*p);
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

// The four placements of item and key. A referenced item whose pointer is
// null has no key.
static const char *_HT_KeyFromEntryII(const void *entry, size_t key_offset) {
  return (const char *)((const tentry_t *)entry)->data + key_offset;
}
static const char *_HT_KeyFromEntryIP(const void *entry, size_t key_offset) {
  const char *key;
  memcpy(&key, ((const tentry_t *)entry)->data + key_offset, sizeof(key));
  return key;
}
static const char *_HT_KeyFromEntryPI(const void *entry, size_t key_offset) {
  const char *item = *(const char *const *)((const tentry_t *)entry)->data;
  return item ? item + key_offset : nullptr;
}
static const char *_HT_KeyFromEntryPP(const void *entry, size_t key_offset) {
  const char *item = *(const char *const *)((const tentry_t *)entry)->data;
  if (!item) return nullptr;
  const char *key;
  memcpy(&key, item + key_offset, sizeof(key));
  return key;
}

// Br_strcasecmp answers -1 for any difference, which cannot order a sorted
// list; Br_stricmp folds the same way and orders.
static int CompareCaseless(const char *a, const char *b) { return Br_stricmp(a, b); }
static int CompareCase(const char *a, const char *b) { return strcmp(a, b); }

// ---- primes

brboolean _HT_IsPrime(size_t n) {
  if (n == 1) return brtrue;
  if (n == 0 || (n & 1) == 0) return brfalse;
  size_t limit = (size_t)ceil(sqrt((double)n));
  for (size_t d = 3; d <= limit; d += 2)
    if (n % d == 0) return brfalse;
  return brtrue;
}

size_t _HT_NextPrime(size_t n) {
  if (n == 0) n = 1;
  while (!_HT_IsPrime(n)) n++;
  return n;
}

// ---- entry helpers

static brboolean InTable(hashtable_t t) { return (t->flags & HT_ITEMS_IN_TABLE) ? brtrue : brfalse; }
static brboolean OwnsItems(hashtable_t t) {
  return (!(t->flags & HT_ITEMS_IN_TABLE) && (t->flags & HT_OWNS_ITEMS)) ? brtrue : brfalse;
}
static brboolean OwnsKeys(hashtable_t t) {
  return (t->key_length == 0 && (t->flags & (HT_ITEMS_IN_TABLE | HT_OWNS_ITEMS))) ? brtrue : brfalse;
}

static void *ItemOf(hashtable_t t, tentry_t *e) { return InTable(t) ? (void *)e->data : *(void **)e->data; }

static void SetItemPointer(tentry_t *e, void *item) { memcpy(e->data, &item, sizeof(item)); }

// The address inside an item where its key pointer lies.
static char **KeyPointerSlot(hashtable_t t, void *item) { return (char **)((char *)item + t->key_offset); }

static const char *KeyOfItem(hashtable_t t, const void *item) {
  if (t->key_length) return (const char *)item + t->key_offset;
  const char *key;
  memcpy(&key, (const char *)item + t->key_offset, sizeof(key));
  return key;
}

static void FreeOwnedKey(hashtable_t t, void *item) {
  if (!OwnsKeys(t) || !item) return;
  char **slot = KeyPointerSlot(t, item);
  char *key;
  memcpy(&key, slot, sizeof(key));
  free(key);
  key = nullptr;
  memcpy(slot, &key, sizeof(key));
}

// Frees an unlinked entry with what the table owns of it.
static void FreeEntry(hashtable_t t, tentry_t *e) {
  void *item = ItemOf(t, e);
  FreeOwnedKey(t, item);
  if (OwnsItems(t)) free(item);
  free(e);
}

// Where a key is, or where it would go, in its bucket.
typedef struct {
  uint32_t hash;
  listhead_t *bucket;
  tentry_t *found;
  listhead_t *insertAt;  // the node a new entry goes before
} lookup_t;

static lookup_t Lookup(hashtable_t t, const char *key) {
  lookup_t l;
  l.hash = t->GetKey(key);
  l.bucket = &t->buckets[l.hash % t->size];
  l.found = nullptr;
  l.insertAt = nullptr;
  listhead_t *node = l.bucket->next;
  for (; node != l.bucket; node = node->next) {
    tentry_t *e = EntryOfBucketNode(node);
    if (e->hash < l.hash) continue;
    if (e->hash > l.hash) break;
    const char *other = t->KeyFromEntry(e, t->key_offset);
    if (!other) continue;
    int cmp = t->CompareKey(other, key);
    if (cmp == 0) {
      l.found = e;
      return l;
    }
    // Among equal hashes a new key goes before the first that orders below it.
    if (cmp < 0 && !l.insertAt) l.insertAt = node;
  }
  if (!l.insertAt) l.insertAt = node;
  return l;
}

static void InsertInGlobalList(hashtable_t t, tentry_t *e) {
  listhead_t *at = &t->all_items;
  if (t->flags & HT_SORTED_LIST) {
    const char *key = t->KeyFromEntry(e, t->key_offset);
    for (listhead_t *n = t->all_items.next; n != &t->all_items; n = n->next) {
      const char *other = t->KeyFromEntry(EntryOfFullNode(n), t->key_offset);
      if (other && t->CompareKey(other, key) > 0) {
        at = n;
        break;
      }
    }
  }
  ListInsertBefore(&e->full_list, at);
}

static tentry_t *CreateEntry(hashtable_t t, const lookup_t *l) {
  size_t payload = InTable(t) ? t->item_size : sizeof(void *);
  tentry_t *e = (tentry_t *)HeapAlloc(ENTRY_HEAD_SIZE + payload);
  e->hash = l->hash;
  ListInit(&e->loc_list);
  ListInit(&e->full_list);
  return e;
}

static void LinkEntry(hashtable_t t, tentry_t *e, const lookup_t *l) {
  ListInsertBefore(&e->loc_list, l->insertAt);
  InsertInGlobalList(t, e);
}

// ---- interface

hashtable_t HT_Create(size_t size, unsigned int flags, size_t item_size, size_t key_offset, size_t key_length) {
  size_t buckets = _HT_NextPrime(size);
  hashtable_t t = (hashtable_t)HeapAlloc(sizeof(struct hashtable_s) + (buckets - 1) * sizeof(listhead_t));
  t->size = buckets;
  t->flags = flags;
  t->item_size = item_size;
  t->key_offset = key_offset;
  t->key_length = key_length;
  if (flags & HT_CASE_SENSITIVE) {
    t->GetKey = _HT_GetKey;
    t->CompareKey = CompareCase;
  } else {
    t->GetKey = _HT_GetCIKey;
    t->CompareKey = CompareCaseless;
  }
  if (flags & HT_ITEMS_IN_TABLE)
    t->KeyFromEntry = key_length ? _HT_KeyFromEntryII : _HT_KeyFromEntryIP;
  else
    t->KeyFromEntry = key_length ? _HT_KeyFromEntryPI : _HT_KeyFromEntryPP;
  ListInit(&t->all_items);
  for (size_t i = 0; i < buckets; i++) ListInit(&t->buckets[i]);
  return t;
}

// Points *key at a copy cut to the inline key array when it is too long for
// it; the copy (or null) is the caller's to free.
static char *CutKey(hashtable_t table, const char **key) {
  if (!table->key_length || strlen(*key) < table->key_length) return nullptr;
  char *cut = (char *)HeapAlloc(table->key_length);
  Br_strncpyz(cut, *key, (int)table->key_length);
  *key = cut;
  return cut;
}

static void *LookupOrCreate(hashtable_t table, const char *key, brboolean *created) {
  lookup_t l = Lookup(table, key);
  if (l.found) {
    if (created) *created = brfalse;
    return ItemOf(table, l.found);
  }
  if (!created) return nullptr;
  *created = brtrue;
  tentry_t *e = CreateEntry(table, &l);
  void *item;
  if (InTable(table)) {
    item = e->data;
  } else {
    item = HeapAlloc(table->item_size);
    SetItemPointer(e, item);
  }
  if (table->key_length) {
    // An inline key longer than its array is cut to fit.
    Br_strncpyz((char *)item + table->key_offset, key, (int)table->key_length);
  } else {
    char *copy = HeapCopyString(key);
    memcpy(KeyPointerSlot(table, item), &copy, sizeof(copy));
  }
  LinkEntry(table, e, &l);
  return item;
}

void *HT_GetItem(hashtable_t table, const char *key, brboolean *created) {
  // An inline key longer than its array is cut to fit: look up and hash
  // what will be stored, or the item could never be found again.
  char *cut = CutKey(table, &key);
  void *item = LookupOrCreate(table, key, created);
  free(cut);
  return item;
}

void *HT_PutItem(hashtable_t table, void *item, brboolean allow_replacement) {
  lookup_t l = Lookup(table, KeyOfItem(table, item));
  if (l.found) {
    tentry_t *e = l.found;
    void *old = ItemOf(table, e);
    if (!allow_replacement) return old;
    if (old != item) FreeOwnedKey(table, old);
    if (InTable(table)) {
      memcpy(e->data, item, table->item_size);
      return nullptr;
    }
    SetItemPointer(e, item);
    if (OwnsItems(table)) {
      if (old != item) free(old);
      return nullptr;
    }
    return old;
  }
  tentry_t *e = CreateEntry(table, &l);
  if (InTable(table))
    memcpy(e->data, item, table->item_size);
  else
    SetItemPointer(e, item);
  LinkEntry(table, e, &l);
  return nullptr;
}

brboolean HT_DeleteItem(hashtable_t table, const char *key, void **found) {
  if (found) *found = nullptr;
  char *cut = CutKey(table, &key);
  lookup_t l = Lookup(table, key);
  free(cut);
  if (!l.found) return brfalse;
  tentry_t *e = l.found;
  ListUnlink(&e->loc_list);
  ListUnlink(&e->full_list);
  if (found && !InTable(table) && !OwnsItems(table)) *found = ItemOf(table, e);
  FreeEntry(table, e);
  return brtrue;
}

void HT_Apply(hashtable_t table, ht_apply_funct function, void *data) {
  listhead_t *n = table->all_items.next;
  while (n != &table->all_items) {
    listhead_t *next = n->next;  // the function may delete its own item
    if (!function(ItemOf(table, EntryOfFullNode(n)), data)) return;
    n = next;
  }
}

void HT_Destroy(hashtable_t table) {
  if (!table) return;
  listhead_t *n = table->all_items.next;
  while (n != &table->all_items) {
    listhead_t *next = n->next;
    FreeEntry(table, EntryOfFullNode(n));
    n = next;
  }
  free(table);
}
